/*
 * Builds the whole page as one string. ReportHtml lays out the port map, makes the JSON report,
 * adds the map to it and then writes the sections from top to bottom. The report's tables read
 * their values from that JSON, while the two drawings and the configuration dumps come from the
 * map and the Report directly. Report text passes through Escaped on its way into the markup, and
 * the JSON itself goes through ScriptSafe into the closing script element.
 */
#include "HtmlReport.h"

#include <sstream>

#include "PortMap.h"

namespace cli {

namespace {

using ojson = nlohmann::ordered_json;

// The timeline is drawn in viewBox units: the entries share the 1180 units between left and right,
// and the bar spans y 30 to 58, which leaves room for the legend above it and the caption at y 78.
constexpr int kTimelineWidth = 1200;
constexpr int kTimelineLeft = 10;
constexpr int kTimelineRight = 1190;
constexpr int kTimelineBarY = 30;
constexpr int kTimelineBarHeight = 28;
constexpr int kTimelineHeight = 96;

// By Phase; each at least 3:1 against white and against the black ticks.
constexpr const char* kPhaseColour[] = {"#4C72B0", "#B35C1E", "#3A7D4A"};
constexpr const char* kTickColour = "#000000";

// Works character by character, so an ampersand it writes is not escaped again. Both quote marks
// are covered, which lets the result stand in an attribute value as well as in text.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON text safe inside a script element: no "</" closes it early.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '<') {
      out += "\\u003C";
      continue;
    }
    out += json[i];
  }
  return out;
}

// The leading space lets calls be chained straight after a tag name or another attribute. The
// value is escaped here, so callers pass it raw.
std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + Escaped(value) + "\"";
}
std::string Attr(const char* name, int value) { return Attr(name, std::to_string(value)); }

// Only the text is escaped; extra goes into the tag as it stands, so it must be finished
// attributes that begin with a space.
std::string Text(int x, int y, const std::string& text, const char* extra = "") {
  return "<text" + Attr("x", x) + Attr("y", y) + extra + ">" + Escaped(text) + "</text>\n";
}

// SVG paints in document order, so the sequence here decides what covers what: background, axis,
// bands, then the flag circles on top. Positions come ready from the PortMap; only small label
// offsets are added.
std::string MapSvg(const PortMap& map) {
  std::ostringstream s;
  s << "<svg id=\"portmap\" xmlns=\"http://www.w3.org/2000/svg\""
    << Attr("viewBox", "0 0 " + std::to_string(map.width) + " " + std::to_string(map.height))
    << " width=\"100%\"" << Attr("style", "max-width:" + std::to_string(map.width) + "px")
    << " role=\"img\" aria-labelledby=\"portmap-title\" font-family=\"monospace\" "
       "font-size=\"12\">\n<title id=\"portmap-title\">I/O port map: the decode windows, the "
       "devices and the flagged port accesses</title>\n";
  s << "<rect x=\"0\" y=\"0\"" << Attr("width", map.width) << Attr("height", map.height)
    << " fill=\"#FFFFFF\"/>\n";
  s << Text(4, 14, "I/O ports (only the stretches in use; each to its own scale)",
            " font-weight=\"bold\"");
  for (const AxisSegment& a : map.axis) {
    // The non-scaling stroke keeps the axis line equally thick when the page shrinks the drawing.
    s << "<line class=\"axis\"" << Attr("x1", a.x) << Attr("y1", map.axisY)
      << Attr("x2", a.x + a.width) << Attr("y2", map.axisY)
      << " stroke=\"#000000\" stroke-width=\"3\" vector-effect=\"non-scaling-stroke\"><title>"
      << Escaped("ports " + Hex(a.first, 4) + ".." + Hex(a.last, 4)) << "</title></line>\n";
    // The first port's label starts at the segment's left end and the last port's label ends at
    // its right end, so the two grow towards each other rather than over the neighbouring
    // segments.
    s << Text(a.x, map.axisY - 6, Hex(a.first, 4), " class=\"tick\" font-size=\"10\"");
    s << Text(a.x + a.width, map.axisY - 6, Hex(a.last, 4),
              " class=\"tick\" font-size=\"10\" text-anchor=\"end\"");
  }
  for (const MapBand& b : map.bands) {
    s << Text(4, b.y + b.height - 3, b.label);
    // A device band gets no dashed edge whatever its openedByBoot says, since that edge stands for
    // a window that was open before the boot.
    s << "<rect class=\"band\"" << Attr("x", b.x) << Attr("y", b.y) << Attr("width", b.width)
      << Attr("height", b.height) << Attr("fill", b.colour)
      << (b.openedByBoot || b.kind == "device" ? ""
                                               : " stroke=\"#000000\" stroke-dasharray=\"3 2\"")
      << Attr("data-kind", b.kind) << Attr("data-bridge", b.bridge)
      << Attr("data-target", b.target ? std::to_string(*b.target) : "")
      << Attr("data-first", Hex(b.ports.first, 4)) << Attr("data-last", Hex(b.ports.last, 4))
      << Attr("data-opened", b.openedByBoot ? "this boot" : "before") << "><title>"
      << Escaped(b.label) << "</title></rect>\n";
  }
  // The caption takes its vertical position from the first mark, so it can be written only when
  // there is one.
  if (!map.marks.empty())
    s << Text(4, map.marks.front().y + 4, "flagged port accesses (not forwarded or unanswered)");
  for (const MapMark& m : map.marks) {
    s << "<circle class=\"flag\"" << Attr("cx", m.x) << Attr("cy", m.y) << Attr("r", m.radius)
      << Attr("fill", m.colour) << Attr("data-port", Hex(m.port, 4)) << "><title>"
      << Escaped("flagged " + m.access) << "</title></circle>\n";
  }
  s << "</svg>\n";
  return s.str();
}

