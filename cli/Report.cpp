#include "Report.h"

#include "MessageText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace cli {

using ojson = nlohmann::ordered_json;

std::string Hex(uint64_t value, unsigned digits) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (out.size() < digits) out.insert(0, digits - out.size(), '0');
  return "0x" + out;
}

std::string StatusName(EFI_STATUS status) {
  static const char* const kErrors[] = {
      nullptr,
      "EFI_LOAD_ERROR",
      "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",
      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",
      "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",
      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",
      "EFI_NO_MAPPING",
      "EFI_TIMEOUT",
      "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",
      "EFI_ABORTED",
      "EFI_ICMP_ERROR",
      "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION",
      "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",
      nullptr,
      nullptr,
      "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",
      "EFI_COMPROMISED_DATA",
  };
  static const char* const kWarnings[] = {
      "EFI_SUCCESS",
      "EFI_WARN_UNKNOWN_GLYPH",
      "EFI_WARN_DELETE_FAILURE",
      "EFI_WARN_WRITE_FAILURE",
      "EFI_WARN_BUFFER_TOO_SMALL",
      "EFI_WARN_STALE_DATA",
  };
  uint32_t code = status & ~kEfiErrorBit;
  if (EFI_ERROR(status)) {
    if (code < std::size(kErrors) && kErrors[code]) return kErrors[code];
    return "EFI_ERROR(" + Hex(code, 1) + ")";
  }
  if (code < std::size(kWarnings)) return kWarnings[code];
  return "EFI_WARNING(" + Hex(code, 1) + ")";
}

std::string PortsText(const PortSpan& ports) {
  return Hex(ports.first, 4) + ".." + Hex(ports.last, 4);
}

const char* FlagName(sim::Region region) {
  switch (region) {
    case sim::Region::NotForwarded:
      return "not forwarded";
    case sim::Region::Unanswered:
      return "forwarded, nothing answered";
    case sim::Region::Unmapped:
      return "unmapped memory";
    default:
      return "";
  }
}

std::string RunsText(const std::vector<PortSpan>& runs) {
  std::string out;
  for (const PortSpan& r : runs) out += (out.empty() ? "" : ", ") + PortsText(r);
  return out.empty() ? "off" : out;
}

namespace {

namespace superio = hw::superio;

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

std::vector<uint8_t> ReportedLogicalDevices(const sim::RunResult& result) {
  std::vector<uint8_t> out;
  for (const auto& [ldn, state] : result.superIoLdns) {
    bool nonZero = std::any_of(state.regs.begin(), state.regs.end(),
                               [](const auto& r) { return r.second != 0; });
    if (state.selected || nonZero || ldn == 1 || ldn == 6) out.push_back(ldn);
  }
  for (uint8_t always : {1, 6})
    if (std::find(out.begin(), out.end(), always) == out.end()) out.push_back(always);
  std::sort(out.begin(), out.end());
  return out;
}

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

uint8_t LdnReg(const std::map<uint8_t, sim::SuperIoLdnState>& ldns, uint8_t ldn, uint8_t reg) {
  auto l = ldns.find(ldn);
  if (l == ldns.end()) return 0;
  auto v = l->second.regs.find(reg);
  return v == l->second.regs.end() ? 0 : v->second;
}

BridgeReport BridgeOf(const sim::LpcState& lpc) {
  using Generic = hw::lpc::GenericRange;
  BridgeReport b{lpc.ioDecodeRanges, lpc.ioEnables, {}};
  for (unsigned s = 0; s < hw::lpc::kTarget0Slots; ++s) {
    b.genericRanges.push_back({0, s, lpc.genericRanges0[s], Generic::SlotOffset(0, s),
                               sim::GenericRangeRuns(lpc.genericRanges0[s])});
  }
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    const Generic::Value value = lpc.genericRangesTarget[t];
    b.genericRanges.push_back(
        {t, 0, value, Generic::SlotOffset(t, 0), sim::GenericRangeRuns(value)});
  }
  return b;
}

LogicalDeviceRow LogicalDeviceOf(const sim::RunResult& r, uint8_t ldn) {
  LogicalDeviceRow row{ldn,
                       false,
                       superio::Active::On(LdnReg(r.superIoLdns, ldn, superio::kActivate)),
                       static_cast<uint16_t>(LdnReg(r.superIoLdns, ldn, superio::kBaseHigh) << 8 |
                                             LdnReg(r.superIoLdns, ldn, superio::kBaseLow)),
                       {}};
  if (auto it = r.superIoLdns.find(ldn); it != r.superIoLdns.end()) {
    row.selected = it->second.selected;
    row.regs = it->second.regs;
  }
  return row;
}

