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
  // The header is stored as row 0, so it counts towards the column widths, and a table without
  // added rows prints as the header alone.
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Works in two passes, widths first and then lines. With header "port", "value" and row
  // "0x0068", "0x05", the first column is 6 wide, so "port" gets 6 - 4 + 1 = 3 spaces after it and
  // "value" starts under "0x05".
  std::string Render() const {
    std::vector<size_t> width;
    for (const auto& row : rows_) {
      for (size_t i = 0; i < row.size(); ++i) {
        // Rows may differ in length. As i rises by one from zero, a single push is enough to make
        // room for column i.
        if (width.size() <= i) width.push_back(0);
        width[i] = std::max(width[i], row[i].size());
      }
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line = " ";
      for (size_t i = 0; i < row.size(); ++i) {
        line += " " + row[i];
        // Adds one space beyond the padding; the next cell brings the second one. The subtraction
        // cannot wrap, as width[i] is the maximum over all rows. Widths count bytes, so text
        // outside ASCII would shift the columns.
        if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 1, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // The line has lost its trailing spaces by now, so an empty last cell, such as a blank flag,
      // leaves none behind.
      out += line + "\n";
    }
    return out;
  }

 private:
  // Row 0 is the header; the others follow in the order they were added.
  std::vector<std::vector<std::string>> rows_;
};

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// A legacy port address as "0x3F8".
constexpr unsigned kLegacyPortDigits = 3;

using TargetEnables = std::array<hw::lpc::IoEnables::Value, hw::lpc::kTargets>;

// " on (target 0, 2)" when an enables register of the bridge sets enable
// bit `Enable`, else " selected, off".
template <typename Enable>
std::string DecodeState(const TargetEnables& enables,
                        const std::array<bool, hw::lpc::kTargets>& present) {
  std::string targets;
  for (unsigned t = 0; t < enables.size(); ++t) {
    // Presence is tested first, so the value held for an absent target is never reported as an
    // open decode.
    if (present[t] && Enable::On(enables[t]))
      targets += (targets.empty() ? "" : ", ") + std::to_string(t);
  }
  return targets.empty() ? " selected, off" : " on (target " + targets + ")";
}

// The addresses the decode ranges register selects, each on only when an
// enable bit opens it.
std::string DecodeRangesText(hw::lpc::IoDecodeRanges::Value v, const TargetEnables& enables,
                             const std::array<bool, hw::lpc::kTargets>& present) {
  namespace lpc = hw::lpc;
  using Ranges = hw::lpc::IoDecodeRanges;
  using Enables = hw::lpc::IoEnables;
  // Indexes the table without a bounds check, so kSerialAddress needs an entry for every code that
  // the two serial fields can give.
  const auto serial = [](unsigned code) {
    return Hex(lpc::kSerialAddress[code], kLegacyPortDigits);
  };
  // Unlike the serial and floppy codes, this one is checked against its table, and a code past the
  // end reads "reserved". The on or off state is still added after it.
  const unsigned parallel = Ranges::Parallel::Get(v);
  return "serial A " + serial(Ranges::SerialA::Get(v)) +
         DecodeState<Enables::SerialA>(enables, present) + "; serial B " +
         serial(Ranges::SerialB::Get(v)) + DecodeState<Enables::SerialB>(enables, present) +
         "; parallel " +
         (parallel < lpc::kParallelAddress.size()
              ? Hex(lpc::kParallelAddress[parallel], kLegacyPortDigits)
              : std::string("reserved")) +
         DecodeState<Enables::Parallel>(enables, present) + "; floppy " +
         Hex(lpc::kFloppyAddress[Ranges::Floppy::Get(v)], kLegacyPortDigits) +
         DecodeState<Enables::Floppy>(enables, present);
}