// Draws the phases as bars, then a tick over them for each flagged entry, then the legend and a
// caption. Position follows the entry's index in the trace, not time. r.trace must be set, as it
// is dereferenced here.
std::string TimelineSvg(const Report& r) {
  std::ostringstream s;
  s << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\""
    << Attr("viewBox",
            "0 0 " + std::to_string(kTimelineWidth) + " " + std::to_string(kTimelineHeight))
    << " width=\"100%\"" << Attr("style", "max-width:" + std::to_string(kTimelineWidth) + "px")
    << " role=\"img\" aria-labelledby=\"timeline-title\" font-family=\"monospace\" "
       "font-size=\"12\">\n<title id=\"timeline-title\">The trace in its phases; a black tick "
       "for each flagged access</title>\n";
  const size_t entries = r.trace->size();
  // Returning here also keeps column from dividing by zero.
  if (entries == 0) return s.str() + Text(kTimelineLeft, kTimelineBarY, "no accesses") + "</svg>\n";
  // Spreads the indices over 1180 units, rounding down: with 4 entries, index 1 lands at 10 + 1180
  // / 4 = 305, and index 4, one past the end, at 1190. Multiplying before dividing keeps the
  // precision.
  const auto column = [&](size_t index) {
    return kTimelineLeft + static_cast<int>(index * (kTimelineRight - kTimelineLeft) / entries);
  };
  for (const TracePhase& p : r.phases) {
    // lastEntry is inclusive, so a bar ends where the next entry begins and consecutive phases
    // meet without a gap. With 2000 entries, a phase holding just entry 0 would run from 10 to 10;
    // the minimum width of 1 keeps it visible.
    const int x = column(p.firstEntry), width = std::max(column(p.lastEntry + 1) - x, 1);
    s << "<rect class=\"phase\"" << Attr("x", x) << Attr("y", kTimelineBarY) << Attr("width", width)
      << Attr("height", kTimelineBarHeight) << Attr("fill", kPhaseColour[static_cast<int>(p.phase)])
      << Attr("data-phase", PhaseName(p.phase)) << "><title>"
      << Escaped(std::string(PhaseName(p.phase)) + ": entries " + std::to_string(p.firstEntry) +
                 ".." + std::to_string(p.lastEntry) + ", " + std::to_string(p.accesses) +
                 " accesses")
      << "</title></rect>\n";
  }
  for (size_t i = 0; i < entries; ++i) {
    if ((*r.trace)[i].Flagged()) {
      const sim::TraceEntry& e = (*r.trace)[i];
      // The tick runs from y 24 to 64, 6 units past the bar at both ends.
      s << "<rect class=\"flag\"" << Attr("x", column(i)) << Attr("y", kTimelineBarY - 6)
        << " width=\"2\"" << Attr("height", kTimelineBarHeight + 12) << Attr("fill", kTickColour)
        << Attr("data-entry", std::to_string(i)) << "><title>"
        << Escaped("entry " + std::to_string(i) + ": " +
                   (e.op == sim::Op::Read ? "read " : "write ") + Address(e) + ", " +
                   FlagName(e.region))
        << "</title></rect>\n";
    }
  }
  int legendX = kTimelineLeft;
  // The bound must match kPhaseColour and the values of Phase, which index it here and for the
  // bars; a further phase needs a colour and a larger bound.
  for (int p = 0; p < 3; ++p) {
    s << "<rect" << Attr("x", legendX) << " y=\"6\" width=\"12\" height=\"12\""
      << Attr("fill", kPhaseColour[p]) << "/>\n";
    s << Text(legendX + 16, 16, PhaseName(static_cast<Phase>(p)));
    legendX += 130;
  }
  s << Text(kTimelineLeft, kTimelineBarY + kTimelineBarHeight + 20,
            std::to_string(entries) + " trace entries, in order; black ticks: flagged");
  return s.str() + "</svg>\n";
}

