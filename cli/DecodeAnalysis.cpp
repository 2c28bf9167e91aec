/*
 * Works out which target receives each I/O port and explains what that means for the ranges the
 * module asked for and for the devices on the board. EffectiveDecode cuts the port space into runs
 * that are decoded alike, RequestOutcomes judges each range in use, and CheckDevices finds device
 * ports that go astray, which DeviceCheck::Warning puts into words. All three analyses use RunsOf
 * to turn a lookup per port into spans. In the target map a negative value means not forwarded, 0
 * is the target wanted here, and a positive value is some other target. Window numbers in the
 * results index the `windows` vector passed in, so they hold only for that vector.
 */
#include "DecodeAnalysis.h"

#include <algorithm>

#include "ReportFormat.h"

namespace cli {

namespace {

namespace lpc = hw::lpc;
using sim::kPortSpace;

bool Holds(const PortSpan& span, uint32_t port) { return port >= span.first && port <= span.last; }

// Calls emit(first, last, key) for each run of consecutive ports of first..last
// with the same key.
template <typename Key, typename Emit>
void RunsOf(uint32_t first, uint32_t last, Key key, Emit emit) {
  // Needs first <= last. The loop goes one step past `last` to emit the final run, and 32-bit
  // ports let it do so at 0xFFFF without wrapping. Keys 0, 0, 1 on ports 4 to 6 give (4, 5, 0) and
  // (6, 6, 1).
  uint32_t start = first;
  auto current = key(first);
  for (uint32_t port = first + 1; port <= last + 1; ++port) {
    if (port <= last) {
      auto k = key(port);
      if (k == current) continue;
      emit(start, port - 1, current);
      start = port;
      current = k;
    } else {
      emit(start, port - 1, current);
    }
  }
}

PortSpan Span(uint32_t first, uint32_t last) {
  // The size is worked out in 32 bits because the full range 0..0xFFFF has 65536 ports, one more
  // than 16 bits can hold.
  return {static_cast<uint16_t>(first), static_cast<uint16_t>(last), last - first + 1};
}

// n & (n - 1) clears the lowest set bit, so it leaves 0 only for a single bit: 16 & 15 is 0, 24 &
// 23 is 16.
bool PowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

std::vector<DecodeRun> EffectiveDecode(const std::vector<DecodeWindow>& windows,
                                       const sim::PortTargets& targets, const std::string& bridge) {
  // The set of windows claiming a port changes only where one of them starts
  // or ends: between two such edges, runs split only by the bridge's target.
  std::vector<size_t> mine;
  // The two ends of the port space are edges as well, so ports outside every window are still
  // looked at.
  std::vector<uint32_t> edges{0, kPortSpace};
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].bridge != bridge) continue;
    mine.push_back(i);
    edges.push_back(windows[i].ports.first);
    // The edge is the first port past the window: 0x60..0x6F adds 0x60 and 0x70.
    edges.push_back(windows[i].ports.last + 1U);
  }
  std::sort(edges.begin(), edges.end());
  // Windows that touch or coincide share edges. A repeated edge would make a span that ends before
  // it starts, which RunsOf can't take.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<DecodeRun> out;
  std::vector<size_t> claim;
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    claim.clear();
    // Testing the first port of the span is enough, since no window starts or ends inside it.
    for (size_t i : mine)
      if (Holds(windows[i].ports, edges[e])) claim.push_back(i);
    RunsOf(
        edges[e], edges[e + 1] - 1,
        [&](uint32_t port) { return targets[static_cast<uint16_t>(port)]; },
        [&](uint32_t first, uint32_t last, int target) {
          // Only ports with neither a window nor a target are dropped. A claimed port that goes
          // nowhere is kept, and so is a forwarded port that no window explains.
          if (claim.empty() && target < 0) return;
          out.push_back({bridge, Span(first, last), target, claim, claim.size() > 1});
        });
  }
  return out;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::OpenedNow:
      return "opened by this boot";
    case Outcome::OpenBefore:
      return "open before";
    case Outcome::Claimed:
      return "claimed by another target";
    case Outcome::NoFreeSlot:
      return "no free slot";
    case Outcome::RefusedBase:
      return "refused base";
    case Outcome::NotOpened:
      return "not opened";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new one isn't handled.
  return "?";
}

