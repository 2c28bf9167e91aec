#include "HtmlReport.h"

#include <sstream>

#include "PortMap.h"

namespace cli {

namespace {

using ojson = nlohmann::ordered_json;

constexpr int kTimelineWidth = 1200;
constexpr int kTimelineLeft = 10;
constexpr int kTimelineRight = 1190;
constexpr int kTimelineBarY = 30;
constexpr int kTimelineBarHeight = 28;
constexpr int kTimelineHeight = 96;

constexpr const char* kPhaseColour[] = {"#4C72B0", "#DD8452", "#55A868"};  // by Phase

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

std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + Escaped(value) + "\"";
}
std::string Attr(const char* name, int value) { return Attr(name, std::to_string(value)); }

std::string Text(int x, int y, const std::string& text, const char* extra = "") {
  return "<text" + Attr("x", x) + Attr("y", y) + extra + ">" + Escaped(text) + "</text>\n";
}

std::string MapSvg(const PortMap& map) {
  std::ostringstream s;
  s << "<svg id=\"portmap\" xmlns=\"http://www.w3.org/2000/svg\"" << Attr("width", map.width)
    << Attr("height", map.height) << " font-family=\"monospace\" font-size=\"12\">\n";
  s << "<rect x=\"0\" y=\"0\"" << Attr("width", map.width) << Attr("height", map.height)
    << " fill=\"#FFFFFF\"/>\n";
  s << Text(4, 14, "I/O ports (only the stretches in use; each to its own scale)",
            " font-weight=\"bold\"");
  for (const AxisSegment& a : map.axis) {
    s << "<line" << Attr("x1", a.x) << Attr("y1", map.axisY) << Attr("x2", a.x + a.width)
      << Attr("y2", map.axisY) << " stroke=\"#000000\" stroke-width=\"2\"/>\n";
    s << Text(a.x, map.axisY - 6, Hex(a.first, 4), " font-size=\"10\"");
    s << Text(a.x + a.width, map.axisY - 6, Hex(a.last, 4),
              " font-size=\"10\" text-anchor=\"end\"");
  }
  for (const MapBand& b : map.bands) {
    s << Text(4, b.y + b.height - 3, b.label);
    s << "<rect class=\"band\"" << Attr("x", b.x) << Attr("y", b.y) << Attr("width", b.width)
      << Attr("height", b.height) << Attr("fill", b.colour)
      << (b.openedByBoot || b.kind == "device" ? ""
                                               : " stroke=\"#555555\" stroke-dasharray=\"3 2\"")
      << Attr("data-kind", b.kind) << Attr("data-bridge", b.bridge)
      << Attr("data-target", b.target ? std::to_string(*b.target) : "")
      << Attr("data-first", Hex(b.ports.first, 4)) << Attr("data-last", Hex(b.ports.last, 4))
      << Attr("data-opened", b.openedByBoot ? "this boot" : "before") << "><title>"
      << Escaped(b.label) << "</title></rect>\n";
  }
  if (!map.marks.empty())
    s << Text(4, map.marks.front().y + 4, "flagged accesses (nothing answered)");
  for (const MapMark& m : map.marks) {
    s << "<circle class=\"flag\"" << Attr("cx", m.x) << Attr("cy", m.y) << Attr("r", m.radius)
      << Attr("fill", m.colour) << Attr("data-port", Hex(m.port, 4)) << "><title>"
      << Escaped("flagged " + m.access) << "</title></circle>\n";
  }
  s << "</svg>\n";
  return s.str();
}

std::string TimelineSvg(const Report& r) {
  std::ostringstream s;
  s << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\"" << Attr("width", kTimelineWidth)
    << Attr("height", kTimelineHeight) << " font-family=\"monospace\" font-size=\"12\">\n";
  const size_t entries = r.trace->size();
  if (entries == 0) return s.str() + Text(kTimelineLeft, kTimelineBarY, "no accesses") + "</svg>\n";
  const auto column = [&](size_t index) {
    return kTimelineLeft + static_cast<int>(index * (kTimelineRight - kTimelineLeft) / entries);
  };
  for (const TracePhase& p : r.phases) {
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
      s << "<rect class=\"flag\"" << Attr("x", column(i)) << Attr("y", kTimelineBarY - 6)
        << " width=\"2\"" << Attr("height", kTimelineBarHeight + 12) << Attr("fill", kFlagColour)
        << "/>\n";
    }
  }
  int legendX = kTimelineLeft;
  for (int p = 0; p < 3; ++p) {
    s << "<rect" << Attr("x", legendX) << " y=\"6\" width=\"12\" height=\"12\""
      << Attr("fill", kPhaseColour[p]) << "/>\n";
    s << Text(legendX + 16, 16, PhaseName(static_cast<Phase>(p)));
    legendX += 130;
  }
  s << Text(kTimelineLeft, kTimelineBarY + kTimelineBarHeight + 20,
            std::to_string(entries) + " trace entries, in order; red: flagged");
  return s.str() + "</svg>\n";
}

