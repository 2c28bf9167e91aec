/*
 * Turns the result of one run into a Report that the printers can format without looking anything
 * up again. BuildReport drives the rest: it copies or derives what depends on the result alone,
 * then fills in the parts that build on earlier ones, namely effective decode, requests and device
 * checks from the forwarding targets, and last the verdict from the windows, devices and flagged
 * accesses. One DecodeRuns object is handed through the bridge tables and the window lists.
 * Smaller helpers compare register states, split the trace into phases and give the fixed names
 * and columns the output shares.
 */
#include "Report.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ReportFormat.h"

namespace cli {

namespace {

namespace superio = hw::superio;

// The I/O test comes first, so `region` decides only for accesses outside I/O space; whatever is
// not PCI configuration there falls into mmio.
Cost CountCost(const std::vector<sim::TraceEntry>& trace) {
  Cost c;
  for (const auto& e : trace) {
    if (e.space == sim::Space::Io) {
      c.io += e.count;
    } else if (e.region == sim::Region::PciConfig) {
      c.pciConfig += e.count;
    } else {
      c.mmio += e.count;
    }
  }
  return c;
}

// Devices from the fixed list are appended after those found in the state, hence the final sort:
// if only 3 has a non-zero register, the list goes from 3, 1, 6 to 1, 3, 6. The search before
// appending keeps a device from being listed twice.
std::vector<uint8_t> ReportedLogicalDevices(const sim::RunResult& result) {
  std::vector<uint8_t> out;
  for (const auto& [ldn, state] : result.after.superIoLdns) {
    bool nonZero = std::any_of(state.regs.begin(), state.regs.end(),
                               [](const auto& r) { return r.second != 0; });
    if (state.selected || nonZero) out.push_back(ldn);
  }
  for (const hw::superio::LogicalDevice& always : hw::superio::kLogicalDevices)
    if (std::find(out.begin(), out.end(), always.ldn) == out.end()) out.push_back(always.ldn);
  std::sort(out.begin(), out.end());
  return out;
}

// The inner loop includes its upper bound, so a block gives its control port plus kBlockDataPorts
// more, as in 0xE316..0xE31A. BuildReport subtracts kFirstPort from these to index the
// controller's array, so no port may lie below it.
std::vector<uint16_t> ReportedBoardControllerPorts() {
  namespace ctl = hw::boardctl;
  std::vector<uint16_t> ports;
  for (size_t block = 0; block < ctl::BlockControl::kInstances; ++block) {
    const uint32_t control = ctl::BlockControl::Offset(block);
    for (uint32_t p = control; p <= control + ctl::kBlockDataPorts; ++p)
      ports.push_back(static_cast<uint16_t>(p));
  }
  ports.push_back(static_cast<uint16_t>(ctl::OptionBits::Offset()));
  return ports;
}

// `present` has to be filled before the rows of targets 1 and up, which read it. An absent target
// still gets a row with its stored value, but with no ports, and `asked` is not consulted for it.
BridgeReport BridgeOf(const sim::LpcState& lpc, bool espiTargetsPresent, DecodeRuns& asked) {
  using Generic = hw::lpc::GenericRange;
  BridgeReport b{{}, lpc.ioDecodeRanges, lpc.ioEnables, {}};
  // Without eSPI targets the bridge's space ends early: registers above are absent.
  for (unsigned t = 0; t < hw::lpc::kTargets; ++t) {
    b.present[t] = espiTargetsPresent || hw::lpc::InConventionalSpace(t);
  }
  for (unsigned s = 0; s < hw::lpc::kTarget0Slots; ++s) {
    b.genericRanges.push_back({0, s, lpc.genericRanges0[s], Generic::SlotOffset(0, s),
                               asked.Generic(lpc.genericRanges0[s])});
  }
  // Starts at 1 because target 0 keeps its ranges in genericRanges0, one per slot.
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    const Generic::Value value = lpc.genericRangesTarget[t];
    b.genericRanges.push_back({t, 0, value, Generic::SlotOffset(t, 0),
                               b.present[t] ? asked.Generic(value) : std::vector<PortSpan>{}});
  }
  return b;
}

LogicalDeviceRow LogicalDeviceOf(const sim::RunResult& r, uint8_t ldn) {
  LogicalDeviceRow row{
      ldn,
      false,
      superio::Activate::Active::On(sim::Read<superio::Activate>(r.after.superIoLdns, ldn)),
      sim::LdnIoBase(r.after.superIoLdns, ldn),
      {}};
  // A device listed from the fixed table may have no stored state; its row then stays unselected
  // with no registers.
  if (auto it = r.after.superIoLdns.find(ldn); it != r.after.superIoLdns.end()) {
    row.selected = it->second.selected;
    row.regs = it->second.regs;
  }
  return row;
}

TrackingReport TrackingOf(const sim::RangeTrackingTable& bytes) {
  TrackingReport t{bytes, {}};
  // Copying the bytes, rather than casting the pointer, avoids alignment and aliasing trouble. The
  // size check in the header guarantees that the source is long enough.
  std::memcpy(&t.table, bytes.data(), sizeof t.table);
  return t;
}

void AddChange(std::vector<RegisterChange>& out, const char* device, const std::string& name,
               const std::string& at, unsigned digits, uint32_t before, uint32_t after) {
  // Equal values are dropped here, so callers can pass every register they know without comparing
  // first.
  if (before != after) out.push_back({device, name, at, digits, before, after});
}
// Both values must belong to the same register type R, so a mix-up of two registers does not
// compile.
template <typename R, typename T>
void AddChange(std::vector<RegisterChange>& out, const char* device, const std::string& name,
               const std::string& at, unsigned digits, hw::RegValue<R, T> before,
               hw::RegValue<R, T> after) {
  AddChange(out, device, name, at, digits, before.Raw(), after.Raw());
}

constexpr unsigned kOffsetDigits = 3;

// Rows come out in a fixed order: decode ranges, enables, target 0's slots, then the other
// targets. `device` is the section tag and `where` the readable prefix of the location.
void BridgeChanges(std::vector<RegisterChange>& out, const char* device, const std::string& where,
                   const sim::LpcState& b, const sim::LpcState& a) {
  namespace lpc = hw::lpc;
  const auto at = [&](uint32_t offset) { return where + " " + Hex(offset, kOffsetDigits); };
  AddChange(out, device, "ioDecodeRanges", at(lpc::IoDecodeRanges::Offset()),
            lpc::IoDecodeRanges::kHexDigits, b.ioDecodeRanges, a.ioDecodeRanges);
  for (unsigned t = 0; t < lpc::kTargets; ++t) {
    AddChange(out, device, "ioEnables target " + std::to_string(t), at(lpc::IoEnables::Offset(t)),
              lpc::IoEnables::kHexDigits, b.ioEnables[t], a.ioEnables[t]);
  }
  for (unsigned s = 0; s < lpc::kTarget0Slots; ++s) {
    AddChange(out, device, "genericRange target 0 slot " + std::to_string(s),
              at(lpc::GenericRange::SlotOffset(0, s)), lpc::GenericRange::kHexDigits,
              b.genericRanges0[s], a.genericRanges0[s]);
  }
  for (unsigned t = 1; t < lpc::kTargets; ++t) {
    AddChange(out, device, "genericRange target " + std::to_string(t),
              at(lpc::GenericRange::SlotOffset(t, 0)), lpc::GenericRange::kHexDigits,
              b.genericRangesTarget[t], a.genericRangesTarget[t]);
  }
}

std::vector<RegisterChange> ChangesOf(const sim::DeviceState& before,
                                      const sim::DeviceState& after) {
  std::vector<RegisterChange> out;
  BridgeChanges(out, "lpc", LpcFunctionName(), before.lpc, after.lpc);
  // Compared only when both states hold a second bridge. substr(3) cuts the leading "00:", giving
  // "second bridge 1F.0".
  if (before.secondaryLpc && after.secondaryLpc) {
    BridgeChanges(out, "secondaryLpc", "second bridge " + LpcFunctionName().substr(3),
                  *before.secondaryLpc, *after.secondaryLpc);
  }
  namespace superio = hw::superio;
  const std::string sio =
      "Super I/O " + Hex(superio::kIndexPort, 2) + "/" + Hex(superio::kDataPort, 2) + " index ";
  constexpr unsigned kSioDigits = superio::ChipLevel::kHexDigits;  // every index holds a byte
  const std::string chipLevel = Hex(superio::ChipLevel::Offset(), kSioDigits);
  AddChange(out, "superIo", "register " + chipLevel, sio + chipLevel, kSioDigits,
            before.superIoChip23, after.superIoChip23);
  std::map<uint8_t, std::vector<uint8_t>> regs;  // every ldn register either side holds
  for (const auto* ldns : {&before.superIoLdns, &after.superIoLdns}) {
    for (const auto& [ldn, state] : *ldns)
      for (const auto& reg : state.regs) regs[ldn].push_back(reg.first);
  }
  for (auto& [ldn, list] : regs) {
    // A register held on both sides was collected twice; without sorting and removing duplicates
    // its change would be listed twice. One held on a single side is still compared.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    for (uint8_t reg : list) {
      AddChange(out, "superIo", "ldn " + std::to_string(ldn) + " register " + Hex(reg, kSioDigits),
                sio + Hex(reg, kSioDigits) + " of ldn " + std::to_string(ldn), kSioDigits,
                sim::LdnReg(before.superIoLdns, ldn, reg),
                sim::LdnReg(after.superIoLdns, ldn, reg));
    }
  }
  // Covers all ports of the controller, not just those ReportedBoardControllerPorts lists.
  for (uint32_t i = 0; i < hw::boardctl::kPorts; ++i) {
    const std::string port = "port " + Hex(hw::boardctl::kFirstPort + i, 4);
    AddChange(out, "boardController", port, "board controller " + port,
              hw::boardctl::OptionBits::kHexDigits, before.boardController[i],
              after.boardController[i]);
  }
  return out;
}