std::string EnablesText(hw::lpc::IoEnables::Value enables) {
  const uint16_t v = enables.Raw();  // against the table of enable bits
  std::string s;
  uint16_t known = 0;
  for (const EnableBit& b : EnableBits()) {
    // Gathers the masks of the whole table, not just those set in v, so that what remains below is
    // exactly the bits without a name.
    known |= b.mask;
    if (v & b.mask) s += (s.empty() ? "" : ", ") + std::string(b.name);
  }
  // If the table named only bit 0x0001, a value of 0x0005 would give that name followed by "other
  // bits 0x0004". This way no set bit goes unmentioned.
  if (v & ~known) s += (s.empty() ? "" : ", ") + std::string("other bits ") + Hex(v & ~known, 4);
  return s.empty() ? "none" : s;
}

std::string BridgeText(const BridgeReport& lpc, const std::string& name) {
  std::string out = "Generic I/O ranges, " + name + "\n";
  Table g({"target", "slot", "offset", "value", "ports"});
  for (const GenericRangeRow& r : lpc.genericRanges) {
    // Sums the sizes of the runs: two runs of 4 ports read as "(8 ports)".
    uint32_t ports = 0;
    for (const PortSpan& p : r.ports) ports += p.size;
    // The row of an absent target stays in the table, but its value and ports are not shown, since
    // there is no register behind them.
    if (!lpc.present[r.target]) {
      g.Add({std::to_string(r.target), std::to_string(r.slot), Hex(r.offset, 3), kAbsent, "-"});
      continue;
    }
    // RunsText already says "off" when there are no runs, so the port count is added only when
    // there are some.
    g.Add({std::to_string(r.target), std::to_string(r.slot), Hex(r.offset, 3), Hex(r.value),
           RunsText(r.ports) + (r.ports.empty() ? "" : " (" + std::to_string(ports) + " ports)")});
  }
  out += g.Render() + "\nFixed decodes, " + name + "\n";
  Table f({"register", "value", "decodes"});
  // The enables are passed along because an address selected in this register is decoded only when
  // an enable bit opens it.
  f.Add({"ioDecodeRanges", Hex(lpc.ioDecodeRanges),
         DecodeRangesText(lpc.ioDecodeRanges, lpc.ioEnables, lpc.present)});
  for (unsigned t = 0; t < hw::lpc::kTargets; ++t) {
    const std::string reg = "ioEnables target " + std::to_string(t);
    if (!lpc.present[t]) {
      f.Add({reg, kAbsent, "-"});
      continue;
    }
    f.Add({reg, Hex(lpc.ioEnables[t]), EnablesText(lpc.ioEnables[t])});
  }
  return out + f.Render();
}

std::string TrackingText(const TrackingReport& tracking) {
  std::vector<std::string> header;
  // The header comes from the legend and the cells from RecordColumns, so a column added to one
  // must be added to the other at the same position.
  for (const auto& [column, meaning] : TrackingLegend()) header.push_back(column);
  Table t(header);
  for (size_t i = 0; i < kRangeRecordCount; ++i) t.Add(RecordColumns(tracking, i));
  std::string legend;
  for (const auto& [column, meaning] : TrackingLegend())
    legend += "  " + column + ": " + meaning + "\n";
  return t.Render() + "Legend\n" + legend;
}

std::string ChangesText(const std::vector<RegisterChange>& changes) {
  // An empty list gets a sentence of its own instead of a table that holds only a header.
  if (changes.empty()) return "Changed by this boot: nothing\n";
  Table t({"section", "register", "at", "before", "after"});
  for (const RegisterChange& c : changes)
    t.Add({c.device, c.name, c.at, Hex(c.before, c.digits), Hex(c.after, c.digits)});
  return "Changed by this boot (" + std::to_string(changes.size()) + " registers)\n" + t.Render();
}

std::string WindowsText(const std::vector<DecodeWindow>& windows) {
  if (windows.empty()) return "Decode windows: none open\n";
  Table t({"bridge", "kind", "window", "target", "register", "ports", "opened"});
  for (const DecodeWindow& w : windows) {
    // The run note appears only for a window split into several runs; a window in one piece shows
    // just its ports.
    t.Add({w.bridge, WindowKindName(w.kind), w.name, std::to_string(w.target),
           w.reg + " " + Hex(w.offset, 3),
           PortsText(w.ports) + (w.runs > 1 ? " (run " + std::to_string(w.run) + " of " +
                                                  std::to_string(w.runs) + ")"
                                            : ""),
           w.openedByBoot ? "by this boot" : "before"});
  }
  return "Decode windows after the boot\n" + t.Render();
}

