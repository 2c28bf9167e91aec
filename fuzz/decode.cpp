// Decode programming on random boards: random sequences of SetIoDecode and
// SetGenericIoRangeFor. After every operation:
//   - no two targets' enabled generic ranges overlap, in the module's own
//     view of the registers (from the base, 4 x (mask + 1) ports), unless
//     both registers were already so before the operation;
//   - no generic range register loses its enable bit, and generic
//     programming (SetGenericIoRangeFor, type 0xFF) clears no I/O enable bit;
//   - every bridge register written holds the same value as its MCHBAR mirror
//     and as the second bridge's copy, which were written before and after it;
//     the second bridge is never read;
//   - a refused target (4 to 15, or 1 to 3 disabled) gets an error and nothing
//     written; SetIoDecode then does not even read the bridge;
//   - only the operation's own target's registers are written (target 0's
//     enables and the decode ranges register being shared);
//   - no access reaches unmapped memory and no port is accessed.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "FuzzSupport.h"
#include "decode/GenericIoRange.h"
#include "decode/IoDecode.h"
#include "sim/Registers.h"
#include "sim/internal/BoardProbe.h"

namespace {

namespace lpcreg = hw::lpc;
using Generic = hw::lpc::GenericRange;

constexpr uint32_t kCfg = 0xC0000000;
constexpr uint32_t kLpcOffset = hw::cfgwindow::Offset(0, lpcreg::kDevice, lpcreg::kFunction);
constexpr uint32_t kLpc = kCfg + kLpcOffset;
constexpr uint32_t kDecodeRangesReg = lpcreg::IoDecodeRanges::Offset();
constexpr auto kEnablesReg = lpcreg::IoEnables::kOffsets;
constexpr uint32_t kCfgSpace = hw::cfgwindow::kSpaceBytes;
// Generic range values a board may start with: enable, base and mask bits only.
constexpr uint32_t kGenericFields =
    Generic::Enable::kMask | Generic::Base::kMask | Generic::Mask::kMask;

constexpr uint16_t kPorts[] = {0,     0x2E,  0x4E,  0x60,  0x62,  0x64,  0x66,  0x68,  0xF0,
                               0x200, 0x208, 0x220, 0x238, 0x278, 0x2E0, 0x2F8, 0x300, 0x310,
                               0x338, 0x370, 0x378, 0x3BC, 0x3E8, 0x3F0, 0x3F8, 0xE300};
constexpr uint16_t kDeviceIds[] = {0x7E00, 0xAE00, 0x7700, 0xB700, 0xAE1F, 0xB71F};

uint16_t Port(FuzzedDataProvider& in) {
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < sizeof kPorts / sizeof kPorts[0]) return kPorts[pick];
  return in.ConsumeIntegral<uint16_t>();
}

struct Range {
  uint32_t reg;  // register offset on the bridge
  int target;
  Generic::Value value;
};

std::array<Range, 7> Ranges(const sim::LpcState& s) {
  std::array<Range, 7> r{};
  for (unsigned i = 0; i < 4; ++i) r[i] = {Generic::SlotOffset(0, i), 0, s.genericRanges0[i]};
  for (unsigned t = 1; t < 4; ++t)
    r[3 + t] = {Generic::SlotOffset(t, 0), static_cast<int>(t), s.genericRangesTarget[t]};
  return r;
}

// The module's view of an enabled range: from the base, mask + 1 four-port units.
bool Overlap(Generic::Value a, Generic::Value b) {
  if (!Generic::Enable::On(a) || !Generic::Enable::On(b)) return false;
  const auto first = [](Generic::Value r) { return r.Raw() & Generic::kBaseAddressMask; };
  const auto last = [&](Generic::Value r) {
    return first(r) + (Generic::Mask::Get(r) + 1) * Generic::kAddressUnit - 1;
  };
  return first(a) <= last(b) && first(b) <= last(a);
}

// Mirror offset of a bridge register, 0 when it has none.
uint32_t MirrorOf(uint32_t reg) {
  namespace mchbar = hw::mchbar;
  if (reg == kDecodeRangesReg) return mchbar::DecodeRangesMirror::Offset();
  if (reg == kEnablesReg[0]) return mchbar::EnablesMirror::Offset();
  for (size_t i = 0; i < Generic::kInstances; ++i)
    if (reg == Generic::Offset(i)) return mchbar::GenericMirror::Offset(i);
  return 0;
}

// Value of a register in a bridge's state; false for one the module must not write.
bool RegValue(const sim::LpcState& s, uint32_t reg, uint32_t* value) {
  if (reg == kDecodeRangesReg) return *value = s.ioDecodeRanges.Raw(), true;
  for (int t = 0; t < 4; ++t)
    if (reg == kEnablesReg[t]) return *value = s.ioEnables[t].Raw(), true;
  for (const Range& r : Ranges(s))
    if (reg == r.reg) return *value = r.value.Raw(), true;
  return false;
}

