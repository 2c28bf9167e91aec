// The report as aligned text tables.
#include "Report.h"

#include <algorithm>
#include <sstream>

#include "MessageText.h"
#include "ReportFormat.h"

namespace cli {

namespace {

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
