// The report as one JSON object.
#include "Report.h"

#include "ReportFormat.h"

namespace cli {

using ojson = nlohmann::ordered_json;

namespace {

ojson Status(EFI_STATUS s) { return {{"status", Hex(s, 8)}, {"statusName", StatusName(s)}}; }

ojson LpcJson(const BridgeReport& lpc) {
  ojson enables = ojson::array();
  for (const hw::lpc::IoEnables::Value e : lpc.ioEnables) enables.push_back(Hex(e.Raw(), 4));
  ojson ranges = ojson::array();
  for (const GenericRangeRow& g : lpc.genericRanges) {
    ojson ports = ojson::array();
    for (const PortSpan& p : g.ports)
      ports.push_back({{"first", Hex(p.first, 4)}, {"last", Hex(p.last, 4)}, {"size", p.size}});
    ranges.push_back({{"target", g.target},
                      {"slot", g.slot},
                      {"offset", Hex(g.offset, 3)},
                      {"value", Hex(g.value.Raw(), 8)},
                      {"ports", ports}});
  }
  return {{"ioDecodeRanges", Hex(lpc.ioDecodeRanges.Raw(), 4)},
          {"ioEnables", enables},
          {"genericRanges", ranges}};
}

ojson TraceJson(const std::vector<sim::TraceEntry>& trace) {
  ojson out = ojson::array();
  for (const auto& e : trace) {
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
    const std::vector<std::string> columns = RecordColumns(tracking, i);
    ojson record;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string& name = TrackingLegend()[c].first;
      if (c == 0) {
        record[name] = i;
      } else {
        record[name] = columns[c];
      }
    }
    records.push_back(record);
  }
  ojson legend;
  for (const auto& [column, meaning] : TrackingLegend()) legend[column] = meaning;
  return {{"table", TableBytes(tracking.bytes.data(), tracking.bytes.size())},
          {"records", records},
          {"legend", legend}};
}

ojson ChangesJson(const std::vector<RegisterChange>& changes) {
  ojson out = ojson::array();
  for (const RegisterChange& c : changes) {
    out.push_back({{"device", c.device},
                   {"register", c.name},
                   {"before", Hex(c.before, c.digits)},
                   {"after", Hex(c.after, c.digits)}});
  }
  return out;
}

ojson PortsJson(const PortSpan& p) {
  return {{"first", Hex(p.first, 4)}, {"last", Hex(p.last, 4)}, {"size", p.size}};
}

ojson WindowsJson(const std::vector<DecodeWindow>& windows) {
  ojson out = ojson::array();
  for (const DecodeWindow& w : windows) {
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

}  // namespace

ojson JsonOf(const Report& r, bool withTrace) {
  ojson out;
  out["verdict"] = {{"text", r.verdict.text},
                    {"windowsOpened", r.verdict.windowsOpened},
                    {"windowsBefore", r.verdict.windowsBefore},
                    {"flagged", r.verdict.flagged}};
  out["entry"] = Status(r.entryStatus);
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

  ojson ldns = ojson::array();
  for (const LogicalDeviceRow& l : r.logicalDevices)
    ldns.push_back({{"ldn", l.ldn}, {"active", l.active}, {"base", Hex(l.base, 4)}});
  out["superIo"] = {{"chip23", Hex(r.superIoChip23, 2)}, {"logicalDevices", ldns}};

  ojson bc = ojson::object();
  for (const BoardControllerRow& b : r.boardController) bc[Hex(b.port, 4)] = Hex(b.value, 2);
  out["boardController"] = bc;

  out["trackingHob"] = r.tracking ? TrackingJson(*r.tracking) : ojson(nullptr);
  out["flagged"] = TraceJson(r.flagged);
  out["phases"] = PhasesJson(r.phases);

  const bool emulated = r.info.emulated;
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