// The numbers are indices into r.windows and are not checked, so they must come from the same
// report. Used for effective runs and for requests; "-" means no window is involved.
std::string WindowNames(const Report& r, const std::vector<size_t>& windows) {
  std::string out;
  for (size_t i : windows) {
    const DecodeWindow& w = r.windows[i];
    out += (out.empty() ? "" : " + ") + w.name + " (" + w.reg + " " + Hex(w.offset, 3) + ")";
  }
  return out.empty() ? "-" : out;
}

std::string EffectiveText(const Report& r) {
  if (r.effective.empty()) return "Effective decode: no port forwarded\n";
  Table t({"bridge", "ports", "size", "target", "forwarded by", "flag"});
  for (const DecodeRun& run : r.effective) {
    // A negative target stands for no target and must be caught before it is printed as a number.
    t.Add({run.bridge, PortsText(run.ports), std::to_string(run.ports.size),
           run.target < 0 ? "none" : std::to_string(run.target), WindowNames(r, run.windows),
           run.overlap ? "** overlap" : ""});
  }
  return "Effective decode, port by port\n" + t.Render();
}

std::string RequestsText(const Report& r) {
  // Tests for the HOB first, so that a boot without one is not mistaken for one whose HOB records
  // no request.
  if (!r.tracking) return "Requests: no tracking HOB\n";
  if (r.requests.empty()) return "Requests: none recorded\n";
  Table t({"record", "requested", "outcome", "window", "why"});
  for (const RequestRow& q : r.requests) {
    t.Add({std::to_string(q.record), PortsText(q.requested), OutcomeName(q.outcome),
           WindowNames(r, q.windows), q.why.empty() ? "-" : q.why});
  }
  return "Requests of the tracking HOB and their outcomes\n" + t.Render();
}

std::string DevicesText(const std::vector<DeviceCheck>& devices) {
  Table t({"device", "ports", "decode"});
  for (const DeviceCheck& d : devices) {
    // When the span is not known, only the first port means anything, so the base is shown without
    // an end. The wording for a reachable device relies on Reachable() standing for a decode to
    // target 0.
    t.Add({d.device, d.spanKnown ? PortsText(d.ports) : Hex(d.ports.first, 4) + " (base only)",
           d.Reachable() ? "forwarded to target 0" : "** warning: " + d.Warning()});
  }
  return "Devices against the decode\n" + t.Render();
}

std::string CallsText(const std::vector<sim::ServiceCall>& calls) {
  if (calls.empty()) return "PEI service calls: none\n";
  Table t({"#", "service", "detail", "status", "name"});
  size_t i = 0;
  for (const sim::ServiceCall& c : calls) {
    // The detail is free text, and OneLine keeps a line break in it from splitting the table row.
    // Calls are numbered from 0.
    t.Add({std::to_string(i++), c.service, c.detail.empty() ? "-" : OneLine(c.detail),
           Hex(c.status, 8), StatusName(c.status)});
  }
  return "PEI service calls\n" + t.Render();
}

}  // namespace

