#include "DecodeWindows.h"

#include <map>
#include <utility>

namespace cli {

namespace {

namespace lpc = hw::lpc;

// Every fixed decode lies in the legacy ISA ports below 0x400.
constexpr uint32_t kLegacyPortEnd = 0x400;

struct Opened {
  WindowKind kind;
  std::string name;
  unsigned target;
  PortSpan ports;
};

void AddGeneric(std::vector<Opened>& out, unsigned target, unsigned slot,
                lpc::GenericRange::Value reg, bool namedBySlot) {
  const std::optional<PortSpan> span = lpc::GenericRange::PortSpan(reg);
  if (!span) return;
  std::string name = "target " + std::to_string(target);
  if (namedBySlot) name += " slot " + std::to_string(slot);
  out.push_back({WindowKind::Generic, name, target, *span});
}

// The ports one enable bit opens with a decode ranges register, as
// contiguous runs, asked of the bridge model port by port; each pair of bit
// and register is asked once.
class FixedSpans {
 public:
  const std::vector<PortSpan>& Of(uint16_t mask, lpc::IoDecodeRanges::Value ranges) {
    auto [it, added] = spans_.try_emplace({mask, ranges.Raw()});
    if (added) it->second = Scan(mask, ranges);
    return it->second;
  }

 private:
  static std::vector<PortSpan> Scan(uint16_t mask, lpc::IoDecodeRanges::Value ranges) {
    const auto enables = lpc::IoEnables::FromRaw(mask);  // the one enable bit alone
    std::vector<PortSpan> out;
    std::optional<uint32_t> first;
    for (uint32_t port = 0; port <= kLegacyPortEnd; ++port) {
      const bool covered = port < kLegacyPortEnd &&
                           sim::FixedDecodeCovers(static_cast<uint16_t>(port), enables, ranges);
      if (covered && !first) first = port;
      if (!covered && first) {
        out.push_back(
            {static_cast<uint16_t>(*first), static_cast<uint16_t>(port - 1), port - *first});
        first.reset();
      }
    }
    return out;
  }
  std::map<std::pair<uint16_t, uint16_t>, std::vector<PortSpan>> spans_;
};

std::vector<Opened> OpenedBy(const sim::LpcState& s, const std::array<bool, lpc::kTargets>& on,
                             FixedSpans& fixed) {
  std::vector<Opened> out;
  for (unsigned slot = 0; slot < lpc::kTarget0Slots && on[0]; ++slot)
    AddGeneric(out, 0, slot, s.genericRanges0[slot], true);
  for (unsigned t = 1; t < lpc::kTargets; ++t)
    if (on[t]) AddGeneric(out, t, 0, s.genericRangesTarget[t], false);
  for (unsigned t = 0; t < lpc::kTargets; ++t) {
    for (const EnableBit& bit : EnableBits()) {
      if (on[t] && (s.ioEnables[t].Raw() & bit.mask)) {
        for (const PortSpan& span : fixed.Of(bit.mask, s.ioDecodeRanges))
          out.push_back({WindowKind::Fixed, bit.name, t, span});
      }
    }
  }
  return out;
}

bool Same(const Opened& a, const Opened& b) {
  return a.kind == b.kind && a.name == b.name && a.target == b.target &&
         a.ports.first == b.ports.first && a.ports.last == b.ports.last;
}

}  // namespace

const std::vector<EnableBit>& EnableBits() {
  using Enables = lpc::IoEnables;
  static const std::vector<EnableBit> kBits = {
      {Enables::SerialA::kMask, "serial A"},   {Enables::SerialB::kMask, "serial B"},
      {Enables::Parallel::kMask, "parallel"},  {Enables::Floppy::kMask, "floppy"},
      {Enables::GameLow::kMask, "game 0x200"}, {Enables::GameHigh::kMask, "game 0x208"},
      {Enables::Keyboard::kMask, "keyboard"},  {Enables::Microcontroller::kMask, "0x62..0x66"},
      {Enables::SuperIo2E::kMask, "0x2E"},     {Enables::SuperIo4E::kMask, "0x4E"}};
  return kBits;
}

std::vector<DecodeWindow> WindowsOf(const sim::LpcState& before, const sim::LpcState& after,
                                    const std::string& bridge,
                                    const std::array<bool, lpc::kTargets>& targetsEnabled) {
  FixedSpans fixed;
  const std::vector<Opened> was = OpenedBy(before, targetsEnabled, fixed);
  std::vector<DecodeWindow> out;
  for (const Opened& w : OpenedBy(after, targetsEnabled, fixed)) {
    bool beforeToo = false;
    for (const Opened& b : was) beforeToo = beforeToo || Same(w, b);
    out.push_back({bridge, w.kind, w.name, w.target, w.ports, !beforeToo});
  }
  return out;
}

const char* WindowKindName(WindowKind kind) {
  return kind == WindowKind::Generic ? "generic" : "fixed";
}

}  // namespace cli
