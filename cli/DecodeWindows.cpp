/*
 * Turns the decode registers of two bridge states into rows, one per contiguous run of ports, each
 * marked with whether the earlier state opened it too. WindowsOf has OpenedBy collect the open
 * windows of both states, then looks for each later run among the earlier ones. The ports come
 * from DecodeRuns, which asks the bridge model and remembers the answers, so both passes share
 * them.
 */
#include "DecodeWindows.h"

#include <utility>

namespace cli {

namespace {

namespace lpc = hw::lpc;

struct Opened {
  WindowKind kind;
  std::string name;
  unsigned target;
  uint32_t offset;
  std::vector<PortSpan> runs;
};

// Adds nothing when the model forwards no port for reg. Target 0 has several slots and needs the
// slot in the name, which is also what SameRun compares.
void AddGeneric(std::vector<Opened>& out, unsigned target, unsigned slot,
                lpc::GenericRange::Value reg, bool namedBySlot, DecodeRuns& asked) {
  const std::vector<PortSpan>& runs = asked.Generic(reg);
  if (runs.empty()) return;
  std::string name = "target " + std::to_string(target);
  if (namedBySlot) name += " slot " + std::to_string(slot);
  out.push_back(
      {WindowKind::Generic, name, target, lpc::GenericRange::SlotOffset(target, slot), runs});
}

std::vector<Opened> OpenedBy(const sim::LpcState& s, const std::array<bool, lpc::kTargets>& on,
                             DecodeRuns& asked) {
  std::vector<Opened> out;
  for (unsigned slot = 0; slot < lpc::kTarget0Slots && on[0]; ++slot)
    AddGeneric(out, 0, slot, s.genericRanges0[slot], true, asked);
  for (unsigned t = 1; t < lpc::kTargets; ++t)
    if (on[t]) AddGeneric(out, t, 0, s.genericRangesTarget[t], false, asked);
  for (unsigned t = 0; t < lpc::kTargets; ++t) {
    for (const EnableBit& bit : EnableBits()) {
      if (on[t] && (s.ioEnables[t].Raw() & bit.mask)) {
        const std::vector<PortSpan>& runs = asked.Fixed(bit.mask, s.ioDecodeRanges);
        if (!runs.empty())
          out.push_back({WindowKind::Fixed, bit.name, t, lpc::IoEnables::Offset(t), runs});
      }
    }
  }
  return out;
}

// The match is exact: a run that grew from 0x200..0x207 to 0x200..0x20F, or a range that moved to
// another slot of target 0, counts as opened by the boot.
bool SameRun(const Opened& a, const Opened& b, const PortSpan& run) {
  if (a.kind != b.kind || a.name != b.name || a.target != b.target) return false;
  for (const PortSpan& r : b.runs)
    if (r == run) return true;
  return false;
}

// Searches linearly and asks only on a miss. The memo has to stay a deque: adding at its end
// leaves references to earlier entries valid, where a vector could move them.
template <typename Ask>
const std::vector<PortSpan>& Memo(std::deque<std::pair<uint32_t, std::vector<PortSpan>>>& memo,
                                  uint32_t key, Ask ask) {
  for (const auto& [k, runs] : memo)
    if (k == key) return runs;
  return memo.emplace_back(key, ask()).second;
}

}  // namespace

const std::vector<PortSpan>& DecodeRuns::Generic(lpc::GenericRange::Value reg) {
  return Memo(generic_, reg.Raw(), [reg] { return sim::GenericRangeRuns(reg); });
}

const std::vector<PortSpan>& DecodeRuns::Fixed(uint16_t mask, lpc::IoDecodeRanges::Value ranges) {
  // The mask sits above the ranges value, which has to fit in the low 16 bits: mask 0x0002 with
  // ranges 0x0010 gives the key 0x00020010.
  return Memo(fixed_, (uint32_t{mask} << 16) | ranges.Raw(), [mask, ranges] {
    return sim::FixedDecodeRuns(lpc::IoEnables::FromRaw(mask), ranges);  // the one bit alone
  });
}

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
                                    const std::array<bool, lpc::kTargets>& targetsEnabled,
                                    DecodeRuns& asked) {
  // Both states are filtered by the same targetsEnabled, so a target that merely starts taking
  // cycles does not get its windows marked as opened.
  const std::vector<Opened> was = OpenedBy(before, targetsEnabled, asked);
  std::vector<DecodeWindow> out;
  for (const Opened& w : OpenedBy(after, targetsEnabled, asked)) {
    const char* reg = w.kind == WindowKind::Generic ? "genericRange" : "ioEnables";
    for (size_t i = 0; i < w.runs.size(); ++i) {
      bool beforeToo = false;
      for (const Opened& b : was) beforeToo = beforeToo || SameRun(w, b, w.runs[i]);
      out.push_back({bridge, w.kind, w.name, w.target, reg, w.offset, w.runs[i],
                     static_cast<unsigned>(i + 1), static_cast<unsigned>(w.runs.size()),
                     !beforeToo});
    }
  }
  return out;
}

const char* WindowKindName(WindowKind kind) {
  return kind == WindowKind::Generic ? "generic" : "fixed";
}

}  // namespace cli
