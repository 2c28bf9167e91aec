/*
 * Checks a board's settings group by group and returns the first refusal found, or nothing when
 * all pass. Each check reads the configuration without changing it and builds its refusal through
 * Refusal(), which records the field, up to two table keys and a formatted reason. Describe() then
 * turns a refusal into one line of text. The order of the checks matters: the configuration
 * window's upper limit is computed from the sideband window's base, so that base has to be checked
 * first.
 */
#include "BoardConfig.h"

#include <cstdarg>
#include <cstdio>

#include "PciFunction.h"

namespace sim {

namespace {

// The configuration window's place: aligned, clear of low memory, and both
// segments below the sideband window.
constexpr uint32_t kCfgWindowBytes = hw::cfgwindow::kSegments * hw::cfgwindow::kSegmentBytes;
// One segment, 256 MB. The sideband window uses the same grid.
constexpr uint32_t kCfgWindowAlign = hw::cfgwindow::kSegmentBytes;
// With two segments above this, the sideband window can start no lower than 0xA0000000.
constexpr uint32_t kCfgWindowLowest = 0x80000000;
constexpr uint8_t kLastResponseCode = hw::p2sb::Status::Response::kMax;
// The sideband window's place: aligned, above a configuration window, and
// its 256 MB below the firmware's memory.
constexpr uint32_t kSidebandLowest = kCfgWindowLowest + kCfgWindowBytes;
// Dividing and multiplying rounds down to the grid. If the firmware's memory began at 0xFE000000,
// for example, 0xEE000000 would remain after the subtraction and the highest base would be
// 0xE0000000.
constexpr uint32_t kSidebandHighest =
    (kFirmwareMemoryBase - hw::sbwindow::kBytes) / kCfgWindowAlign * kCfgWindowAlign;

// The fields whose entry is a table key, written in brackets after the name.
bool HasEntry(BoardField field) {
  // SuperIoChip and BlankFunctions refusals also carry an entry, but their reasons already quote
  // it, so it is not printed in brackets.
  return field == BoardField::SuperIoLdn || field == BoardField::PrivateRegs ||
         field == BoardField::PrivateReadOnly || field == BoardField::EspiTargetEnabled ||
         field == BoardField::IoEnables || field == BoardField::GenericRangesTarget;
}

// A refusal with its reason formatted as printf does: the compiler checks
// each format against its arguments, and the reason takes the length it needs.
[[gnu::format(printf, 4, 5)]] BoardConfigError Refusal(BoardField field, uint64_t entry,
                                                       uint64_t subEntry, const char* format, ...) {
  // The second field and its reason start unset; CheckCfgWindow fills them when two bases
  // conflict.
  BoardConfigError error{field, entry, subEntry, {}, std::nullopt, {}};
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call below uses up args, so the copy for the writing call has to be taken before
  // it. Both lists need their own va_end.
  va_copy(again, args);
  // With no buffer, vsnprintf only returns the length it would write, not counting the NUL. A
  // negative result means a formatting error and leaves the reason empty.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    // vsnprintf needs room for the NUL: a 12-character reason is written into 13 bytes, then cut
    // back to 12.
    error.reason.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(error.reason.data(), error.reason.size(), format, again);
    error.reason.pop_back();  // the terminating NUL
  }
  va_end(again);
  return error;
}

std::optional<BoardConfigError> CheckMchbar(const BoardConfig& c) {
  // Enabled or not, the module writes its mirrors at this base.
  const uint32_t mchbar = hw::host::MchbarLow::BlockBase(hw::host::MchbarLow::FromRaw(c.mchbarReg));
  // The sum is done in 64 bits because a block ending at 4 GB would wrap to 0 in 32 bits and pass.
  // A block that ends exactly where the firmware's memory starts is accepted.
  if (uint64_t{mchbar} + kMchbarBytes <= kFirmwareMemoryBase) return std::nullopt;
  return Refusal(BoardField::MchbarReg, 0, 0,
                 "value 0x%08X puts the 0x%X-byte MCHBAR block over 0x%08X..0xFFFFFFFF, "
                 "the firmware's stack, PEI core memory and flash",
                 c.mchbarReg, kMchbarBytes, kFirmwareMemoryBase);
}

// The two tables split the register numbers at kFirstLdnReg: chip registers lie below it, device
// registers at or above it. A device refusal carries the device as entry and the register as
// subEntry; a chip refusal has just the register.
std::optional<BoardConfigError> CheckSuperIo(const BoardConfig& c) {
  for (const auto& [reg, value] : c.superIoChip) {
    if (reg >= hw::superio::kFirstLdnReg) {
      return Refusal(BoardField::SuperIoChip, reg, 0,
                     "register 0x%02X belongs to a logical device (0x%02X and up)", reg,
                     hw::superio::kFirstLdnReg);
    }
  }
  for (const auto& [ldn, regs] : c.superIoLdn) {
    for (const auto& [reg, value] : regs) {
      if (reg < hw::superio::kFirstLdnReg) {
        return Refusal(BoardField::SuperIoLdn, ldn, reg,
                       "register 0x%02X is a chip register (below 0x%02X)", reg,
                       hw::superio::kFirstLdnReg);
      }
    }
  }
  return std::nullopt;
}

std::optional<BoardConfigError> CheckCfgWindow(const BoardConfig& c) {
  // Bounding the count first keeps the product below within 32 bits and rules out a window of no
  // bytes.
  if (c.cfgWindowSegments < 1 || c.cfgWindowSegments > hw::cfgwindow::kSegments) {
    return Refusal(BoardField::CfgWindowSegments, 0, 0, "value %u is not 1 or %u",
                   c.cfgWindowSegments, hw::cfgwindow::kSegments);
  }
  const uint32_t windowBytes = c.cfgWindowSegments * hw::cfgwindow::kSegmentBytes;
  const bool onGrid = c.cfgWindowBase % kCfgWindowAlign == 0 && c.cfgWindowBase >= kCfgWindowLowest;
  // Subtracting from the sideband base avoids the wrap that adding to a high window base could
  // cause. It cannot go below zero, since CheckSidebandWindow has already required at least
  // 0xA0000000 and the window takes at most 0x20000000. With the sideband window at 0xE0000000,
  // two segments may start no higher than 0xC0000000.
  if (onGrid && c.cfgWindowBase <= c.sidebandWindowBase - windowBytes) return std::nullopt;
  BoardConfigError error = Refusal(
      BoardField::CfgWindowBase, 0, 0,
      "value 0x%08X is not a multiple of 0x%08X in 0x%08X..0x%08X (its segments "
      "end below the sideband window)",
      c.cfgWindowBase, kCfgWindowAlign, kCfgWindowLowest, c.sidebandWindowBase - windowBytes);
  // On its grid, the window meets the sideband window: a fault of either base.
  if (onGrid) {
    // Moving either base could settle the conflict, so the refusal names both. Off the grid, only
    // the configuration base is at fault.
    error.other = BoardField::SidebandWindowBase;
    error.otherReason =
        Refusal(BoardField::SidebandWindowBase, 0, 0,
                "value 0x%08X lies below the end of the configuration window "
                "0x%08X..0x%08X",
                c.sidebandWindowBase, c.cfgWindowBase, c.cfgWindowBase + windowBytes - 1)
            .reason;
  }
  return error;
}

std::optional<BoardConfigError> CheckSidebandWindow(const BoardConfig& c) {
  // The lower limit leaves room for the largest configuration window, even when this board's
  // window has a single segment.
  if (c.sidebandWindowBase % kCfgWindowAlign == 0 && c.sidebandWindowBase >= kSidebandLowest &&
      c.sidebandWindowBase <= kSidebandHighest) {
    return std::nullopt;
  }
  return Refusal(BoardField::SidebandWindowBase, 0, 0,
                 "value 0x%08X is not a multiple of 0x%08X in 0x%08X..0x%08X (above a "
                 "configuration window, its 256 MB below the firmware's memory)",
                 c.sidebandWindowBase, kCfgWindowAlign, kSidebandLowest, kSidebandHighest);
}

// A value the board gives to a part its chipset lacks.
std::optional<BoardConfigError> CheckAbsentParts(const BoardConfig& c) {
  // Zero is the only value accepted for the absent register, matching what it reads.
  if (!c.mchbarPresent && c.mchbarReg != 0) {
    return Refusal(BoardField::MchbarReg, 0, 0,
                   "value 0x%08X on a chipset without MCHBAR (its host bridge 0x%02X reads 0)",
                   c.mchbarReg, hw::host::MchbarLow::Offset());
  }
  // The second bridge's bus is a register of MCHBAR: no MCHBAR, no second bridge.
  if (!c.mchbarPresent && hw::lpc::HasSecondBridge(c.lpcDeviceId)) {
    return Refusal(BoardField::LpcDeviceId, 0, 0,
                   "value 0x%04X names a PCH with a second LPC/eSPI bridge, whose bus is an "
                   "MCHBAR register, on a chipset without MCHBAR",
                   c.lpcDeviceId);
  }
  // The remaining checks concern chipsets without the extra targets.
  if (c.espiTargetsPresent) return std::nullopt;
  // Starts at 1 because target 0 is not one of the optional targets.
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    if (c.espiTargetEnabled[t]) {
      return Refusal(BoardField::EspiTargetEnabled, t, 0,
                     "value true on a chipset without eSPI targets 1..3");
    }
  }
  // Targets whose registers lie beyond the bridge's space: absent, they read all ones.
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    // Registers inside the bridge's own space can still be read without the target, so their
    // values are not restricted here.
    if (hw::lpc::InConventionalSpace(t)) continue;
    if (c.ioEnables[t] != hw::lpc::IoEnables::kAllOnes) {
      return Refusal(BoardField::IoEnables, t, 0,
                     "value 0x%04X on a chipset without eSPI targets 1..3: register 0x%X lies "
                     "beyond the bridge's 0x%X bytes and reads 0x%04X",
                     c.ioEnables[t], hw::lpc::IoEnables::Offset(t),
                     hw::lpc::kConventionalSpaceBytes, hw::lpc::IoEnables::kAllOnes);
    }
    // The same rule as for the enables: the configured value must equal what a read of the missing
    // register returns.
    if (c.genericRangesTarget[t] != hw::lpc::GenericRange::kAllOnes) {
      return Refusal(BoardField::GenericRangesTarget, t, 0,
                     "value 0x%08X on a chipset without eSPI targets 1..3: register 0x%X lies "
                     "beyond the bridge's 0x%X bytes and reads 0x%08X",
                     c.genericRangesTarget[t], hw::lpc::GenericRange::SlotOffset(t, 0),
                     hw::lpc::kConventionalSpaceBytes, hw::lpc::GenericRange::kAllOnes);
    }
  }
  return std::nullopt;
}