// A table from the rows of a JSON array of flat objects, one column per key.
std::string TableOf(const ojson& rows, const std::string& id = "") {
  // An empty array has no first row to take headings from, so it becomes a paragraph that still
  // carries the id.
  if (rows.empty()) return "<p" + (id.empty() ? "" : Attr("id", id)) + ">none</p>\n";
  std::ostringstream s;
  s << "<table" << (id.empty() ? "" : Attr("id", id)) << "><tr>";
  // Headings come from the first row alone and cells follow each row's own order, so the rows need
  // the same keys in the same sequence. The ordered JSON type keeps keys as they were inserted.
  for (const auto& [key, value] : rows.front().items()) s << "<th>" << Escaped(key) << "</th>";
  s << "</tr>\n";
  for (const ojson& row : rows) {
    s << "<tr>";
    for (const auto& [key, value] : row.items()) {
      // A string is taken out bare, since dump would put it in quotes; numbers, booleans and
      // nested values appear as their JSON text.
      s << "<td>" << Escaped(value.is_string() ? value.get<std::string>() : value.dump())
        << "</td>";
    }
    s << "</tr>\n";
  }
  return s.str() + "</table>\n";
}

// Tables are blocks with their own horizontal scrolling, so a wide one does not stretch the page,
// and a long verdict may break anywhere.
constexpr const char* kStyle =
    "body{margin:0;font-family:sans-serif;font-size:14px;color:#111;background:#FFF}"
    "h1{font-size:18px;margin:0;padding:8px 12px 0}"
    "#verdict{padding:4px 12px 8px;background:#F0F0F0;border-bottom:1px solid #CCC;"
    "overflow-wrap:anywhere}"
    "#verdict b{font-size:16px}svg{display:block;height:auto}pre{font-size:12px}"
    "section{padding:4px 12px}h2{font-size:16px;margin:12px 0 4px}"
    "table{border-collapse:collapse;font-family:monospace;font-size:12px;display:block;"
    "overflow-x:auto;max-width:100%}"
    "td,th{border:1px solid #CCC;padding:2px 6px;text-align:left}"
    ".swatch{display:inline-block;width:12px;height:12px;margin:0 4px 0 "
    "12px;vertical-align:middle}";

// The colour goes into the style as it stands; only the label is escaped.
std::string Swatch(const std::string& colour, const std::string& what) {
  return "<span class=\"swatch\" style=\"background:" + colour + "\"></span>" + Escaped(what);
}