bool InPorts(uint32_t port, const PortSpan& span) {
  return port >= span.first && port <= span.last;
}

// Relies on the order in DeviceWindows: index 0 is the Super I/O, index 1 the board controller.
// Memory accesses and I/O to other ports count as Decodes.
Phase PhaseOf(const sim::TraceEntry& e) {
  if (e.space != sim::Space::Io) return Phase::Decodes;
  if (InPorts(e.address, DeviceWindows()[0].ports)) return Phase::SuperIo;
  if (InPorts(e.address, DeviceWindows()[1].ports)) return Phase::Callback;
  return Phase::Decodes;
}

std::vector<TracePhase> PhasesOf(const std::vector<sim::TraceEntry>& trace) {
  std::vector<TracePhase> out;
  for (size_t i = 0; i < trace.size(); ++i) {
    const Phase p = PhaseOf(trace[i]);
    // A new phase starts with zero accesses because the lines below add the current entry too. For
    // Decodes, Super I/O with counts 1 and 3, then Decodes, the middle phase spans entries 1..2
    // with 4 accesses. The same phase can appear again later.
    if (out.empty() || out.back().phase != p) out.push_back({p, i, i, 0});
    out.back().lastEntry = i;
    out.back().accesses += trace[i].count;
  }
  return out;
}