std::optional<BoardConfigError> CheckP2sb(const BoardConfig& c) {
  if (c.p2sb.response > kLastResponseCode) {
    return Refusal(BoardField::P2sbResponse, 0, 0, "%u is not a response code 0..%u",
                   c.p2sb.response, kLastResponseCode);
  }
  // The value is compared unshifted, so it is given from bit 0 up and not at its place in the
  // register. The message computes the top bit from shift and width: a shift of 8 and a width of 3
  // would print 10:8.
  if (c.p2sb.statusKeptBits > hw::p2sb::Status::Kept::kMax) {
    return Refusal(BoardField::P2sbStatusKeptBits, 0, 0, "0x%X does not fit in bits %u:%u",
                   c.p2sb.statusKeptBits,
                   hw::p2sb::Status::Kept::kShift + hw::p2sb::Status::Kept::kWidth - 1,
                   hw::p2sb::Status::Kept::kShift);
  }
  return std::nullopt;
}

std::optional<BoardConfigError> CheckBlankFunctions(const BoardConfig& c) {
  for (uint64_t address : c.blankFunctions) {
    // The low 12 bits must be clear too, as they would select a register within the function.
    // 0x1000F8000 (segment 1, bus 0, device 31, function 0) passes, while 0x1000F8004 is refused.
    if ((address & ~(kSegmentAddressSegmentBit | kSegmentAddressFunctionBits)) != 0) {
      return Refusal(BoardField::BlankFunctions, address, 0,
                     "0x%llX is not a function's segment address (bits set outside 32 and 27:12)",
                     static_cast<unsigned long long>(address));
    }
  }
  return std::nullopt;
}

