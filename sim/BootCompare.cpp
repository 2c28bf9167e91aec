/*
 * Builds a readable list of what differs between two run results, empty when they agree on what is
 * compared. One generic step takes a name, the two values and a formatter, and writes nothing when
 * the values are equal, so the small formatters ahead of it run only on a mismatch. They receive
 * whole values, such as an optional or a map, so absent ones need a text too. The values' own
 * equality decides, not their text, and the order of the steps is the order of the report.
 */
#include "BootCompare.h"

#include "HexText.h"

#include <algorithm>
#include <sstream>
#include <type_traits>

namespace sim {

namespace {

std::string HexText(uint64_t v) { return biop::Hex(v); }

std::string Lpc(const LpcState& s) {
  std::ostringstream o;
  o << "ioDecodeRanges " << HexText(s.ioDecodeRanges.Raw()) << " ioEnables";
  for (auto v : s.ioEnables) o << " " << HexText(v.Raw());
  o << " genericRanges0";
  for (auto v : s.genericRanges0) o << " " << HexText(v.Raw());
  o << " genericRangesTarget";
  for (auto v : s.genericRangesTarget) o << " " << HexText(v.Raw());
  return o.str();
}

std::string SecondLpc(const std::optional<LpcState>& s) { return s ? Lpc(*s) : "none"; }

// The map iterates in ascending device number, which keeps the text stable. The number goes
// through int because a uint8_t would be streamed as a character.
std::string Ldns(const std::map<uint8_t, SuperIoLdnState>& ldns) {
  std::ostringstream o;
  for (const auto& [ldn, st] : ldns) {
    o << "[ldn " << int(ldn) << (st.selected ? " selected" : "");
    for (const auto& [r, v] : st.regs) o << " " << HexText(r) << "=" << HexText(v);
    o << "]";
  }
  return o.str();
}

std::string Status(const std::optional<EFI_STATUS>& s) { return s ? HexText(*s) : "none"; }
std::string YesNo(bool b) { return b ? "yes" : "no"; }

std::string Calls(const std::vector<ServiceCall>& calls) {
  std::ostringstream o;
  for (const auto& c : calls) o << c.service << "(" << c.detail << ")=" << HexText(c.status) << " ";
  return o.str();
}

// The parameter spells out the tracking table's array type, so a change of its size has to be made
// here too.
std::string Bytes(const std::optional<std::array<uint8_t, 56>>& t) {
  if (!t) return "none";
  std::ostringstream o;
  for (auto b : *t) o << HexText(b) << " ";
  return o.str();
}

}  // namespace

std::string BootDifferences(const RunResult& a, const RunResult& b, const std::string& aName,
                            const std::string& bName) {
  std::ostringstream o;
  const size_t width = std::max(aName.size(), bName.size()) + 1;
  // Pads after the colon so that both values start in one column: for host and emulated the width
  // is 9, which gives five spaces and one.
  auto label = [width](const std::string& name) {
    return "\n  " + name + ":" + std::string(width - name.size(), ' ');
  };
  const std::string aLabel = label(aName), bLabel = label(bName);
  // A field's name and values are written only when they differ.
  auto field = [&](const auto& name, const auto& x, const auto& y, auto text) {
    if (x == y) return;
    // A name may be a callable, run only once the values have proved different, so the loop over
    // the ports builds no strings for equal registers.
    if constexpr (std::is_invocable_v<decltype(name)>) {
      o << name();
    } else {
      o << name;
    }
    o << ":" << aLabel << text(x) << bLabel << text(y) << "\n";
  };
  field("entry status", a.entryStatus, b.entryStatus, HexText);
  field("callback ran", a.callbackRan, b.callbackRan, YesNo);
  field("callback status", a.callbackStatus, b.callbackStatus, Status);
  field("LPC/eSPI bridge", a.after.lpc, b.after.lpc, Lpc);
  field("second bridge", a.after.secondaryLpc, b.after.secondaryLpc, SecondLpc);
  field("Super I/O register " + HexText(hw::superio::ChipLevel::Offset()), a.after.superIoChip23,
        b.after.superIoChip23, HexText);
  field("Super I/O logical devices", a.after.superIoLdns, b.after.superIoLdns, Ldns);
  for (size_t i = 0; i < a.after.boardController.size(); ++i) {
    field([i] { return "board controller port " + HexText(hw::boardctl::kFirstPort + i); },
          a.after.boardController[i], b.after.boardController[i], HexText);
  }
  field("tracking HOB table", a.trackingTable, b.trackingTable, Bytes);
  field("PEI core calls", a.calls, b.calls, Calls);
  field("HOB list", a.hobListProblem, b.hobListProblem,
        [](const std::string& p) { return p.empty() ? std::string("well formed") : p; });
  field("planted fault", a.fault, b.fault, [](const FaultEffect& f) {
    return std::to_string(f.injected) + " changed" + (f.boundHit ? ", stuck bound hit" : "");
  });
  const auto [at, _] =
      std::mismatch(a.trace.begin(), a.trace.end(), b.trace.begin(), b.trace.end());
  // The mismatch stops at the end of the shorter trace, so both ends are ruled out before
  // indexing. Traces of 10 and 12 entries that agree on the first 10 give no entry here, only the
  // length line below.
  if (at != a.trace.end() && at - a.trace.begin() < static_cast<ptrdiff_t>(b.trace.size())) {
    const size_t i = static_cast<size_t>(at - a.trace.begin());
    field([i] { return "trace entry " + std::to_string(i); }, a.trace[i], b.trace[i], FormatEntry);
  }
  field("trace length", a.trace.size(), b.trace.size(), [](size_t n) { return std::to_string(n); });
  return o.str();
}

}  // namespace sim