// Reads the windows, devices, flagged accesses and statuses of `r`, so these must be filled in
// first. `flagged` counts trace entries, so an entry with a higher count still adds one.
Verdict VerdictOf(const Report& r) {
  Verdict v{"", 0, 0, r.flagged.size(), {}};
  // A window split into several runs is counted once, at its first run.
  for (const DecodeWindow& w : r.windows)
    if (w.run == 1) (w.openedByBoot ? v.windowsOpened : v.windowsBefore)++;
  for (const DeviceCheck& d : r.devices)
    if (!d.Reachable()) v.warnings.push_back(d.Warning());
  v.text = "entry " + StatusName(r.entryStatus) + ", callback " +
           (r.callbackStatus ? StatusName(*r.callbackStatus) : std::string("never ran")) +
           "; this boot opened " + std::to_string(v.windowsOpened) + " decode window" +
           (v.windowsOpened == 1 ? "" : "s") + ", " + std::to_string(v.windowsBefore) +
           " open before; " + std::to_string(v.flagged) + " access" + (v.flagged == 1 ? "" : "es") +
           " flagged";
  for (const std::string& w : v.warnings) v.text += "; warning: " + w;
  return v;
}

}  // namespace

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Decodes:
      return "decodes";
    case Phase::SuperIo:
      return "Super I/O";
    case Phase::Callback:
      return "callback";
  }
  return "?";
}

// Built on the first call and kept, so the reference stays valid. PhaseOf picks entries by index,
// so a new device must not be put before these two.
const std::vector<DeviceWindow>& DeviceWindows() {
  static const std::vector<DeviceWindow> kWindows = {
      {"Super I/O", {hw::superio::kIndexPort, hw::superio::kDataPort, 2}},
      {"board controller",
       {hw::boardctl::kFirstPort, hw::boardctl::kLastPort, hw::boardctl::kPorts}}};
  return kWindows;
}

// RecordColumns returns its values in this same order, so a column added or moved here must change
// there as well.
const std::vector<std::pair<std::string, std::string>>& TrackingLegend() {
  static const std::vector<std::pair<std::string, std::string>> kLegend = {
      {"record", "the record's place in the table, 0..3"},
      {"inUse", "0x01 when the record holds a span of ports"},
      {"changed",
       "0x01 while its span is set or widened but not yet programmed into a generic range"},
      {"start", "the span's first port"},
      {"end", "the span's last port"},
      {"blockStart",
       "first port of the 256-port block holding the span (a request across a block boundary takes "
       "two records)"},
      {"blockEnd", "last port of that block"},
      {"length", "ports in the span: end - start + 1"},
      {"previousStart", "the span's start before it was last widened; 0x0000 when never widened"},
      {"bytes", "the record's 14 bytes as stored, little-endian"}};
  return kLegend;
}