// Serves both private register tables; field says which one the refusal names. The maps are
// ordered, so the lowest bad offset of the lowest port with one is reported.
std::optional<BoardConfigError> CheckPrivate(
    BoardField field, const std::map<uint8_t, std::map<uint32_t, uint32_t>>& table) {
  for (const auto& [port, regs] : table) {
    for (const auto& [offset, value] : regs) {
      // The highest offset accepted is 0xFFFFC, the last dword in the 20-bit range.
      if (offset > hw::sbwindow::kPrivateOffsetMask || (offset & 3) != 0) {
        return Refusal(field, port, offset, "0x%X is not a dword offset below 0x%X", offset,
                       hw::sbwindow::kPrivateOffsetMask + 1);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

const char* FieldName(BoardField field) {
  // There is no default label, so a compiler that warns about unhandled enumerators points out a
  // new field that has no name here.
  switch (field) {
    case BoardField::MchbarReg:
      return "mchbarReg";
    case BoardField::CfgWindowBase:
      return "cfgWindowBase";
    case BoardField::CfgWindowSegments:
      return "cfgWindowSegments";
    case BoardField::SidebandWindowBase:
      return "sidebandWindowBase";
    case BoardField::LpcDeviceId:
      return "lpcDeviceId";
    case BoardField::EspiTargetEnabled:
      return "espiTargetEnabled";
    case BoardField::IoEnables:
      return "ioEnables";
    case BoardField::GenericRangesTarget:
      return "genericRangesTarget";
    case BoardField::SuperIoChip:
      return "superIoChip";
    case BoardField::SuperIoLdn:
      return "superIoLdn";
    case BoardField::P2sbResponse:
      return "p2sb.response";
    case BoardField::P2sbStatusKeptBits:
      return "p2sb.statusKeptBits";
    case BoardField::BlankFunctions:
      return "blankFunctions";
    case BoardField::PrivateRegs:
      return "privateRegs";
    case BoardField::PrivateReadOnly:
      return "privateReadOnly";
  }
  return "?";
}

// An offset of 2 under port 0x70 gives "privateRegs[0x70]: 0x2 is not a dword offset below
// 0x100000". The subEntry and the second field are not added; a caller that wants them reads them
// from the error.
std::string Describe(const BoardConfigError& error) {
  std::string text = FieldName(error.field);
  if (HasEntry(error.field)) {
    // Enough for a full 64-bit key: 16 digits, "[0x", "]" and the NUL take 21 bytes.
    char entry[24];
    std::snprintf(entry, sizeof entry, "[0x%02llX]", static_cast<unsigned long long>(error.entry));
    text += entry;
  }
  return text + ": " + error.reason;
}

std::optional<BoardConfigError> ValidateBoardConfig(const BoardConfig& c) {
  // Keep CheckSidebandWindow ahead of CheckCfgWindow, whose subtraction relies on a valid sideband
  // base. A new check with the same signature can join the list; CheckPrivate takes a field and a
  // table, so it is called separately below.
  for (auto check : {CheckMchbar, CheckSuperIo, CheckSidebandWindow, CheckCfgWindow,
                     CheckAbsentParts, CheckP2sb, CheckBlankFunctions}) {
    if (std::optional<BoardConfigError> error = check(c)) return error;
  }
  if (auto error = CheckPrivate(BoardField::PrivateRegs, c.privateRegs)) return error;
  return CheckPrivate(BoardField::PrivateReadOnly, c.privateReadOnly);
}

}  // namespace sim
