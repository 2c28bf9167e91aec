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

std::optional<PortSpan> GenericRangePorts(uint32_t value) {
  return hw::lpc::GenericRange::PortSpan(value);
}

namespace {

namespace superio = hw::superio;

Cost CountCost(const std::vector<sim::TraceEntry>& trace) {
  Cost c;
  for (const auto& e : trace) {
    if (e.space == sim::Space::Io)
      c.io += e.count;
    else if (e.region == sim::Region::PciConfig)
      c.pciConfig += e.count;
    else
      c.mmio += e.count;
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

uint8_t Reg(const sim::RunResult& r, uint8_t ldn, uint8_t reg) {
  auto l = r.superIoLdns.find(ldn);
  if (l == r.superIoLdns.end()) return 0;
  auto v = l->second.regs.find(reg);
  return v == l->second.regs.end() ? 0 : v->second;
}

BridgeReport BridgeOf(const sim::LpcState& lpc) {
  BridgeReport b{lpc.ioDecodeRanges, lpc.ioEnables, {}};
  for (unsigned s = 0; s < hw::lpc::kTarget0Slots; ++s)
    b.genericRanges.push_back(
        {0, s, lpc.genericRanges0[s], GenericRangePorts(lpc.genericRanges0[s])});
  for (unsigned t = 1; t < hw::lpc::kTargets; ++t) {
    const uint32_t value = lpc.genericRangesTarget[t];
    b.genericRanges.push_back({t, 0, value, GenericRangePorts(value)});
  }
  return b;
}

LogicalDeviceRow LogicalDeviceOf(const sim::RunResult& r, uint8_t ldn) {
  LogicalDeviceRow row{
      ldn,
      false,
      superio::Active::On(Reg(r, ldn, superio::kActivate)),
      static_cast<uint16_t>(Reg(r, ldn, superio::kBaseHigh) << 8 | Reg(r, ldn, superio::kBaseLow)),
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

std::string Address(const sim::TraceEntry& e) {
  return Hex(e.address, e.space == sim::Space::Io ? 4 : 8);
}
std::string Value(const sim::TraceEntry& e) { return Hex(e.value, e.width * 2u); }

ojson Status(EFI_STATUS s) { return {{"status", Hex(s, 8)}, {"statusName", StatusName(s)}}; }

ojson LpcJson(const BridgeReport& lpc) {
  ojson enables = ojson::array();
  for (uint16_t e : lpc.ioEnables) enables.push_back(Hex(e, 4));
  ojson ranges = ojson::array();
  for (const GenericRangeRow& g : lpc.genericRanges) {
    ojson ports = nullptr;
    if (g.ports)
      ports = {{"first", Hex(g.ports->first, 4)},
               {"last", Hex(g.ports->last, 4)},
               {"size", g.ports->size}};
    ranges.push_back(
        {{"target", g.target}, {"slot", g.slot}, {"value", Hex(g.value, 8)}, {"ports", ports}});
  }
  return {{"ioDecodeRanges", Hex(lpc.ioDecodeRanges, 4)},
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
                   {"flagged", e.Flagged()}});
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
    for (const auto& row : rows_)
      for (size_t i = 0; i < row.size(); ++i) {
        if (width.size() <= i) width.push_back(0);
        width[i] = std::max(width[i], row[i].size());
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

std::string DecodeRangesText(uint16_t v) {
  namespace lpc = hw::lpc;
  using Ranges = hw::lpc::IoDecodeRanges;
  const auto serial = [](unsigned code) {
    return Hex(lpc::kSerialAddress[code], kLegacyPortDigits);
  };
  const unsigned parallel = Ranges::Parallel::Get(v);
  return "serial A " + serial(Ranges::SerialA::Get(v)) + ", serial B " +
         serial(Ranges::SerialB::Get(v)) + ", parallel " +
         (parallel < lpc::kParallelAddress.size()
              ? Hex(lpc::kParallelAddress[parallel], kLegacyPortDigits)
              : std::string("reserved")) +
         ", floppy " + Hex(lpc::kFloppyAddress[Ranges::Floppy::Get(v)], kLegacyPortDigits);
}

std::string EnablesText(uint16_t v) {
  using Enables = hw::lpc::IoEnables;
  static const struct {
    uint16_t bit;
    const char* name;
  } kBits[] = {
      {Enables::SerialA::kMask, "serial A"},   {Enables::SerialB::kMask, "serial B"},
      {Enables::Parallel::kMask, "parallel"},  {Enables::Floppy::kMask, "floppy"},
      {Enables::GameLow::kMask, "game 0x200"}, {Enables::GameHigh::kMask, "game 0x208"},
      {Enables::Keyboard::kMask, "keyboard"},  {Enables::Microcontroller::kMask, "0x62..0x66"},
      {Enables::SuperIo2E::kMask, "0x2E"},     {Enables::SuperIo4E::kMask, "0x4E"}};
  std::string s;
  uint16_t known = 0;
  for (const auto& b : kBits) {
    known |= b.bit;
    if (v & b.bit) s += (s.empty() ? "" : ", ") + std::string(b.name);
  }
  if (v & ~known) s += (s.empty() ? "" : ", ") + std::string("other bits ") + Hex(v & ~known, 4);
  return s.empty() ? "none" : s;
}

std::string BridgeText(const BridgeReport& lpc, const std::string& name) {
  std::string out = "Generic I/O ranges, " + name + "\n";
  Table g({"target", "slot", "value", "ports"});
  for (const GenericRangeRow& r : lpc.genericRanges) {
    g.Add({std::to_string(r.target), std::to_string(r.slot), Hex(r.value, 8),
           r.ports ? Hex(r.ports->first, 4) + ".." + Hex(r.ports->last, 4) + " (" +
                         std::to_string(r.ports->size) + " ports)"
                   : "off"});
  }
  out += g.Render() + "\nFixed decodes, " + name + "\n";
  Table f({"register", "value", "decodes"});
  f.Add({"ioDecodeRanges", Hex(lpc.ioDecodeRanges, 4), DecodeRangesText(lpc.ioDecodeRanges)});
  for (unsigned t = 0; t < hw::lpc::kTargets; ++t)
    f.Add({"ioEnables target " + std::to_string(t), Hex(lpc.ioEnables[t], 4),
           EnablesText(lpc.ioEnables[t])});
  return out + f.Render();
}

std::string TrackingText(const TrackingReport& tracking) {
  Table t({"record", "inUse", "changed", "start", "end", "blockStart", "blockEnd", "length",
           "previousStart", "bytes"});
  for (size_t i = 0; i < kRangeRecordCount; ++i) {
    const RANGE_RECORD& r = tracking.table.Records[i];
    t.Add({std::to_string(i), Hex(r.InUse, 2), Hex(r.Changed, 2), Hex(r.Start, 4), Hex(r.End, 4),
           Hex(r.BlockStart, 4), Hex(r.BlockEnd, 4), Hex(r.Length, 4), Hex(r.PreviousStart, 4),
           TableBytes(tracking.bytes.data() + i * sizeof(RANGE_RECORD), sizeof(RANGE_RECORD))});
  }
  return t.Render();
}

ojson JsonOf(const Report& r, bool withTrace) {
  ojson out;
  out["entry"] = Status(r.entryStatus);
  ojson cb = {{"ran", r.callbackRan}, {"status", nullptr}, {"statusName", nullptr}};
  if (r.callbackStatus) {
    cb["status"] = Hex(*r.callbackStatus, 8);
    cb["statusName"] = StatusName(*r.callbackStatus);
  }
  out["callback"] = cb;
  out["lpc"] = LpcJson(r.primary);
  out["secondaryLpc"] = r.secondary ? LpcJson(*r.secondary) : ojson(nullptr);

  ojson ldns = ojson::array();
  for (const LogicalDeviceRow& l : r.logicalDevices)
    ldns.push_back({{"ldn", l.ldn}, {"active", l.active}, {"base", Hex(l.base, 4)}});
  out["superIo"] = {{"chip23", Hex(r.superIoChip23, 2)}, {"logicalDevices", ldns}};

  ojson bc = ojson::object();
  for (const BoardControllerRow& b : r.boardController) bc[Hex(b.port, 4)] = Hex(b.value, 2);
  out["boardController"] = bc;

  out["trackingHob"] =
      r.tracking ? ojson{{"table", TableBytes(r.tracking->bytes.data(), r.tracking->bytes.size())}}
                 : ojson(nullptr);
  out["flagged"] = TraceJson(r.flagged);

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

std::string TextOf(const Report& r, bool withTrace) {
  const RunInfo& info = r.info;
  std::ostringstream out;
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

  out << BridgeText(r.primary, "primary bridge (bus 0)") << "\n";
  if (r.secondary)
    out << BridgeText(*r.secondary, "second bridge") << "\n";
  else
    out << "Second bridge: none\n\n";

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

  if (r.tracking)
    out << "Tracking HOB records\n" << TrackingText(*r.tracking) << "\n";
  else
    out << "Tracking HOB: none\n\n";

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
    out << "Flagged accesses: none (no undecoded port, no unmapped memory)\n";
  } else {
    size_t undecoded =
        std::count_if(r.flagged.begin(), r.flagged.end(),
                      [](const sim::TraceEntry& e) { return e.region == sim::Region::Undecoded; });
    out << "Flagged accesses: " << r.flagged.size() << " (" << undecoded << " to undecoded ports, "
        << r.flagged.size() - undecoded << " to unmapped memory)\n"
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
           &result.trace};
  if (result.secondaryLpc) r.secondary = BridgeOf(*result.secondaryLpc);
  for (uint8_t ldn : ReportedLogicalDevices(result))
    r.logicalDevices.push_back(LogicalDeviceOf(result, ldn));
  for (uint16_t port : ReportedBoardControllerPorts())
    r.boardController.push_back({port, result.boardController[port - hw::boardctl::kFirstPort]});
  if (result.trackingTable) r.tracking = TrackingOf(*result.trackingTable);
  for (const sim::TraceEntry& e : result.trace)
    if (e.Flagged()) r.flagged.push_back(e);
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
           e.Flagged() ? std::string("** ") + sim::RegionName(e.region) : ""});
  }
  return t.Render();
}

}  // namespace cli