TrackingReport TrackingOf(const sim::RangeTrackingTable& bytes) {
  TrackingReport t{bytes, {}};
  std::memcpy(&t.table, bytes.data(), sizeof t.table);
  return t;
}

void AddChange(std::vector<RegisterChange>& out, const char* device, const std::string& name,
               unsigned digits, uint32_t before, uint32_t after) {
  if (before != after) out.push_back({device, name, digits, before, after});
}
template <typename R, typename T>
void AddChange(std::vector<RegisterChange>& out, const char* device, const std::string& name,
               unsigned digits, hw::RegValue<R, T> before, hw::RegValue<R, T> after) {
  AddChange(out, device, name, digits, before.Raw(), after.Raw());
}

constexpr unsigned kDigits16 = 4, kDigits32 = 8, kDigits8 = 2;

void BridgeChanges(std::vector<RegisterChange>& out, const char* device, const sim::LpcState& b,
                   const sim::LpcState& a) {
  AddChange(out, device, "ioDecodeRanges", kDigits16, b.ioDecodeRanges, a.ioDecodeRanges);
  for (unsigned t = 0; t < hw::lpc::kTargets; ++t) {
    AddChange(out, device, "ioEnables target " + std::to_string(t), kDigits16, b.ioEnables[t],
              a.ioEnables[t]);
  }
  for (unsigned s = 0; s < hw::lpc::kTarget0Slots; ++s) {
    AddChange(out, device, "genericRange target 0 slot " + std::to_string(s), kDigits32,
              b.genericRanges0[s], a.genericRanges0[s]);
  }
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    AddChange(out, device, "genericRange target " + std::to_string(t), kDigits32,
              b.genericRangesTarget[t], a.genericRangesTarget[t]);
  }
}

std::vector<RegisterChange> ChangesOf(const sim::DeviceState& before, const sim::RunResult& after) {
  std::vector<RegisterChange> out;
  BridgeChanges(out, "lpc", before.lpc, after.lpc);
  if (before.secondaryLpc && after.secondaryLpc)
    BridgeChanges(out, "secondaryLpc", *before.secondaryLpc, *after.secondaryLpc);
  constexpr uint8_t kChipReg23 = 0x23;
  AddChange(out, "superIo", "register " + Hex(kChipReg23, kDigits8), kDigits8, before.superIoChip23,
            after.superIoChip23);
  std::map<uint8_t, std::vector<uint8_t>> regs;  // every ldn register either side holds
  for (const auto* ldns : {&before.superIoLdns, &after.superIoLdns}) {
    for (const auto& [ldn, state] : *ldns)
      for (const auto& reg : state.regs) regs[ldn].push_back(reg.first);
  }
  for (auto& [ldn, list] : regs) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    for (uint8_t reg : list) {
      AddChange(out, "superIo", "ldn " + std::to_string(ldn) + " register " + Hex(reg, kDigits8),
                kDigits8, LdnReg(before.superIoLdns, ldn, reg),
                LdnReg(after.superIoLdns, ldn, reg));
    }
  }
  for (uint32_t i = 0; i < hw::boardctl::kPorts; ++i) {
    AddChange(out, "boardController", "port " + Hex(hw::boardctl::kFirstPort + i, kDigits16),
              kDigits8, before.boardController[i], after.boardController[i]);
  }
  return out;
}

bool InPorts(uint32_t port, const PortSpan& span) {
  return port >= span.first && port <= span.last;
}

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
    if (out.empty() || out.back().phase != p) out.push_back({p, i, i, 0});
    out.back().lastEntry = i;
    out.back().accesses += trace[i].count;
  }
  return out;
}

Verdict VerdictOf(const Report& r) {
  Verdict v{"", 0, 0, r.flagged.size()};
  for (const DecodeWindow& w : r.windows) (w.openedByBoot ? v.windowsOpened : v.windowsBefore)++;
  v.text = "entry " + StatusName(r.entryStatus) + ", callback " +
           (r.callbackStatus ? StatusName(*r.callbackStatus) : std::string("never ran")) +
           "; this boot opened " + std::to_string(v.windowsOpened) + " decode window" +
           (v.windowsOpened == 1 ? "" : "s") + ", " + std::to_string(v.windowsBefore) +
           " open before; " + std::to_string(v.flagged) + " access" + (v.flagged == 1 ? "" : "es") +
           " flagged";
  return v;
}