std::vector<RequestRow> RequestOutcomes(const RANGE_TABLE& table,
                                        const std::vector<DecodeWindow>& windows,
                                        const sim::PortTargets& targets,
                                        const sim::LpcState& lpcState) {
  std::vector<RequestRow> out;
  for (size_t i = 0; i < kRangeRecordCount; ++i) {
    const RANGE_RECORD& rec = table.Records[i];
    // Both ends belong to the range, so Start equal to End is a request for one port.
    if (!rec.InUse || rec.End < rec.Start) continue;
    RequestRow row{i, Span(rec.Start, rec.End), Outcome::NotOpened, {}, ""};
    std::vector<PortSpan> notHere;
    std::vector<int> otherTargets;
    RunsOf(
        rec.Start, rec.End, [&](uint32_t port) { return targets[static_cast<uint16_t>(port)]; },
        [&](uint32_t first, uint32_t last, int target) {
          // Whatever doesn't reach target 0 is noted; a different target is listed once, however
          // many runs it has.
          if (target == 0) return;
          notHere.push_back(Span(first, last));
          if (target > 0 &&
              std::find(otherTargets.begin(), otherTargets.end(), target) == otherTargets.end())
            otherTargets.push_back(target);
        });
    for (size_t w = 0; w < windows.size(); ++w) {
      const DecodeWindow& win = windows[w];
      if (win.bridge != "primary" || win.target != 0) continue;
      // Two inclusive ranges overlap when each starts no later than the other ends.
      if (win.ports.first <= rec.End && rec.Start <= win.ports.last) row.windows.push_back(w);
    }
    // The whole request reaches target 0. One overlapping window opened by this boot is enough to
    // call it opened now.
    if (notHere.empty()) {
      bool now = false;
      for (size_t w : row.windows) now = now || windows[w].openedByBoot;
      row.outcome = now ? Outcome::OpenedNow : Outcome::OpenBefore;
      // The excess is explained only when a single window serves the request. Asking for
      // 0x0684..0x068F and getting 0x0680..0x068F reads as 4 ports larger, with the size rounded
      // up from 12 to 16 and the base aligned down to 0x0680.
      if (row.windows.size() == 1) {
        const PortSpan& p = windows[row.windows[0]].ports;
        if (p.size > row.requested.size) {
          std::vector<std::string> parts;
          if (PowerOfTwo(p.size)) {
            parts.push_back("size rounded up from " + std::to_string(row.requested.size) + " to " +
                            std::to_string(p.size) + " ports, a power of two");
          }
          if (p.first < rec.Start) {
            parts.push_back("base aligned down from " + Hex(rec.Start, 4) + " to " +
                            Hex(p.first, 4) + ", a multiple of the size");
          }
          row.why = "window " + PortsText(p) + " is " +
                    std::to_string(p.size - row.requested.size) + " ports larger than the request";
          for (size_t k = 0; k < parts.size(); ++k) row.why += (k ? "; " : ": ") + parts[k];
        }
      }
      out.push_back(row);
      continue;
    }
    // Windows that cover only part of the request are not listed with it.
    row.windows.clear();
    std::string uncovered = RunsText(notHere) + " not forwarded to target 0";
    bool allSlotsOn = true;
    for (const lpc::GenericRange::Value reg : lpcState.genericRanges0)
      allSlotsOn = allSlotsOn && lpc::GenericRange::Enable::On(reg);
    // The first cause that fits wins, so the order matters: a start of 0x80 is put down to full
    // slots when all are on, and to its low address only while one is free.
    if (!otherTargets.empty()) {
      row.outcome = Outcome::Claimed;
      std::string targets;
      for (int t : otherTargets) targets += (targets.empty() ? "" : ", ") + std::to_string(t);
      row.why = "claimed by target " + targets + "'s window: " + uncovered;
    } else if (rec.Start % lpc::GenericRange::kAddressUnit != 0) {
      row.outcome = Outcome::RefusedBase;
      row.why = "refused base: " + Hex(rec.Start, 4) + " is not a multiple of " +
                std::to_string(lpc::GenericRange::kAddressUnit) +
                " (a range register holds its base in 4-port units)";
    } else if (allSlotsOn) {
      row.outcome = Outcome::NoFreeSlot;
      row.why = "no free slot: all " + std::to_string(lpc::kTarget0Slots) +
                " generic ranges of target 0 are in use";
    } else if (rec.Start < 0x100) {
      row.outcome = Outcome::RefusedBase;
      row.why = "refused base: below 0x100 and outside the low ranges the module opens";
    } else {
      // No cause fits, so the outcome stays at NotOpened as set above and the text names just the
      // ports left out.
      row.why = uncovered;
    }
    out.push_back(row);
  }
  return out;
}