// The last column is cut from the raw payload at i times the record size, so record 2 takes bytes
// 28..41. This relies on Records standing at the start of the table.
std::vector<std::string> RecordColumns(const TrackingReport& tracking, size_t i) {
  const RANGE_RECORD& r = tracking.table.Records[i];
  return {std::to_string(i),
          Hex(r.InUse, 2),
          Hex(r.Changed, 2),
          Hex(r.Start, 4),
          Hex(r.End, 4),
          Hex(r.BlockStart, 4),
          Hex(r.BlockEnd, 4),
          Hex(r.Length, 4),
          Hex(r.PreviousStart, 4),
          TableBytes(tracking.bytes.data() + i * sizeof(RANGE_RECORD), sizeof(RANGE_RECORD))};
}

std::string LspciDump(const sim::ConfigSpace& space) {
  constexpr size_t kBytes = 256, kPerLine = 16;
  std::string out;
  for (size_t line = 0; line < kBytes; line += kPerLine)
    out += Hex(line, 2).substr(2) + ": " + TableBytes(space.data() + line, kPerLine) + "\n";
  // Lowers the whole text in one go, offsets included: the last line starts "f0: ". The cast to
  // unsigned char is needed because tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return out;
}

// ChangesOf cuts the first three characters off this name, so the bus prefix must keep its length.
std::string LpcFunctionName() {
  return "00:" + Hex(hw::lpc::kDevice, 2).substr(2) + "." + std::to_string(hw::lpc::kFunction);
}

Report BuildReport(const sim::RunResult& result, const RunInfo& info) {
  DecodeRuns asked;  // each register's ports asked once, for the tables and the windows
  // The initialisers must follow the order of Report's members; each {} holds the place of a part
  // filled in below or left empty. The report also points at the result's two configuration
  // spaces, so they must outlive it like the trace.
  Report r{info,
           result.entryStatus,
           result.callbackRan,
           result.callbackStatus,
           BridgeOf(result.after.lpc, result.before.espiTargetsPresent, asked),
           {},
           result.after.superIoChip23,
           {},
           {},
           {},
           CountCost(result.trace),
           result.instructions,
           result.stackBytes,
           {},
           &result.trace,
           result.before,
           ChangesOf(result.before, result.after),
           WindowsOf(result.before.lpc, result.after.lpc, "primary", result.before.targetsEnabled,
                     asked),
           PhasesOf(result.trace),
           {},
           {},
           {},
           result.calls,
           result.before.espiTargetsPresent,
           &result.before.lpcConfig,
           &result.after.lpcConfig,
           {}};
  if (result.after.secondaryLpc) {
    r.secondary = BridgeOf(*result.after.secondaryLpc, result.before.espiTargetsPresent, asked);
    // If the second bridge was not there before, its windows are compared with a default state.
    // They go after the primary's.
    const std::vector<DecodeWindow> second =
        WindowsOf(result.before.secondaryLpc.value_or(sim::LpcState{}), *result.after.secondaryLpc,
                  "second", result.before.targetsEnabled, asked);
    r.windows.insert(r.windows.end(), second.begin(), second.end());
  }
  for (uint8_t ldn : ReportedLogicalDevices(result))
    r.logicalDevices.push_back(LogicalDeviceOf(result, ldn));
  for (uint16_t port : ReportedBoardControllerPorts()) {
    r.boardController.push_back(
        {port, result.after.boardController[port - hw::boardctl::kFirstPort]});
  }
  if (result.trackingTable) r.tracking = TrackingOf(*result.trackingTable);
  const auto& enabled = result.before.targetsEnabled;
  // Computed once and used three times: for the primary's effective decode, the request outcomes
  // and the device checks. The last two therefore look at the primary bridge's forwarding.
  const sim::PortTargets primary = sim::ForwardingTargets(result.after.lpc, enabled);
  r.effective = EffectiveDecode(r.windows, primary, "primary");
  if (result.after.secondaryLpc) {
    const std::vector<DecodeRun> second = EffectiveDecode(
        r.windows, sim::ForwardingTargets(*result.after.secondaryLpc, enabled), "second");
    r.effective.insert(r.effective.end(), second.begin(), second.end());
  }
  // Without a tracking table there are no requests to judge, and the list stays empty.
  if (r.tracking)
    r.requests = RequestOutcomes(r.tracking->table, r.windows, primary, result.after.lpc);
  r.devices = CheckDevices(result.after.superIoLdns, primary);
  for (const sim::TraceEntry& e : result.trace)
    if (e.Flagged()) r.flagged.push_back(e);
  // Has to come last, as it sums up the lists filled above.
  r.verdict = VerdictOf(r);
  return r;
}

}  // namespace cli
