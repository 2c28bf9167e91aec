// The report as one JSON object.
#include "Report.h"

#include "ReportFormat.h"

namespace cli {

using ojson = nlohmann::ordered_json;

namespace {

// Comes out as an object, not an array: the JSON library turns a braced list into an object when
// each element is a pair that starts with a string.
ojson Status(EFI_STATUS s) { return {{"status", Hex(s, 8)}, {"statusName", StatusName(s)}}; }

ojson LpcJson(const BridgeReport& lpc) {
  // Started as an empty array because a default-constructed ojson is null, and a section with no
  // rows would then be written as null instead of [].
  ojson enables = ojson::array();
  // Absent targets keep their place in the list, so an element's index is its target number.
  for (unsigned t = 0; t < hw::lpc::kTargets; ++t)
    enables.push_back(lpc.present[t] ? Hex(lpc.ioEnables[t]) : kAbsent);
  ojson ranges = ojson::array();
  // A range with no open ports still gets its row, with an empty ports array. A range that covers
  // several separate runs lists one object for each.
  for (const GenericRangeRow& g : lpc.genericRanges) {
    ojson ports = ojson::array();
    for (const PortSpan& p : g.ports)
      ports.push_back({{"first", Hex(p.first, 4)}, {"last", Hex(p.last, 4)}, {"size", p.size}});
    ranges.push_back({{"target", g.target},
                      {"slot", g.slot},
                      {"offset", Hex(g.offset, 3)},
                      {"value", lpc.present[g.target] ? Hex(g.value) : kAbsent},
                      {"ports", ports}});
  }
  return {{"ioDecodeRanges", Hex(lpc.ioDecodeRanges)},
          {"ioEnables", enables},
          {"genericRanges", ranges}};
}

// Serves both the flagged accesses and the full trace. No entry number is written; an entry's
// place in the array stands for it.
ojson TraceJson(const std::vector<sim::TraceEntry>& trace) {
  ojson out = ojson::array();
  for (const auto& e : trace) {
    // The else branches take in whatever is not Io or not Read, so a new enumerator of either type
    // needs a case of its own here and in TraceText.
    out.push_back({{"space", e.space == sim::Space::Io ? "io" : "mem"},
                   {"op", e.op == sim::Op::Read ? "read" : "write"},
                   {"width", e.width},
                   {"address", Address(e)},
                   {"value", Value(e)},
                   {"count", e.count},
                   {"device", e.device},
                   {"region", sim::RegionName(e.region)},
                   {"flagged", e.Flagged()},
                   {"flag", e.Flagged() ? ojson(FlagName(e.region)) : ojson(nullptr)}});
  }
  return out;
}

ojson TrackingJson(const TrackingReport& tracking) {
  ojson records = ojson::array();
  for (size_t i = 0; i < kRangeRecordCount; ++i) {
    // Columns and legend entries are matched by position, so RecordColumns and TrackingLegend must
    // keep the same order, and the legend must not be the shorter of the two.
    const std::vector<std::string> columns = RecordColumns(tracking, i);
    ojson record;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string& name = TrackingLegend()[c].first;
      if (c == 0) {
        // The first column is written as the number i instead of its text; the other columns stay
        // strings.
        record[name] = i;
      } else {
        record[name] = columns[c];
      }
    }
    records.push_back(record);
  }
  ojson legend;
  // The ordered object keeps the legend in column order. Column names must differ, or a later
  // meaning would replace an earlier one.
  for (const auto& [column, meaning] : TrackingLegend()) legend[column] = meaning;
  return {{"table", TableBytes(tracking.bytes.data(), tracking.bytes.size())},
          {"records", records},
          {"legend", legend}};
}

ojson ChangesJson(const std::vector<RegisterChange>& changes) {
  ojson out = ojson::array();
  for (const RegisterChange& c : changes) {
    // Both values are padded to the register's own digits: with 4 digits, 9 is written "0x0009".
    out.push_back({{"device", c.device},
                   {"register", c.name},
                   {"at", c.at},
                   {"before", Hex(c.before, c.digits)},
                   {"after", Hex(c.after, c.digits)}});
  }
  return out;
}

// The bounds are hex text of four digits, while size stays a number.
ojson PortsJson(const PortSpan& p) {
  return {{"first", Hex(p.first, 4)}, {"last", Hex(p.last, 4)}, {"size", p.size}};
}

ojson WindowsJson(const std::vector<DecodeWindow>& windows) {
  ojson out = ojson::array();
  for (const DecodeWindow& w : windows) {
    // A window split into several runs has one element per run, told apart by run and runs.
    out.push_back({{"bridge", w.bridge},
                   {"kind", WindowKindName(w.kind)},
                   {"name", w.name},
                   {"target", w.target},
                   {"register", w.reg},
                   {"offset", Hex(w.offset, 3)},
                   {"run", w.run},
                   {"runs", w.runs},
                   {"ports", PortsJson(w.ports)},
                   {"openedByBoot", w.openedByBoot}});
  }
  return out;
}

ojson PhasesJson(const std::vector<TracePhase>& phases) {
  ojson out = ojson::array();
  for (const TracePhase& p : phases) {
    out.push_back({{"phase", PhaseName(p.phase)},
                   {"firstEntry", p.firstEntry},
                   {"lastEntry", p.lastEntry},
                   {"accesses", p.accesses}});
  }
  return out;
}

ojson RunsJson(const std::vector<PortSpan>& runs) {
  ojson out = ojson::array();
  for (const PortSpan& p : runs) out.push_back(PortsJson(p));
  return out;
}

// Repeats the fields that identify a window instead of giving its index. The run is left out, so
// two runs of one window give equal references.
ojson WindowRef(const DecodeWindow& w) {
  return {
      {"name", w.name}, {"target", w.target}, {"register", w.reg}, {"offset", Hex(w.offset, 3)}};
}

// Takes the whole report because run.windows holds indices into r.windows; that list must keep its
// order once the runs are built.
ojson EffectiveJson(const Report& r) {
  ojson out = ojson::array();
  for (const DecodeRun& run : r.effective) {
    ojson by = ojson::array();
    for (size_t i : run.windows) by.push_back(WindowRef(r.windows[i]));
    // A negative target means that no target takes the ports, and it becomes null. Both branches
    // are wrapped in ojson because the conditional operator needs one common type.
    out.push_back({{"bridge", run.bridge},
                   {"ports", PortsJson(run.ports)},
                   {"target", run.target < 0 ? ojson(nullptr) : ojson(run.target)},
                   {"windows", by},
                   {"overlap", run.overlap}});
  }
  return out;
}

// Does not ask whether there is a tracking HOB. An empty array can mean no HOB or no requests, and
// a null trackingHob tells the two apart.
ojson RequestsJson(const Report& r) {
  ojson out = ojson::array();
  for (const RequestRow& q : r.requests) {
    ojson by = ojson::array();
    for (size_t i : q.windows) by.push_back(WindowRef(r.windows[i]));
    out.push_back({{"record", q.record},
                   {"requested", PortsJson(q.requested)},
                   {"outcome", OutcomeName(q.outcome)},
                   {"windows", by},
                   {"why", q.why}});
  }
  return out;
}

ojson DevicesJson(const std::vector<DeviceCheck>& devices) {
  ojson out = ojson::array();
  for (const DeviceCheck& d : devices) {
    ojson elsewhere = ojson::array();
    for (const auto& [run, target] : d.elsewhere)
      elsewhere.push_back({{"ports", PortsJson(run)}, {"target", target}});
    // The warning text is asked for only when the device is not reachable; otherwise the key is
    // null.
    out.push_back({{"device", d.device},
                   {"ports", PortsJson(d.ports)},
                   {"spanKnown", d.spanKnown},
                   {"reachable", d.Reachable()},
                   {"notForwarded", RunsJson(d.notForwarded)},
                   {"elsewhere", elsewhere},
                   {"warning", d.Reachable() ? ojson(nullptr) : ojson(d.Warning())}});
  }
  return out;
}

ojson CallsJson(const std::vector<sim::ServiceCall>& calls) {
  ojson out = ojson::array();
  for (const sim::ServiceCall& c : calls) {
    // The detail is written as it is, unlike in the text tables, since JSON output escapes line
    // breaks.
    out.push_back({{"service", c.service},
                   {"detail", c.detail},
                   {"status", Hex(c.status, 8)},
                   {"statusName", StatusName(c.status)}});
  }
  return out;
}

}  // namespace