// A table from the rows of a JSON array of flat objects, one column per key.
std::string TableOf(const ojson& rows) {
  if (rows.empty()) return "<p>none</p>\n";
  std::ostringstream s;
  s << "<table><tr>";
  for (const auto& [key, value] : rows.front().items()) s << "<th>" << Escaped(key) << "</th>";
  s << "</tr>\n";
  for (const ojson& row : rows) {
    s << "<tr>";
    for (const auto& [key, value] : row.items()) {
      s << "<td>" << Escaped(value.is_string() ? value.get<std::string>() : value.dump())
        << "</td>";
    }
    s << "</tr>\n";
  }
  return s.str() + "</table>\n";
}

constexpr const char* kStyle =
    "body{margin:0;font-family:sans-serif;font-size:14px;color:#111;background:#FFF}"
    "#verdict{box-sizing:border-box;height:56px;overflow:hidden;padding:8px 12px;"
    "background:#F0F0F0;border-bottom:1px solid #CCC}"
    "#verdict b{font-size:16px}#map{position:relative}#map svg{position:absolute;left:0;top:0}"
    "section{padding:4px 12px}h2{font-size:16px;margin:12px 0 4px}"
    "table{border-collapse:collapse;font-family:monospace;font-size:12px}"
    "td,th{border:1px solid #CCC;padding:2px 6px;text-align:left}"
    ".swatch{display:inline-block;width:12px;height:12px;margin:0 4px 0 "
    "12px;vertical-align:middle}";

std::string Swatch(const std::string& colour, const std::string& what) {
  return "<span class=\"swatch\" style=\"background:" + colour + "\"></span>" + Escaped(what);
}

std::string Legend() {
  std::string s = "<p>Bands by target and bridge:";
  for (const char* bridge : {"primary", "second"}) {
    s += std::string(" ") + bridge + " bridge";
    for (unsigned t = 0; t < hw::lpc::kTargets; ++t)
      s += Swatch(TargetColour(bridge, t), "target " + std::to_string(t));
    s += ";";
  }
  return s + " pale with a dashed edge: open before this boot;" +
         Swatch(kDeviceColour, "the devices;") + Swatch(kFlagColour, "a flagged access") +
         ".</p>\n";
}

}  // namespace

std::string ReportHtml(const Report& r) {
  const PortMap map = LayOutPortMap(r);
  ojson json = JsonOf(r, true);
  json["map"] = PortMapJson(map);

  std::ostringstream s;
  s << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>"
    << Escaped("boardsim: " +
               (r.info.board.empty() ? std::string("built-in default board") : r.info.board))
    << "</title>\n<style>" << kStyle << "</style></head>\n<body>\n";
  s << "<div id=\"verdict\"><b>" << Escaped(r.verdict.text) << "</b><br>"
    << Escaped((r.info.board.empty() ? std::string("built-in default board")
                                     : "board " + r.info.board) +
               ", " + (r.info.emulated ? "emulated image " + r.info.image : "host build"))
    << "</div>\n";
  s << "<div id=\"map\"" << Attr("style", "height:" + std::to_string(map.height) + "px") << ">\n"
    << MapSvg(map) << "</div>\n";
  const size_t flaggedPorts = map.marks.size();
  s << "<section>" << Legend() << "<p>Flagged accesses: " << flaggedPorts
    << " to ports (the red marks), " << r.flagged.size() - flaggedPorts
    << " to memory (not on the port map; listed below).</p>\n";
  s << "<h2>Registers before and after (" << r.changes.size() << " changed)</h2>\n"
    << TableOf(json["changes"]);
  ojson windows = ojson::array();
  for (const ojson& w : json["windows"]) {
    windows.push_back({{"bridge", w["bridge"]},
                       {"kind", w["kind"]},
                       {"window", w["name"]},
                       {"target", w["target"]},
                       {"first", w["ports"]["first"]},
                       {"last", w["ports"]["last"]},
                       {"opened", w["openedByBoot"].get<bool>() ? "by this boot" : "before"}});
  }
  s << "<h2>Decode windows after the boot</h2>\n" << TableOf(windows);
  s << "<h2>Trace timeline: decodes, Super I/O, callback</h2>\n" << TimelineSvg(r);
  s << TableOf(json["phases"]);
  s << "<h2>Flagged accesses</h2>\n" << TableOf(json["flagged"]);
  if (json["trackingHob"].is_null()) {
    s << "<h2>Tracking HOB</h2>\n<p>none</p>\n";
  } else {
    s << "<h2>Tracking HOB records</h2>\n" << TableOf(json["trackingHob"]["records"]);
    ojson legend = ojson::array();
    for (const auto& [column, meaning] : TrackingLegend())
      legend.push_back({{"column", column}, {"meaning", meaning}});
    s << TableOf(legend);
  }
  s << "<h2>Cost</h2>\n" << TableOf(ojson::array({json["cost"]}));
  s << "</section>\n<script type=\"application/json\" id=\"report\">" << ScriptSafe(json.dump())
    << "</script>\n</body></html>\n";
  return s.str();
}

}  // namespace cli
