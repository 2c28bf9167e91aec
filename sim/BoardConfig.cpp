#include "BoardConfig.h"

#include <cstdio>

#include "PciFunction.h"

namespace sim {

namespace {

// The configuration window's place: aligned, clear of low memory, and both
// segments below the sideband window.
constexpr uint32_t kCfgWindowBytes = hw::cfgwindow::kSegments * hw::cfgwindow::kSegmentBytes;
constexpr uint32_t kCfgWindowAlign = hw::cfgwindow::kSegmentBytes;
constexpr uint32_t kCfgWindowLowest = 0x80000000;
constexpr uint8_t kLastResponseCode = hw::p2sb::StatusResponse::kMax;
// The highest sideband window base whose 256 MB end below the firmware's memory.
constexpr uint32_t kSidebandHighest =
    (kFirmwareMemoryBase - hw::sbwindow::kBytes) / kCfgWindowAlign * kCfgWindowAlign;
constexpr uint16_t kAbsent16 = 0xFFFF;
constexpr uint32_t kAbsent32 = 0xFFFFFFFF;
constexpr unsigned kFirstExtendedTarget = 2;  // targets 2 and 3 sit at 0x200 and up

// A value the board gives to a part its chipset lacks.
std::string AbsentPartInUse(const BoardConfig& c) {
  char text[200];
  if (!c.mchbarPresent && c.mchbarReg != 0) {
    std::snprintf(text, sizeof text,
                  "mchbarReg 0x%08X on a chipset without MCHBAR (its host bridge 0x48 reads 0)",
                  c.mchbarReg);
    return text;
  }
  if (c.espiTargetsPresent) return "";
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    if (c.espiTargetEnabled[t]) {
      std::snprintf(text, sizeof text,
                    "espiTargetEnabled[%u] true on a chipset without eSPI targets 1..3", t);
      return text;
    }
  }
  for (unsigned t = kFirstExtendedTarget; t < hw::lpc::kTargets; ++t) {
    if (c.ioEnables[t] != kAbsent16) {
      std::snprintf(text, sizeof text,
                    "ioEnables[%u] 0x%04X on a chipset without eSPI targets 1..3: register "
                    "0x%X lies beyond the bridge's 256 bytes and reads 0xFFFF",
                    t, c.ioEnables[t], hw::lpc::enables::kOffset[t]);
      return text;
    }
    if (c.genericRangesTarget[t] != kAbsent32) {
      std::snprintf(text, sizeof text,
                    "genericRangesTarget[%u] 0x%08X on a chipset without eSPI targets 1..3: "
                    "register 0x%X lies beyond the bridge's 256 bytes and reads 0xFFFFFFFF",
                    t, c.genericRangesTarget[t], hw::lpc::generic::kTargetOffset[t]);
      return text;
    }
  }
  return "";
}

}  // namespace

std::string ValidateBoardConfig(const BoardConfig& c) {
  char text[200];
  // Enabled or not, the module writes its mirrors at this base.
  const uint32_t mchbar = c.mchbarReg & ~hw::host::MchbarEnable::kMask;
  if (uint64_t{mchbar} + kMchbarBytes > kFirmwareMemoryBase) {
    std::snprintf(text, sizeof text,
                  "mchbarReg 0x%08X puts the 0x%X-byte MCHBAR block over 0x%08X..0xFFFFFFFF, "
                  "the firmware's stack, PEI core memory and flash",
                  c.mchbarReg, kMchbarBytes, kFirmwareMemoryBase);
    return text;
  }
  for (const auto& [reg, value] : c.superIoChip) {
    if (reg >= hw::superio::kFirstLdnReg) {
      std::snprintf(text, sizeof text,
                    "superIoChip: register 0x%02X is a logical-device register (0x30 and up)", reg);
      return text;
    }
  }
  for (const auto& [ldn, regs] : c.superIoLdn) {
    for (const auto& [reg, value] : regs) {
      if (reg < hw::superio::kFirstLdnReg) {
        std::snprintf(text, sizeof text,
                      "superIoLdn[0x%02X]: register 0x%02X is a chip register (below 0x30)", ldn,
                      reg);
        return text;
      }
    }
  }
  if (c.sidebandWindowBase % kCfgWindowAlign != 0 ||
      c.sidebandWindowBase < kCfgWindowLowest + kCfgWindowBytes ||
      uint64_t{c.sidebandWindowBase} + hw::sbwindow::kBytes > kFirmwareMemoryBase) {
    std::snprintf(text, sizeof text,
                  "sidebandWindowBase 0x%08X is not a multiple of 0x10000000 in "
                  "0x%08X..0x%08X (above a configuration window, below the firmware's memory)",
                  c.sidebandWindowBase, kCfgWindowLowest + kCfgWindowBytes, kSidebandHighest);
    return text;
  }
  const uint32_t cfgHighest = c.sidebandWindowBase - kCfgWindowBytes;
  if (c.cfgWindowBase % kCfgWindowAlign != 0 || c.cfgWindowBase < kCfgWindowLowest ||
      c.cfgWindowBase > cfgHighest) {
    std::snprintf(text, sizeof text,
                  "cfgWindowBase 0x%08X is not a multiple of 0x10000000 in "
                  "0x%08X..0x%08X (its two segments end below the sideband window)",
                  c.cfgWindowBase, kCfgWindowLowest, cfgHighest);
    return text;
  }
  if (std::string absent = AbsentPartInUse(c); !absent.empty()) return absent;
  if (c.p2sb.response > kLastResponseCode) {
    std::snprintf(text, sizeof text, "p2sb.response: %u is not a response code 0..3",
                  c.p2sb.response);
    return text;
  }
  if (c.p2sb.statusKeptBits > hw::p2sb::StatusKept::kMax) {
    std::snprintf(text, sizeof text, "p2sb.statusKeptBits: 0x%X does not fit in bits 6:3",
                  c.p2sb.statusKeptBits);
    return text;
  }
  for (uint64_t address : c.blankFunctions) {
    if ((address & ~(kSegmentAddressSegmentBit | kSegmentAddressFunctionBits)) != 0) {
      std::snprintf(text, sizeof text,
                    "blankFunctions: 0x%llX is not a function's segment address (bits set "
                    "outside 32 and 27:12)",
                    static_cast<unsigned long long>(address));
      return text;
    }
  }
  for (const auto* table : {&c.privateRegs, &c.privateReadOnly}) {
    for (const auto& [port, regs] : *table) {
      for (const auto& [offset, value] : regs) {
        if (offset > hw::sbwindow::kPrivateOffsetMask || (offset & 3) != 0) {
          std::snprintf(text, sizeof text,
                        "private register 0x%X of port 0x%02X: not a dword offset below 0x100000",
                        offset, port);
          return text;
        }
      }
    }
  }
  return "";
}

}  // namespace sim