std::string TextOf(const Report& r, bool withTrace) {
  const RunInfo& info = r.info;
  std::ostringstream out;
  // The verdict comes first, so a reader or a script can take the outcome from the first line.
  out << "verdict: " << r.verdict.text << "\n";
  // File names may hold any byte: the heading stays one line.
  out << "boardsim: "
      << (info.board.empty() ? "built-in default board" : "board " + OneLine(info.board)) << ", "
      << (info.emulated ? "emulated image " + OneLine(info.image) : std::string("host build"))
      << "\n\n";

  out << "Status\n";
  Table s({"step", "ran", "status", "name"});
  // The entry is shown as run without a test; only the callback may not have run.
  s.Add({"entry", "yes", Hex(r.entryStatus, 8), StatusName(r.entryStatus)});
  // The ran column follows callbackRan, while the other two follow the optional status. The two
  // must agree, or the row would contradict itself.
  s.Add({"callback", YesNo(r.callbackRan), r.callbackStatus ? Hex(*r.callbackStatus, 8) : "-",
         r.callbackStatus ? StatusName(*r.callbackStatus) : "never ran"});
  out << s.Render() << "\n";

  out << ChangesText(r.changes) << "\n";
  out << WindowsText(r.windows) << "\n";
  out << EffectiveText(r) << "\n";
  out << RequestsText(r) << "\n";
  out << DevicesText(r.devices) << "\n";
  out << BridgeText(r.primary, "primary bridge (bus 0)") << "\n";
  if (r.secondary) {
    out << BridgeText(*r.secondary, "second bridge") << "\n";
  } else {
    out << "Second bridge: none\n\n";
  }

  namespace superio = hw::superio;
  // FromRaw gives the raw byte its register type, so that Hex takes the number of digits from the
  // register.
  out << "Super I/O (ports " << Hex(superio::kIndexPort, 2) << "/" << Hex(superio::kDataPort, 2)
      << "), register " << Hex(superio::ChipLevel::Offset(), superio::ChipLevel::kHexDigits)
      << " = " << Hex(superio::ChipLevel::FromRaw(r.superIoChip23)) << "\n";
  Table l({"ldn", "selected", "active", "base", "registers"});
  for (const LogicalDeviceRow& d : r.logicalDevices) {
    // Joins the device's registers as index and value, in the form "0x30=0x01", with one space
    // between pairs.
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

  out << CallsText(r.calls) << "\n";
  // Both dumps use the same layout, so they can be compared line by line. Both pointers must be
  // set.
  out << "LPC/eSPI bridge " << LpcFunctionName()
      << " configuration space before the boot (lspci -xxx layout)\n"
      << LspciDump(*r.lpcConfigBefore) << "\nAfter the boot\n"
      << LspciDump(*r.lpcConfigAfter) << "\n";

  out << "Cost\n";
  Table k({"kind", "count"});
  k.Add({"io accesses", std::to_string(r.cost.io)});
  k.Add({"pciConfig accesses", std::to_string(r.cost.pciConfig)});
  k.Add({"mmio accesses", std::to_string(r.cost.mmio)});
  // These rows are left out of a host run altogether; in an emulated run a "-" marks a figure that
  // was not obtained.
  if (info.emulated) {
    k.Add({"instructions", r.instructions ? std::to_string(*r.instructions) : "-"});
    k.Add({"stack high-water bytes", r.stackBytes ? std::to_string(*r.stackBytes) : "-"});
    k.Add({"image bytes", info.imageBytes ? std::to_string(*info.imageBytes) : "-"});
  }
  out << k.Render() << "\n";

  if (r.flagged.empty()) {
    out << "Flagged accesses: none (every port forwarded to a device, no unmapped memory)\n";
  } else {
    // Counts the flagged accesses of one region. The three counts printed below add up to the
    // total only while these are the only regions that can be flagged, so a new one needs its own
    // count.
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
  // The trace is dereferenced only when it is asked for.
  if (withTrace) out << "\nTrace (" << r.trace->size() << " entries)\n" << TraceText(*r.trace);
  return out.str();
}

std::string ReportText(const sim::RunResult& result, const RunInfo& info, bool withTrace) {
  return TextOf(BuildReport(result, info), withTrace);
}

std::string TraceText(const std::vector<sim::TraceEntry>& trace) {
  Table t({"#", "space", "op", "width", "address", "value", "count", "device", "flag"});
  // Numbers restart at 0 for each list, so a number in the flagged table is not the entry's place
  // in the full trace.
  size_t i = 0;
  for (const auto& e : trace) {
    // The flag is the last column, so Render trims it away on accesses that are not flagged. An
    // empty device name shows as "-" to keep the columns readable.
    t.Add({std::to_string(i++), e.space == sim::Space::Io ? "io" : "mem",
           e.op == sim::Op::Read ? "read" : "write", std::to_string(e.width), Address(e), Value(e),
           std::to_string(e.count), e.device.empty() ? "-" : e.device,
           e.Flagged() ? std::string("** ") + FlagName(e.region) : ""});
  }
  return t.Render();
}

}  // namespace cli