ojson JsonOf(const Report& r, bool withTrace) {
  // Keys appear in the order they are assigned here. Parts that a run lacks are written as null,
  // so the top-level keys are the same for each report except for trace, which is there only on
  // request.
  ojson out;
  out["verdict"] = {{"text", r.verdict.text},
                    {"windowsOpened", r.verdict.windowsOpened},
                    {"windowsBefore", r.verdict.windowsBefore},
                    {"flagged", r.verdict.flagged},
                    {"warnings", r.verdict.warnings}};
  out["entry"] = Status(r.entryStatus);
  // Both status keys are set to null first, so they exist and keep their place whether or not the
  // callback left a status.
  ojson cb = {{"ran", r.callbackRan}, {"status", nullptr}, {"statusName", nullptr}};
  if (r.callbackStatus) {
    cb["status"] = Hex(*r.callbackStatus, 8);
    cb["statusName"] = StatusName(*r.callbackStatus);
  }
  out["callback"] = cb;
  out["changes"] = ChangesJson(r.changes);
  out["lpc"] = LpcJson(r.primary);
  out["secondaryLpc"] = r.secondary ? LpcJson(*r.secondary) : ojson(nullptr);
  out["windows"] = WindowsJson(r.windows);
  out["effectiveDecode"] = EffectiveJson(r);
  out["requests"] = RequestsJson(r);
  out["devices"] = DevicesJson(r.devices);

  ojson ldns = ojson::array();
  for (const LogicalDeviceRow& l : r.logicalDevices)
    ldns.push_back({{"ldn", l.ldn}, {"active", l.active}, {"base", Hex(l.base, 4)}});
  out["superIo"] = {{"chip23", Hex(hw::superio::ChipLevel::FromRaw(r.superIoChip23))},
                    {"logicalDevices", ldns}};

  // Keyed by port, so each row needs a port of its own. Starting from an empty object gives {}
  // instead of null when there are no rows.
  ojson bc = ojson::object();
  for (const BoardControllerRow& b : r.boardController) bc[Hex(b.port, 4)] = Hex(b.value, 2);
  out["boardController"] = bc;

  out["trackingHob"] = r.tracking ? TrackingJson(*r.tracking) : ojson(nullptr);
  out["flagged"] = TraceJson(r.flagged);
  out["phases"] = PhasesJson(r.phases);
  out["serviceCalls"] = CallsJson(r.calls);
  // Both dumps are dereferenced without a test, so a report must carry the configuration space
  // from before and after the boot.
  out["lpcConfig"] = {{"function", LpcFunctionName()},
                      {"before", LspciDump(*r.lpcConfigBefore)},
                      {"after", LspciDump(*r.lpcConfigAfter)}};

  const bool emulated = r.info.emulated;
  // Instructions and stack bytes depend only on being set, while the image size also needs an
  // emulated run. What does not apply is null.
  out["cost"] = {
      {"io", r.cost.io},
      {"pciConfig", r.cost.pciConfig},
      {"mmio", r.cost.mmio},
      {"instructions", r.instructions ? ojson(*r.instructions) : ojson(nullptr)},
      {"stackBytes", r.stackBytes ? ojson(*r.stackBytes) : ojson(nullptr)},
      {"imageBytes", emulated && r.info.imageBytes ? ojson(*r.info.imageBytes) : ojson(nullptr)}};
  if (withTrace) out["trace"] = TraceJson(*r.trace);
  return out;
}

ojson ReportJson(const sim::RunResult& result, const RunInfo& info, bool withTrace) {
  return JsonOf(BuildReport(result, info), withTrace);
}

}  // namespace cli