// Which target a written register belongs to; -1 for the shared ones.
int OwnerOf(uint32_t reg) {
  if (reg == kDecodeRangesReg || reg == kEnablesReg[0]) return -1;
  for (unsigned t = 1; t < lpcreg::kTargets; ++t)
    if (reg == kEnablesReg[t] || reg == Generic::SlotOffset(t, 0)) return static_cast<int>(t);
  return 0;
}

sim::BoardConfig RandomBoard(FuzzedDataProvider& in) {
  sim::BoardConfig b = sim::DefaultBoardConfig();
  const uint8_t id = in.ConsumeIntegral<uint8_t>();
  b.lpcDeviceId = id < 0xC0 ? kDeviceIds[id % 6] : in.ConsumeIntegral<uint16_t>();
  const uint8_t kind = in.ConsumeIntegral<uint8_t>();
  b.socKind = kind < 0x80 ? 0 : kind < 0xA0 ? 4 : kind < 0xB0 ? 5 : kind;
  b.mchbarReg = 0xFED00001 | (in.ConsumeIntegral<uint32_t>() & 0x1FFFE);
  b.secondaryBusByte = in.ConsumeIntegral<uint8_t>();
  if (static_cast<uint8_t>(b.secondaryBusByte + (b.socKind == 4 ? 1 : 0)) == 0)
    b.secondaryBusByte = 0x80;  // bus 0 would be the primary bridge itself
  const uint8_t on = in.ConsumeIntegral<uint8_t>();
  b.espiTargetEnabled = {true, (on & 1) != 0, (on & 2) != 0, (on & 4) != 0};
  const uint8_t fill = in.ConsumeIntegral<uint8_t>();  // which registers start non-zero
  if (fill & 1) b.ioDecodeRanges = in.ConsumeIntegral<uint16_t>();
  for (int t = 0; t < 4; ++t)
    if (fill & 2) b.ioEnables[t] = in.ConsumeIntegral<uint16_t>();
  for (int s = 0; s < 4; ++s) {
    if (fill & (4 << (s & 1)))
      b.genericRanges0[s] = in.ConsumeIntegral<uint32_t>() & kGenericFields;
  }
  for (int t = 1; t < 4; ++t)
    if (fill & 16) b.genericRangesTarget[t] = in.ConsumeIntegral<uint32_t>() & kGenericFields;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::BoardModel board(RandomBoard(in));
  const sim::ScopedActiveBoard active(&board);
  const sim::BoardConfig& config = board.Config();
  const uint32_t mchbar = board.MchbarBase();
  const std::optional<uint8_t> bus = board.SecondaryBus();
  const uint32_t lpc2 = bus ? kCfg + hw::cfgwindow::Bus::Set(kLpcOffset, *bus) : 0;
  const auto refused = [&](uint32_t target) {
    return target > 3 || (target > 0 && (config.socKind == 5 || !config.espiTargetEnabled[target]));
  };

  for (int n = 0; n < 16 && in.remaining_bytes() > 0; ++n) {
    const bool generic = in.ConsumeBool();
    const uint16_t base = Port(in);
    uint32_t target;
    bool genericProgramming;
    char what[80];
    const sim::LpcState before = board.Lpc();
    board.AccessTrace().Clear();
    EFI_STATUS status;
    if (generic) {
      const uint8_t targetPick = in.ConsumeIntegral<uint8_t>();
      const uint16_t lat =
          targetPick == 0xFF
              ? 0x0100
              : static_cast<uint16_t>(
                    in.ConsumeIntegral<uint8_t>() |
                    ((targetPick % 20 < 16 ? targetPick & 3 : targetPick & 15) << 8) |
                    (targetPick & 0x80 ? 0xF000 : 0));
      target = lat == 0x0100 ? 0 : (lat >> 8) & 0xF;
      genericProgramming = true;
      std::snprintf(what, sizeof what, "SetGenericIoRangeFor(%04X, %04X)", base, lat);
      status = SetGenericIoRangeFor(base, lat);
    } else {
      const uint8_t param = in.ConsumeIntegral<uint8_t>();
      const uint8_t device = in.ConsumeIntegral<uint8_t>();
      const uint8_t targetPick = in.ConsumeIntegral<uint8_t>();
      const uint32_t type = (device < 0xF0    ? device % 9
                             : device == 0xF0 ? 0xFF
                                              : device) |
                            ((targetPick % 20 < 16 ? targetPick & 3 : targetPick & 15) << 8) |
                            (targetPick & 0x80 ? 0xABC00000u : 0);
      target = (type >> 8) & 0xF;
      genericProgramming = (type & 0xFF) == 0xFF;
      std::snprintf(what, sizeof what, "SetIoDecode(%04X, %02X, %08X)", base, param, type);
      status = SetIoDecode(base, param, static_cast<DECODE_TYPE>(type));
    }
    const sim::LpcState after = board.Lpc();
    const auto& trace = board.AccessTrace().Entries();

    for (const sim::TraceEntry& e : trace) {
      REQUIRE(e.space == sim::Space::Mem && !e.Flagged(), "%s: access %s", what,
              sim::FormatEntry(e).c_str());
      REQUIRE(!(bus && e.op == sim::Op::Read && e.address >= lpc2 && e.address < lpc2 + kCfgSpace),
              "%s read the second bridge: %s", what, sim::FormatEntry(e).c_str());
    }

    if (refused(target)) {
      REQUIRE(EFI_ERROR(status), "%s on a refused target returned %08X", what, status);
      REQUIRE(!fuzzcheck::AnyWrite(trace), "%s on a refused target wrote", what);
      if (!generic) {
        for (const sim::TraceEntry& e : trace) {
          REQUIRE(!(e.address >= kLpc && e.address < kLpc + kCfgSpace),
                  "%s on a refused target read the bridge: %s", what, sim::FormatEntry(e).c_str());
        }
      }
    }

    // Overlaps between targets, in the module's view of the registers.
    const auto rb = Ranges(before), ra = Ranges(after);
    for (size_t i = 0; i < ra.size(); ++i) {
      for (size_t j = i + 1; j < ra.size(); ++j) {
        if (ra[i].target == ra[j].target || !Overlap(ra[i].value, ra[j].value)) continue;
        REQUIRE(ra[i].value == rb[i].value && ra[j].value == rb[j].value,
                "%s: target %d range %08X now overlaps target %d range %08X", what, ra[i].target,
                ra[i].value.Raw(), ra[j].target, ra[j].value.Raw());
      }
    }
    for (size_t i = 0; i < ra.size(); ++i) {
      REQUIRE(!Generic::Enable::On(rb[i].value) || Generic::Enable::On(ra[i].value),
              "%s cleared the enable bit of %X (%08X)", what, rb[i].reg, rb[i].value.Raw());
    }
    if (genericProgramming) {
      for (int t = 0; t < 4; ++t) {
        const uint16_t was = before.ioEnables[t].Raw(), now = after.ioEnables[t].Raw();
        REQUIRE((was & ~now) == 0, "%s cleared I/O enables of target %d: %04X -> %04X", what, t,
                was, now);
      }
    }

    // Every bridge register written: mirror first, then the bridge, then the
    // second bridge, all holding the same value afterwards.
    const std::optional<sim::LpcState> second = board.SecondaryLpc();
    for (size_t i = 0; i < trace.size(); ++i) {
      const sim::TraceEntry& e = trace[i];
      if (e.op != sim::Op::Write || e.address < kLpc || e.address >= kLpc + kCfgSpace) continue;
      const uint32_t reg = e.address - kLpc;
      uint32_t value = 0;
      REQUIRE(RegValue(after, reg, &value), "%s wrote bridge register %X", what, reg);
      const int owner = OwnerOf(reg);
      REQUIRE(owner < 0 || static_cast<uint32_t>(owner) == target,
              "%s for target %u wrote register %X of target %d", what, target, reg, owner);
      if (const uint32_t mirror = MirrorOf(reg)) {
        REQUIRE(sim::internal::BoardProbe(board).Mchbar32(mirror) == value,
                "%s: register %X holds %X, mirror %X holds %X", what, reg, value, mirror,
                sim::internal::BoardProbe(board).Mchbar32(mirror));
        bool first = false;
        for (size_t k = 0; k < i; ++k) {
          first = first || (trace[k].op == sim::Op::Write && trace[k].address == mchbar + mirror &&
                            trace[k].value == e.value);
        }
        REQUIRE(first, "%s wrote register %X before its mirror", what, reg);
      }
      if (second) {
        uint32_t copy = 0;
        RegValue(*second, reg, &copy);
        REQUIRE(copy == value, "%s: register %X holds %X, second bridge %X", what, reg, value,
                copy);
        bool later = false;
        for (size_t k = i + 1; k < trace.size(); ++k) {
          later = later || (trace[k].op == sim::Op::Write && trace[k].address == lpc2 + reg &&
                            trace[k].value == e.value);
        }
        REQUIRE(later, "%s wrote register %X without the second bridge after it", what, reg);
      }
    }
  }
  return 0;
}
