#include "Report.h"

#include <algorithm>
#include <cstdio>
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

std::optional<PortSpan> GenericRangePorts(uint32_t value) {
  if (!(value & 1)) return std::nullopt;
  uint32_t size = ((value & 0x00FC0000) + 0x00040000) >> 16;
  uint32_t first = value & 0xFFFC;
  uint32_t last = std::min<uint32_t>(first + size - 1, 0xFFFF);
  return PortSpan{static_cast<uint16_t>(first), static_cast<uint16_t>(last), size};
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
  std::vector<uint16_t> ports;
  for (uint16_t p = 0xE316; p <= 0xE31A; ++p) ports.push_back(p);
  for (uint16_t p = 0xE326; p <= 0xE32A; ++p) ports.push_back(p);
  ports.push_back(0xE34A);
  return ports;
}

namespace {

uint8_t Reg(const sim::RunResult& r, uint8_t ldn, uint8_t reg) {
  auto l = r.superIoLdns.find(ldn);
  if (l == r.superIoLdns.end()) return 0;
  auto v = l->second.regs.find(reg);
  return v == l->second.regs.end() ? 0 : v->second;
}

std::string Address(const sim::TraceEntry& e) {
  return Hex(e.address, e.space == sim::Space::Io ? 4 : 8);
}
std::string Value(const sim::TraceEntry& e) { return Hex(e.value, e.width * 2u); }

ojson Status(EFI_STATUS s) { return {{"status", Hex(s, 8)}, {"statusName", StatusName(s)}}; }

struct GenericRange {
  int target, slot;
  uint32_t value;
};
std::vector<GenericRange> GenericRanges(const sim::LpcState& lpc) {
  std::vector<GenericRange> out;
  for (int s = 0; s < 4; ++s) out.push_back({0, s, lpc.genericRanges0[s]});
  for (int t = 1; t <= 3; ++t) out.push_back({t, 0, lpc.genericRangesTarget[t]});
  return out;
}

ojson LpcJson(const sim::LpcState& lpc) {
  ojson enables = ojson::array();
  for (uint16_t e : lpc.ioEnables) enables.push_back(Hex(e, 4));
  ojson ranges = ojson::array();
  for (const auto& g : GenericRanges(lpc)) {
    ojson ports = nullptr;
    if (auto span = GenericRangePorts(g.value))
      ports = {{"first", Hex(span->first, 4)}, {"last", Hex(span->last, 4)}, {"size", span->size}};
    ranges.push_back(
        {{"target", g.target}, {"slot", g.slot}, {"value", Hex(g.value, 8)}, {"ports", ports}});
  }
  return {{"ioDecodeRanges", Hex(lpc.ioDecodeRanges, 4)},
          {"ioEnables", enables},
          {"genericRanges", ranges}};
}

ojson TraceJson(const std::vector<sim::TraceEntry>& trace, bool flaggedOnly) {
  ojson out = ojson::array();
  for (const auto& e : trace) {
    if (flaggedOnly && !e.flagged()) continue;
    out.push_back({{"space", e.space == sim::Space::Io ? "io" : "mem"},
                   {"op", e.op == sim::Op::Read ? "read" : "write"},
                   {"width", e.width},
                   {"address", Address(e)},
                   {"value", Value(e)},
                   {"count", e.count},
                   {"device", e.device},
                   {"region", sim::RegionName(e.region)},
                   {"flagged", e.flagged()}});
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

std::string DecodeRangesText(uint16_t v) {
  static const char* const kSerial[] = {"0x3F8", "0x2F8", "0x220", "0x228",
                                        "0x238", "0x2E8", "0x338", "0x3E8"};
  static const char* const kParallel[] = {"0x378", "0x278", "0x3BC", "reserved"};
  return std::string("serial A ") + kSerial[v & 7] + ", serial B " + kSerial[(v >> 4) & 7] +
         ", parallel " + kParallel[(v >> 8) & 3] + ", floppy " +
         ((v >> 12) & 1 ? "0x370" : "0x3F0");
}

std::string EnablesText(uint16_t v) {
  static const struct {
    uint16_t bit;
    const char* name;
  } kBits[] = {{0x0001, "serial A"}, {0x0002, "serial B"},   {0x0004, "parallel"},
               {0x0008, "floppy"},   {0x0100, "game 0x200"}, {0x0200, "game 0x208"},
               {0x0400, "keyboard"}, {0x0800, "0x62..0x66"}, {0x1000, "0x2E"},
               {0x2000, "0x4E"}};
  std::string s;
  uint16_t known = 0;
  for (const auto& b : kBits) {
    known |= b.bit;
    if (v & b.bit) s += (s.empty() ? "" : ", ") + std::string(b.name);
  }
  if (v & ~known) s += (s.empty() ? "" : ", ") + std::string("other bits ") + Hex(v & ~known, 4);
  return s.empty() ? "none" : s;
}

std::string BridgeText(const sim::LpcState& lpc, const std::string& name) {
  std::string out = "Generic I/O ranges, " + name + "\n";
  Table g({"target", "slot", "value", "ports"});
  for (const auto& r : GenericRanges(lpc)) {
    auto span = GenericRangePorts(r.value);
    g.Add({std::to_string(r.target), std::to_string(r.slot), Hex(r.value, 8),
           span ? Hex(span->first, 4) + ".." + Hex(span->last, 4) + " (" +
                      std::to_string(span->size) + " ports)"
                : "off"});
  }
  out += g.Render() + "\nFixed decodes, " + name + "\n";
  Table f({"register", "value", "decodes"});
  f.Add({"ioDecodeRanges", Hex(lpc.ioDecodeRanges, 4), DecodeRangesText(lpc.ioDecodeRanges)});
  for (int t = 0; t < 4; ++t)
    f.Add({"ioEnables target " + std::to_string(t), Hex(lpc.ioEnables[t], 4),
           EnablesText(lpc.ioEnables[t])});
  return out + f.Render();
}

}  // namespace

ojson ReportJson(const sim::RunResult& r, const RunInfo& info, bool withTrace) {
  ojson out;
  out["entry"] = Status(r.entryStatus);
  ojson cb = {{"ran", r.callbackRan}, {"status", nullptr}, {"statusName", nullptr}};
  if (r.callbackStatus) {
    cb["status"] = Hex(*r.callbackStatus, 8);
    cb["statusName"] = StatusName(*r.callbackStatus);
  }
  out["callback"] = cb;
  out["lpc"] = LpcJson(r.lpc);
  out["secondaryLpc"] = r.secondaryLpc ? LpcJson(*r.secondaryLpc) : ojson(nullptr);

  ojson ldns = ojson::array();
  for (uint8_t ldn : ReportedLogicalDevices(r)) {
    uint16_t base = static_cast<uint16_t>(Reg(r, ldn, 0x60) << 8 | Reg(r, ldn, 0x61));
    ldns.push_back(
        {{"ldn", ldn}, {"active", (Reg(r, ldn, 0x30) & 1) != 0}, {"base", Hex(base, 4)}});
  }
  out["superIo"] = {{"chip23", Hex(r.superIoChip23, 2)}, {"logicalDevices", ldns}};

  ojson bc = ojson::object();
  for (uint16_t port : ReportedBoardControllerPorts())
    bc[Hex(port, 4)] = Hex(r.boardController[port - 0xE300], 2);
  out["boardController"] = bc;

  out["trackingHob"] =
      r.trackingTable ? ojson{{"table", TableBytes(r.trackingTable->data(), 56)}} : ojson(nullptr);
  out["flagged"] = TraceJson(r.trace, true);

  Cost c = CountCost(r.trace);
  out["cost"] = {
      {"io", c.io},
      {"pciConfig", c.pciConfig},
      {"mmio", c.mmio},
      {"instructions", r.instructions ? ojson(*r.instructions) : ojson(nullptr)},
      {"stackBytes", r.stackBytes ? ojson(*r.stackBytes) : ojson(nullptr)},
      {"imageBytes", info.emulated && info.imageBytes ? ojson(*info.imageBytes) : ojson(nullptr)}};
  if (withTrace) out["trace"] = TraceJson(r.trace, false);
  return out;
}

std::string TraceText(const std::vector<sim::TraceEntry>& trace) {
  Table t({"#", "space", "op", "width", "address", "value", "count", "device", "flag"});
  size_t i = 0;
  for (const auto& e : trace) {
    t.Add({std::to_string(i++), e.space == sim::Space::Io ? "io" : "mem",
           e.op == sim::Op::Read ? "read" : "write", std::to_string(e.width), Address(e), Value(e),
           std::to_string(e.count), e.device.empty() ? "-" : e.device,
           e.flagged() ? std::string("** ") + sim::RegionName(e.region) : ""});
  }
  return t.Render();
}

std::string ReportText(const sim::RunResult& r, const RunInfo& info, bool withTrace) {
  std::ostringstream out;
  out << "boardsim: " << (info.board.empty() ? "built-in default board" : "board " + info.board)
      << ", " << (info.emulated ? "emulated image " + info.image : std::string("host build"))
      << "\n\n";

  out << "Status\n";
  Table s({"step", "ran", "status", "name"});
  s.Add({"entry", "yes", Hex(r.entryStatus, 8), StatusName(r.entryStatus)});
  s.Add({"callback", YesNo(r.callbackRan), r.callbackStatus ? Hex(*r.callbackStatus, 8) : "-",
         r.callbackStatus ? StatusName(*r.callbackStatus) : "never ran"});
  out << s.Render() << "\n";

  out << BridgeText(r.lpc, "primary bridge (bus 0)") << "\n";
  if (r.secondaryLpc)
    out << BridgeText(*r.secondaryLpc, "second bridge") << "\n";
  else
    out << "Second bridge: none\n\n";

  out << "Super I/O (ports 0x6E/0x6F), register 0x23 = " << Hex(r.superIoChip23, 2) << "\n";
  Table l({"ldn", "selected", "active", "base", "registers"});
  for (uint8_t ldn : ReportedLogicalDevices(r)) {
    auto it = r.superIoLdns.find(ldn);
    std::string regs;
    bool selected = false;
    if (it != r.superIoLdns.end()) {
      selected = it->second.selected;
      for (const auto& [reg, val] : it->second.regs)
        regs += (regs.empty() ? "" : " ") + Hex(reg, 2) + "=" + Hex(val, 2);
    }
    uint16_t base = static_cast<uint16_t>(Reg(r, ldn, 0x60) << 8 | Reg(r, ldn, 0x61));
    l.Add({std::to_string(ldn), YesNo(selected), YesNo(Reg(r, ldn, 0x30) & 1), Hex(base, 4),
           regs.empty() ? "-" : regs});
  }
  out << l.Render() << "\n";

  out << "Board controller\n";
  Table b({"port", "value"});
  for (uint16_t port : ReportedBoardControllerPorts())
    b.Add({Hex(port, 4), Hex(r.boardController[port - 0xE300], 2)});
  out << b.Render() << "\n";

  if (r.trackingTable) {
    out << "Tracking HOB records\n";
    Table t({"record", "inUse", "changed", "start", "end", "blockStart", "blockEnd", "length",
             "previousStart", "bytes"});
    const uint8_t* p = r.trackingTable->data();
    auto u16 = [&](size_t off) { return Hex(p[off] | p[off + 1] << 8, 4); };
    for (size_t i = 0; i < 4; ++i) {
      size_t o = i * 14;
      t.Add({std::to_string(i), Hex(p[o + 12], 2), Hex(p[o + 13], 2), u16(o + 2), u16(o + 4),
             u16(o + 6), u16(o + 8), u16(o + 10), u16(o), TableBytes(p + o, 14)});
    }
    out << t.Render() << "\n";
  } else {
    out << "Tracking HOB: none\n\n";
  }

  Cost c = CountCost(r.trace);
  out << "Cost\n";
  Table k({"kind", "count"});
  k.Add({"io accesses", std::to_string(c.io)});
  k.Add({"pciConfig accesses", std::to_string(c.pciConfig)});
  k.Add({"mmio accesses", std::to_string(c.mmio)});
  if (info.emulated) {
    k.Add({"instructions", r.instructions ? std::to_string(*r.instructions) : "-"});
    k.Add({"stack high-water bytes", r.stackBytes ? std::to_string(*r.stackBytes) : "-"});
    k.Add({"image bytes", info.imageBytes ? std::to_string(*info.imageBytes) : "-"});
  }
  out << k.Render() << "\n";

  std::vector<sim::TraceEntry> flagged;
  for (const auto& e : r.trace)
    if (e.flagged()) flagged.push_back(e);
  if (flagged.empty()) {
    out << "Flagged accesses: none (no undecoded port, no unmapped memory)\n";
  } else {
    size_t undecoded = std::count_if(flagged.begin(), flagged.end(), [](const sim::TraceEntry& e) {
      return e.region == sim::Region::Undecoded;
    });
    out << "Flagged accesses: " << flagged.size() << " (" << undecoded << " to undecoded ports, "
        << flagged.size() - undecoded << " to unmapped memory)\n"
        << TraceText(flagged);
  }
  if (withTrace) out << "\nTrace (" << r.trace.size() << " entries)\n" << TraceText(r.trace);
  return out.str();
}

}  // namespace cli