std::string DeviceCheck::Warning() const {
  if (Reachable()) return "";
  std::vector<std::pair<PortSpan, std::string>> parts;
  for (const PortSpan& run : notForwarded) parts.push_back({run, "not forwarded"});
  for (const auto& [run, target] : elsewhere) {
    parts.push_back(
        {run, "forwarded to target " + std::to_string(target) + ", where the device is not"});
  }
  // Without a known span only the base port is shown.
  std::string w = device + " " + (spanKnown ? PortsText(ports) : Hex(ports.first, 4));
  // When one fault covers the whole device, its ports are not repeated.
  if (parts.size() == 1 && parts[0].first == ports) return w + " " + parts[0].second;
  // Each list is in port order by itself, but the two were joined end to end, so they are sorted
  // by first port.
  std::sort(parts.begin(), parts.end(),
            [](const auto& x, const auto& y) { return x.first.first < y.first.first; });
  for (size_t i = 0; i < parts.size(); ++i)
    w += (i ? "; " : ": ") + PortsText(parts[i].first) + " " + parts[i].second;
  return w;
}

std::vector<DeviceCheck> CheckDevices(const std::map<uint8_t, sim::SuperIoLdnState>& ldns,
                                      const sim::PortTargets& targets) {
  namespace superio = hw::superio;
  std::vector<DeviceCheck> out;
  out.push_back(
      {"Super I/O index and data", Span(superio::kIndexPort, superio::kDataPort), true, {}, {}});
  for (const auto& [ldn, state] : ldns) {
    if (!superio::Activate::Active::On(sim::Read<superio::Activate>(state.regs))) continue;
    const uint32_t base = sim::LdnIoBase(ldns, ldn);
    // A base of 0 is treated as not assigned, so there are no ports to check.
    if (base == 0) continue;
    std::string name = "logical device " + std::to_string(ldn);
    // Stays 0 for a device that is not in the table, which also marks its span as unknown below.
    uint32_t ports = 0;
    for (const superio::LogicalDevice& d : superio::kLogicalDevices) {
      if (d.ldn == ldn) {
        name = std::string(d.name) + " (ldn " + std::to_string(ldn) + ")";
        ports = d.ports;
      }
    }
    // At least one port is checked, so an unknown size doesn't give an end below the base. The end
    // stops at the top of the port space: base 0xFFFC with 8 ports gives 0xFFFC..0xFFFF.
    const uint32_t last = std::min<uint32_t>(base + std::max<uint32_t>(ports, 1) - 1, 0xFFFF);
    out.push_back({name, Span(base, last), ports != 0, {}, {}});
  }
  out.push_back(
      {"board controller", Span(hw::boardctl::kFirstPort, hw::boardctl::kLastPort), true, {}, {}});
  for (DeviceCheck& d : out) {
    // Runs that reach target 0 leave no entry; the rest are split by whether any target gets them.
    RunsOf(
        d.ports.first, d.ports.last,
        [&](uint32_t port) { return targets[static_cast<uint16_t>(port)]; },
        [&](uint32_t first, uint32_t last, int target) {
          if (target < 0) d.notForwarded.push_back(Span(first, last));
          if (target > 0) d.elsewhere.push_back({Span(first, last), target});
        });
  }
  return out;
}

}  // namespace cli