// Asks TargetColour for every pairing of the two bridges and the targets, whether or not the
// report has a band for it.
std::string Legend() {
  std::string s = "<p>Bands by target and bridge:";
  for (const char* bridge : {"primary", "second"}) {
    s += std::string(" ") + bridge + " bridge";
    for (unsigned t = 0; t < hw::lpc::kTargets; ++t)
      s += Swatch(TargetColour(bridge, t), "target " + std::to_string(t));
    s += ";";
  }
  return s + " a dashed black edge: open before this boot;" +
         Swatch(kDeviceColour, "a device the bridge forwards;") +
         Swatch(kFlagColour, "a device it does not forward, or a flagged port access") + ".</p>\n";
}

// Rows of flat objects, from a JSON array whose members nest objects:
// nested values as their JSON text.
ojson Flat(const ojson& rows, const std::vector<std::string>& keys) {
  // keys sets both which columns appear and their order. Each row must hold all of them: row is
  // const, so the lookup cannot add a missing one.
  ojson out = ojson::array();
  for (const ojson& row : rows) {
    ojson flat = ojson::object();
    for (const std::string& k : keys) flat[k] = row[k];
    out.push_back(flat);
  }
  return out;
}

// Both ends must already be strings: first "0x0060" and last "0x0064" give "0x0060..0x0064".
std::string PortsOf(const ojson& ports) {
  return ports["first"].get<std::string>() + ".." + ports["last"].get<std::string>();
}

// Writes each window as its name with register and offset in brackets, joined by plus signs. An
// empty list gives a dash, so the table cell is not blank.
std::string Names(const ojson& windows) {
  std::string out;
  for (const ojson& w : windows) {
    out += (out.empty() ? "" : " + ") + w["name"].get<std::string>() + " (" +
           w["register"].get<std::string>() + " " + w["offset"].get<std::string>() + ")";
  }
  return out.empty() ? "-" : out;
}

}  // namespace