std::string Address(const sim::TraceEntry& e) {
  return Hex(e.address, e.space == sim::Space::Io ? 4 : 8);
}
std::string Value(const sim::TraceEntry& e) { return Hex(e.value, e.width * 2u); }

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

std::string TableBytes(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += Hex(bytes[i], 2).substr(2);
  }
  return s;
}

// Aligned text columns, two spaces apart, indented by two.
class Table {
 public:
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  std::string Render() const {
    std::vector<size_t> width;
    for (const auto& row : rows_) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (width.size() <= i) width.push_back(0);
        width[i] = std::max(width[i], row[i].size());
      }
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line = " ";
      for (size_t i = 0; i < row.size(); ++i) {
        line += " " + row[i];
        if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 1, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// A legacy port address as "0x3F8".
constexpr unsigned kLegacyPortDigits = 3;

using TargetEnables = std::array<hw::lpc::IoEnables::Value, hw::lpc::kTargets>;

// " on (target 0, 2)" when an enables register of the bridge sets enable
// bit `Enable`, else " selected, off".
template <typename Enable>
std::string DecodeState(const TargetEnables& enables) {
  std::string targets;
  for (unsigned t = 0; t < enables.size(); ++t)
    if (Enable::On(enables[t])) targets += (targets.empty() ? "" : ", ") + std::to_string(t);
  return targets.empty() ? " selected, off" : " on (target " + targets + ")";
}

// The addresses the decode ranges register selects, each on only when an
// enable bit opens it.
std::string DecodeRangesText(hw::lpc::IoDecodeRanges::Value v, const TargetEnables& enables) {
  namespace lpc = hw::lpc;
  using Ranges = hw::lpc::IoDecodeRanges;
  using Enables = hw::lpc::IoEnables;
  const auto serial = [](unsigned code) {
    return Hex(lpc::kSerialAddress[code], kLegacyPortDigits);
  };
  const unsigned parallel = Ranges::Parallel::Get(v);
  return "serial A " + serial(Ranges::SerialA::Get(v)) + DecodeState<Enables::SerialA>(enables) +
         "; serial B " + serial(Ranges::SerialB::Get(v)) + DecodeState<Enables::SerialB>(enables) +
         "; parallel " +
         (parallel < lpc::kParallelAddress.size()
              ? Hex(lpc::kParallelAddress[parallel], kLegacyPortDigits)
              : std::string("reserved")) +
         DecodeState<Enables::Parallel>(enables) + "; floppy " +
         Hex(lpc::kFloppyAddress[Ranges::Floppy::Get(v)], kLegacyPortDigits) +
         DecodeState<Enables::Floppy>(enables);
}

std::string EnablesText(hw::lpc::IoEnables::Value enables) {
  const uint16_t v = enables.Raw();  // against the table of enable bits
  std::string s;
  uint16_t known = 0;
  for (const EnableBit& b : EnableBits()) {
    known |= b.mask;
    if (v & b.mask) s += (s.empty() ? "" : ", ") + std::string(b.name);
  }
  if (v & ~known) s += (s.empty() ? "" : ", ") + std::string("other bits ") + Hex(v & ~known, 4);
  return s.empty() ? "none" : s;
}

std::string BridgeText(const BridgeReport& lpc, const std::string& name) {
  std::string out = "Generic I/O ranges, " + name + "\n";
  Table g({"target", "slot", "offset", "value", "ports"});
  for (const GenericRangeRow& r : lpc.genericRanges) {
    uint32_t ports = 0;
    for (const PortSpan& p : r.ports) ports += p.size;
    g.Add({std::to_string(r.target), std::to_string(r.slot), Hex(r.offset, 3),
           Hex(r.value.Raw(), 8),
           RunsText(r.ports) + (r.ports.empty() ? "" : " (" + std::to_string(ports) + " ports)")});
  }
  out += g.Render() + "\nFixed decodes, " + name + "\n";
  Table f({"register", "value", "decodes"});
  f.Add({"ioDecodeRanges", Hex(lpc.ioDecodeRanges.Raw(), 4),
         DecodeRangesText(lpc.ioDecodeRanges, lpc.ioEnables)});
  for (unsigned t = 0; t < hw::lpc::kTargets; ++t) {
    f.Add({"ioEnables target " + std::to_string(t), Hex(lpc.ioEnables[t].Raw(), 4),
           EnablesText(lpc.ioEnables[t])});
  }
  return out + f.Render();
}

// A record's columns as the report shows them, in the legend's order.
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

std::string TrackingText(const TrackingReport& tracking) {
  std::vector<std::string> header;
  for (const auto& [column, meaning] : TrackingLegend()) header.push_back(column);
  Table t(header);
  for (size_t i = 0; i < kRangeRecordCount; ++i) t.Add(RecordColumns(tracking, i));
  std::string legend;
  for (const auto& [column, meaning] : TrackingLegend())
    legend += "  " + column + ": " + meaning + "\n";
  return t.Render() + "Legend\n" + legend;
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

std::string ChangesText(const std::vector<RegisterChange>& changes) {
  if (changes.empty()) return "Changed by this boot: nothing\n";
  Table t({"section", "register", "before", "after"});
  for (const RegisterChange& c : changes)
    t.Add({c.device, c.name, Hex(c.before, c.digits), Hex(c.after, c.digits)});
  return "Changed by this boot (" + std::to_string(changes.size()) + " registers)\n" + t.Render();
}

std::string WindowsText(const std::vector<DecodeWindow>& windows) {
  if (windows.empty()) return "Decode windows: none open\n";
  Table t({"bridge", "kind", "window", "target", "register", "ports", "opened"});
  for (const DecodeWindow& w : windows) {
    t.Add({w.bridge, WindowKindName(w.kind), w.name, std::to_string(w.target),
           w.reg + " " + Hex(w.offset, 3),
           PortsText(w.ports) + (w.runs > 1 ? " (run " + std::to_string(w.run) + " of " +
                                                  std::to_string(w.runs) + ")"
                                            : ""),
           w.openedByBoot ? "by this boot" : "before"});
  }
  return "Decode windows after the boot\n" + t.Render();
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

const std::vector<DeviceWindow>& DeviceWindows() {
  static const std::vector<DeviceWindow> kWindows = {
      {"Super I/O", {hw::superio::kIndexPort, hw::superio::kDataPort, 2}},
      {"board controller",
       {hw::boardctl::kFirstPort, hw::boardctl::kLastPort, hw::boardctl::kPorts}}};
  return kWindows;
}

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

namespace {

std::string TextOf(const Report& r, bool withTrace) {
  const RunInfo& info = r.info;
  std::ostringstream out;
  out << "verdict: " << r.verdict.text << "\n";
  // File names may hold any byte: the heading stays one line.
  out << "boardsim: "
      << (info.board.empty() ? "built-in default board" : "board " + OneLine(info.board)) << ", "
      << (info.emulated ? "emulated image " + OneLine(info.image) : std::string("host build"))
      << "\n\n";

  out << "Status\n";
  Table s({"step", "ran", "status", "name"});
  s.Add({"entry", "yes", Hex(r.entryStatus, 8), StatusName(r.entryStatus)});
  s.Add({"callback", YesNo(r.callbackRan), r.callbackStatus ? Hex(*r.callbackStatus, 8) : "-",
         r.callbackStatus ? StatusName(*r.callbackStatus) : "never ran"});
  out << s.Render() << "\n";

  out << ChangesText(r.changes) << "\n";
  out << WindowsText(r.windows) << "\n";
  out << BridgeText(r.primary, "primary bridge (bus 0)") << "\n";
  if (r.secondary) {
    out << BridgeText(*r.secondary, "second bridge") << "\n";
  } else {
    out << "Second bridge: none\n\n";
  }

  out << "Super I/O (ports 0x6E/0x6F), register 0x23 = " << Hex(r.superIoChip23, 2) << "\n";
  Table l({"ldn", "selected", "active", "base", "registers"});
  for (const LogicalDeviceRow& d : r.logicalDevices) {
    std::string regs;
    for (const auto& [reg, val] : d.regs)
      regs += (regs.empty() ? "" : " ") + Hex(reg, 2) + "=" + Hex(val, 2);
    l.Add({std::to_string(d.ldn), YesNo(d.selected), YesNo(d.active), Hex(d.base, 4),
           regs.empty() ? "-" : regs});
  }
  out << l.Render() << "\n";

  out << "Board controller\n";
  Table b({"port", "value"});
  for (const BoardControllerRow& row : r.boardController)
    b.Add({Hex(row.port, 4), Hex(row.value, 2)});
  out << b.Render() << "\n";

  if (r.tracking) {
    out << "Tracking HOB records\n" << TrackingText(*r.tracking) << "\n";
  } else {
    out << "Tracking HOB: none\n\n";
  }

  out << "Cost\n";
  Table k({"kind", "count"});
  k.Add({"io accesses", std::to_string(r.cost.io)});
  k.Add({"pciConfig accesses", std::to_string(r.cost.pciConfig)});
  k.Add({"mmio accesses", std::to_string(r.cost.mmio)});
  if (info.emulated) {
    k.Add({"instructions", r.instructions ? std::to_string(*r.instructions) : "-"});
    k.Add({"stack high-water bytes", r.stackBytes ? std::to_string(*r.stackBytes) : "-"});
    k.Add({"image bytes", info.imageBytes ? std::to_string(*info.imageBytes) : "-"});
  }
  out << k.Render() << "\n";

  if (r.flagged.empty()) {
    out << "Flagged accesses: none (every port forwarded to a device, no unmapped memory)\n";
  } else {
    const auto count = [&](sim::Region region) {
      return std::count_if(r.flagged.begin(), r.flagged.end(),
                           [&](const sim::TraceEntry& e) { return e.region == region; });
    };
    out << "Flagged accesses: " << r.flagged.size() << " (" << count(sim::Region::NotForwarded)
        << " " << FlagName(sim::Region::NotForwarded) << ", " << count(sim::Region::Unanswered)
        << " " << FlagName(sim::Region::Unanswered) << ", " << count(sim::Region::Unmapped) << " "
        << FlagName(sim::Region::Unmapped) << ")\n"
        << TraceText(r.flagged);
  }
  if (withTrace) out << "\nTrace (" << r.trace->size() << " entries)\n" << TraceText(*r.trace);
  return out.str();
}

}  // namespace

Report BuildReport(const sim::RunResult& result, const RunInfo& info) {
  Report r{info,
           result.entryStatus,
           result.callbackRan,
           result.callbackStatus,
           BridgeOf(result.lpc),
           {},
           result.superIoChip23,
           {},
           {},
           {},
           CountCost(result.trace),
           result.instructions,
           result.stackBytes,
           {},
           &result.trace,
           result.before,
           ChangesOf(result.before, result),
           WindowsOf(result.before.lpc, result.lpc, "primary", result.before.targetsEnabled),
           PhasesOf(result.trace),
           {}};
  if (result.secondaryLpc) {
    r.secondary = BridgeOf(*result.secondaryLpc);
    const std::vector<DecodeWindow> second =
        WindowsOf(result.before.secondaryLpc.value_or(sim::LpcState{}), *result.secondaryLpc,
                  "second", result.before.targetsEnabled);
    r.windows.insert(r.windows.end(), second.begin(), second.end());
  }
  for (uint8_t ldn : ReportedLogicalDevices(result))
    r.logicalDevices.push_back(LogicalDeviceOf(result, ldn));
  for (uint16_t port : ReportedBoardControllerPorts())
    r.boardController.push_back({port, result.boardController[port - hw::boardctl::kFirstPort]});
  if (result.trackingTable) r.tracking = TrackingOf(*result.trackingTable);
  for (const sim::TraceEntry& e : result.trace)
    if (e.Flagged()) r.flagged.push_back(e);
  r.verdict = VerdictOf(r);
  return r;
}

ojson ReportJson(const sim::RunResult& result, const RunInfo& info, bool withTrace) {
  return JsonOf(BuildReport(result, info), withTrace);
}

std::string ReportText(const sim::RunResult& result, const RunInfo& info, bool withTrace) {
  return TextOf(BuildReport(result, info), withTrace);
}

std::string TraceText(const std::vector<sim::TraceEntry>& trace) {
  Table t({"#", "space", "op", "width", "address", "value", "count", "device", "flag"});
  size_t i = 0;
  for (const auto& e : trace) {
    t.Add({std::to_string(i++), e.space == sim::Space::Io ? "io" : "mem",
           e.op == sim::Op::Read ? "read" : "write", std::to_string(e.width), Address(e), Value(e),
           std::to_string(e.count), e.device.empty() ? "-" : e.device,
           e.Flagged() ? std::string("** ") + FlagName(e.region) : ""});
  }
  return t.Render();
}

}  // namespace cli