// The tables and the embedded data come from one json value, which keeps them in agreement.
// Anything added to it has to go in before the dump near the end to reach the script element.
std::string ReportHtml(const Report& r) {
  const PortMap map = LayOutPortMap(r);
  ojson json = JsonOf(r, true);
  json["map"] = PortMapJson(map);
  const std::string board =
      r.info.board.empty() ? std::string("built-in default board") : "board " + r.info.board;

  std::ostringstream s;
  s << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
    << Escaped("boardsim: " + board) << "</title>\n<style>" << kStyle
    << "</style></head>\n<body>\n";
  s << "<h1>" << Escaped("boardsim report: " + board) << "</h1>\n";
  s << "<div id=\"verdict\"><b>" << Escaped(r.verdict.text) << "</b><br>"
    << Escaped(board + ", " + (r.info.emulated ? "emulated image " + r.info.image : "host build"))
    << "</div>\n";
  s << "<div id=\"map\">\n" << MapSvg(map) << "</div>\n";
  // Each mark counts as one flagged port access and the rest of r.flagged as memory. The sizes are
  // unsigned, so the marks must not outnumber the flagged accesses.
  const size_t flaggedPorts = map.marks.size();
  s << "<section>" << Legend() << "<p>Flagged accesses: " << flaggedPorts
    << " to ports (the red marks), " << r.flagged.size() - flaggedPorts
    << " to memory (not on the port map; listed below).</p>\n";
  // The callback has a status only if it ran, so its row tests r.callbackStatus before reading the
  // name.
  s << "<h2>Status</h2>\n"
    << TableOf(ojson::array({{{"step", "entry"}, {"status", json["entry"]["statusName"]}},
                             {{"step", "callback"},
                              {"status", r.callbackStatus ? json["callback"]["statusName"]
                                                          : ojson("never ran")}}}),
               "status");
  s << "<h2>Registers before and after (" << r.changes.size() << " changed)</h2>\n"
    << TableOf(json["changes"], "changes");
  // TableOf would show a nested ports object as raw JSON, so the rows are rebuilt: the ports split
  // into two columns, register and offset joined into one.
  ojson windows = ojson::array();
  for (const ojson& w : json["windows"]) {
    windows.push_back(
        {{"bridge", w["bridge"]},
         {"kind", w["kind"]},
         {"window", w["name"]},
         {"target", w["target"]},
         {"register", w["register"].get<std::string>() + " " + w["offset"].get<std::string>()},
         {"first", w["ports"]["first"]},
         {"last", w["ports"]["last"]},
         {"opened", w["openedByBoot"].get<bool>() ? "by this boot" : "before"}});
  }
  s << "<h2>Decode windows after the boot</h2>\n" << TableOf(windows, "windows");
  ojson effective = ojson::array();
  for (const ojson& e : json["effectiveDecode"]) {
    // A null target, for a run the bridge sends nowhere, shows as none. Such a run is listed
    // because a window claims it; ports with neither are left out.
    effective.push_back({{"bridge", e["bridge"]},
                         {"ports", PortsOf(e["ports"])},
                         {"target", e["target"].is_null() ? ojson("none") : e["target"]},
                         {"forwarded by", Names(e["windows"])},
                         {"flag", e["overlap"].get<bool>() ? "overlap" : ""}});
  }
  s << "<h2>Effective decode, port by port</h2>\n" << TableOf(effective, "effective");
  ojson requests = ojson::array();
  for (const ojson& q : json["requests"]) {
    requests.push_back({{"record", q["record"]},
                        {"requested", PortsOf(q["requested"])},
                        {"outcome", q["outcome"]},
                        {"window", Names(q["windows"])},
                        {"why", q["why"]}});
  }
  s << "<h2>Requests of the tracking HOB and their outcomes</h2>\n"
    << TableOf(requests, "requests");
  ojson devices = ojson::array();
  for (const ojson& d : json["devices"]) {
    // The warning is read only for a device that cannot be reached, since Warning gives an empty
    // string otherwise.
    devices.push_back({{"device", d["device"]},
                       {"ports", PortsOf(d["ports"])},
                       {"decode", d["reachable"].get<bool>()
                                      ? ojson("forwarded to target 0")
                                      : ojson("warning: " + d["warning"].get<std::string>())}});
  }
  s << "<h2>Devices against the decode</h2>\n" << TableOf(devices, "devices");
  s << "<h2>Trace timeline: decodes, Super I/O, callback</h2>\n" << TimelineSvg(r);
  s << TableOf(json["phases"], "phases");
  s << "<h2>Flagged accesses</h2>\n"
    << TableOf(Flat(json["flagged"],
                    {"space", "op", "width", "address", "value", "count", "device", "flag"}),
               "flagged");
  s << "<h2>PEI service calls</h2>\n" << TableOf(json["serviceCalls"], "calls");
  // A null here means there are no records to index, so only the heading and a placeholder are
  // written.
  if (json["trackingHob"].is_null()) {
    s << "<h2>Tracking HOB</h2>\n<p>none</p>\n";
  } else {
    s << "<h2>Tracking HOB records</h2>\n" << TableOf(json["trackingHob"]["records"], "tracking");
    ojson legend = ojson::array();
    for (const auto& [column, meaning] : TrackingLegend())
      legend.push_back({{"column", column}, {"meaning", meaning}});
    s << TableOf(legend);
  }
  s << "<h2>Generic I/O ranges, primary bridge</h2>\n"
    << TableOf(Flat(json["lpc"]["genericRanges"], {"target", "slot", "offset", "value"}),
               "genericRanges");
  // The dumps bypass the JSON and read the two configuration snapshots, both of which must be set.
  // The preformatted block keeps their line layout.
  s << "<h2>LPC/eSPI bridge " << LpcFunctionName()
    << " configuration space (lspci -xxx layout)</h2>\n<h3>Before the boot</h3>\n<pre>"
    << Escaped(LspciDump(*r.lpcConfigBefore)) << "</pre>\n<h3>After the boot</h3>\n<pre>"
    << Escaped(LspciDump(*r.lpcConfigAfter)) << "</pre>\n";
  // The cost is a single object, so it is wrapped in an array to make a one-row table.
  s << "<h2>Cost</h2>\n" << TableOf(ojson::array({json["cost"]}), "cost");
  // Escaped would not do here: a script element's content is not entity-decoded, so escaped quotes
  // would break the JSON. dump throws on a string that is not valid UTF-8, so report text has to
  // be valid UTF-8 by now.
  s << "</section>\n<script type=\"application/json\" id=\"report\">" << ScriptSafe(json.dump())
    << "</script>\n</body></html>\n";
  return s.str();
}

}  // namespace cli
