// The HTML report as a person sees it: for each example board, headless
// chromium renders the page boardsim writes, 1,400 and 400 pixels wide. The
// port scale is read off the page as a person reads it: the axis labels (the
// first and last port of each stretch) and, in the screenshot, the axis
// lines' pixels. From that scale alone, each window and device of the
// --json --trace report must show its colour where its ports lie (and not
// just outside), and each flagged port access its mark. The tables must say
// what that report says, and the timeline's ticks must be its flagged trace
// entries. Each of six wrong pages, planted from the real one, must fail.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr int kWindowHeight = 1600;
constexpr const char* kBackground = "#FFFFFF";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its exit status.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Chromium(const fs::path& profile, int width) {
  std::string c =
      "timeout 90 chromium --headless --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--hide-scrollbars --force-device-scale-factor=1 --force-color-profile=srgb "
      "--window-size=" +
      std::to_string(width) + "," + std::to_string(kWindowHeight) +
      " --user-data-dir=" + Quoted(profile.string());
  if (geteuid() == 0) c += " --no-sandbox";  // chromium refuses to run as root otherwise
  return c;
}

struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::string At(int x, int y) const {
    if (x < 0 || y < 0 || static_cast<unsigned>(x) >= width || static_cast<unsigned>(y) >= height)
      return "outside";
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", p[0], p[1], p[2]);
    return text;
  }
};

Image ReadPng(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
  png.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = png.width;
  out.height = png.height;
  return out;
}

// The JSON of the page's <script type="application/json" id="report">.
ojson PageJson(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"report\">";
  const size_t from = page.find(open);
  if (from == std::string::npos) return nullptr;
  const size_t start = from + open.size();
  const size_t end = page.find("</script>", start);
  return ojson::parse(page.substr(start, end - start), nullptr, false);
}

std::vector<std::string> ExampleBoards() {
  std::vector<std::string> boards;
  for (const auto& e : fs::directory_iterator(BIOP_BOARDS_DIR))
    if (e.path().extension() == ".json") boards.push_back(e.path().stem().string());
  std::sort(boards.begin(), boards.end());
  return boards;
}

uint32_t PortOf(const std::string& hex) { return std::stoul(hex, nullptr, 16); }

std::string Unescaped(std::string s) {
  const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, std::strlen(from), to);
  }
  return s;
}

// Every match of `pattern` in `text`, its first group.
std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The rows of the table with `id` in the DOM, each as its cells' text.
std::vector<std::vector<std::string>> TableRows(const std::string& dom, const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  const size_t from = dom.find("<table id=\"" + id + "\"");
  if (from == std::string::npos) return rows;
  const std::string table = dom.substr(from, dom.find("</table>", from) - from);
  for (const std::string& row : All(table, "<tr>([\\s\\S]*?)</tr>")) {
    std::vector<std::string> cells;
    for (const std::string& c : All(row, "<td>([\\s\\S]*?)</td>")) cells.push_back(Unescaped(c));
    if (!cells.empty()) rows.push_back(cells);
  }
  return rows;
}

std::string Cell(const ojson& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A stretch of the axis: its ports as its labels say, its pixels as drawn.
struct Stretch {
  uint32_t first, last;
  int left, right;                      // first and last pixel column of its line
  double Column(uint32_t port) const {  // where `port` starts
    return left + (static_cast<double>(port) - first) * (right - left + 1) / (last - first + 1);
  }
};

bool Dark(const std::string& colour) {
  unsigned r, g, b;
  return std::sscanf(colour.c_str(), "#%02X%02X%02X", &r, &g, &b) == 3 && r < 0x50 && g < 0x50 &&
         b < 0x50;
}

// What is wrong with the page, as it renders: the DOM and the screenshot
// against the report; empty when nothing is.
std::vector<std::string> Problems(const ojson& report, const std::string& dom, const Image& shot) {
  std::vector<std::string> out;
  if (shot.width == 0) return {"no screenshot"};
  // The axis as a person reads it: the labels, first and last port of each stretch.
  const std::vector<std::string> labels = All(dom, "<text[^>]*class=\"tick\"[^>]*>([^<]*)</text>");
  if (labels.empty() || labels.size() % 2) return {"axis labels: " + std::to_string(labels.size())};
  const size_t stretches = labels.size() / 2;
  // ... and the axis lines where they are drawn: the first row with that many
  // long dark runs spanning a quarter of the width.
  std::vector<Stretch> axis;
  int axisRow = -1;
  for (unsigned y = 0; y < shot.height && axisRow < 0; ++y) {
    std::vector<std::pair<int, int>> runs;
    int start = -1, total = 0;
    for (int x = 0; x <= static_cast<int>(shot.width); ++x) {
      const bool dark = x < static_cast<int>(shot.width) && Dark(shot.At(x, y));
      if (dark && start < 0) start = x;
      if (!dark && start >= 0) {
        if (x - start >= 6) runs.push_back({start, x - 1}), total += x - start;
        start = -1;
      }
    }
    if (runs.size() == stretches && total * 4 >= static_cast<int>(shot.width)) {
      axisRow = static_cast<int>(y);
      for (size_t i = 0; i < stretches; ++i) {
        axis.push_back(
            {PortOf(labels[2 * i]), PortOf(labels[2 * i + 1]), runs[i].first, runs[i].second});
      }
    }
  }
  if (axisRow < 0) return {"no axis of " + std::to_string(stretches) + " stretches drawn"};
  // The map's rows: from the axis to the bottom of its viewBox, scaled as drawn.
  std::smatch box;
  const std::regex viewBox("id=\"portmap\"[^>]*viewBox=\"0 0 (\\d+) (\\d+)\"");
  const std::regex axisY("class=\"axis\"[^>]*y1=\"(\\d+)\"");
  std::smatch ay;
  if (!std::regex_search(dom, box, viewBox) || !std::regex_search(dom, ay, axisY))
    return {"no map viewBox"};
  const double scale = std::min(1.0, static_cast<double>(shot.width) / std::stoi(box[1].str()));
  const int bottom =
      axisRow + static_cast<int>((std::stoi(box[2].str()) - std::stoi(ay[1].str())) * scale);

  // Each window and device where its ports lie: its fill at the middle, at
  // both ends, and not just outside them, in one lane.
  const auto colourOf = [&](const std::string& first, const std::string& last,
                            const std::string& kind) {
    const std::regex rect("<rect class=\"band\"[^>]*fill=\"(#[0-9A-F]{6})\"[^>]*data-kind=\"" +
                          kind + "\"[^>]*data-first=\"" + first + "\" data-last=\"" + last + "\"");
    std::smatch m;
    return std::regex_search(dom, m, rect) ? m[1].str() : std::string();
  };
  const auto stretchOf = [&](uint32_t port) -> const Stretch* {
    for (const Stretch& s : axis)
      if (port >= s.first && port <= s.last) return &s;
    return nullptr;
  };
  const auto expectBand = [&](const std::string& what, uint32_t first, uint32_t last,
                              const std::string& colour) {
    const Stretch* a = stretchOf(first);
    const Stretch* b = stretchOf(last);
    if (!a || !b) return out.push_back(what + ": its ports are on no stretch of the axis");
    const double left = a->Column(first), right = b->Column(last + 1) - 1;
    const int mid = static_cast<int>((left + right) / 2);
    int lane = -1;
    for (int y = axisRow + 5; y < bottom && lane < 0; ++y)
      if (shot.At(mid, y) == colour) lane = y;
    // The middle of the band's height, clear of an edge's stroke.
    int laneEnd = lane;
    while (lane >= 0 && laneEnd + 1 < bottom && shot.At(mid, laneEnd + 1) == colour) ++laneEnd;
    if (lane >= 0) lane = (lane + laneEnd) / 2;
    if (lane < 0)
      return out.push_back(what + ": no " + colour + " at column " + std::to_string(mid));
    if (right - left < 8) return;
    const int l = static_cast<int>(std::ceil(left)), r = static_cast<int>(right);
    if (shot.At(l + 2, lane) != colour || shot.At(r - 2, lane) != colour)
      out.push_back(what + ": does not reach its first or last port");
    if (shot.At(l - 3, lane) == colour || shot.At(r + 3, lane) == colour)
      out.push_back(what + ": reaches past its first or last port");
  };
  for (const ojson& w : report["windows"]) {
    const std::string first = w["ports"]["first"], last = w["ports"]["last"];
    expectBand(w["name"].get<std::string>() + " " + first, PortOf(first), PortOf(last),
               colourOf(first, last, w["kind"]));
  }
  for (const ojson& d : report["devices"]) {
    const std::string first = d["ports"]["first"], last = d["ports"]["last"];
    expectBand(d["device"].get<std::string>(), PortOf(first), PortOf(last),
               colourOf(first, last, "device"));
  }
  for (const ojson& f : report["flagged"]) {
    if (f["space"] != "io") continue;
    const uint32_t port = PortOf(f["address"]);
    const Stretch* a = stretchOf(port);
    if (!a) {
      out.push_back("flagged " + f["address"].get<std::string>() + ": on no stretch");
      continue;
    }
    const int mid = static_cast<int>((a->Column(port) + a->Column(port + 1)) / 2);
    bool marked = false;
    for (int y = axisRow + 5; y < bottom && !marked; ++y) marked = shot.At(mid, y) == "#D62728";
    if (!marked) out.push_back("flagged " + f["address"].get<std::string>() + ": no mark");
  }

  // The tables say what the report says.
  const auto expectTable = [&](const std::string& id,
                               const std::vector<std::vector<std::string>>& rows) {
    if (TableRows(dom, id) != rows) out.push_back("table " + id + " differs from the report");
  };
  std::vector<std::vector<std::string>> windows, changes, flagged;
  for (const ojson& w : report["windows"]) {
    windows.push_back({w["bridge"], w["kind"], w["name"], Cell(w["target"]),
                       w["register"].get<std::string>() + " " + w["offset"].get<std::string>(),
                       w["ports"]["first"], w["ports"]["last"],
                       w["openedByBoot"].get<bool>() ? "by this boot" : "before"});
  }
  for (const ojson& c : report["changes"])
    changes.push_back({c["device"], c["register"], c["at"], c["before"], c["after"]});
  for (const ojson& f : report["flagged"]) {
    flagged.push_back({f["space"], f["op"], Cell(f["width"]), f["address"], f["value"],
                       Cell(f["count"]), f["device"], Cell(f["flag"])});
  }
  expectTable("windows", windows);
  expectTable("changes", changes);
  expectTable("flagged", flagged);

  // The timeline's ticks are the flagged entries of the trace.
  std::vector<std::string> ticks = All(dom, "<rect class=\"flag\"[^>]*data-entry=\"(\\d+)\""),
                           entries;
  for (size_t i = 0; i < report["trace"].size(); ++i)
    if (report["trace"][i]["flagged"].get<bool>()) entries.push_back(std::to_string(i));
  if (ticks != entries) {
    out.push_back("timeline: " + std::to_string(ticks.size()) + " ticks for " +
                  std::to_string(entries.size()) + " flagged entries");
  }
  return out;
}

struct Rendered {
  std::string dom;
  Image shot;
};

Rendered Render(const fs::path& dir, const std::string& html, const std::string& name, int width) {
  const fs::path page = dir / (name + ".html"), dom = dir / (name + ".dom"),
                 shot = dir / (name + ".png");
  std::ofstream(page, std::ios::binary) << html;
  fs::create_directories(dir / ("profile-" + name));
  const std::string browser =
      "cd " + Quoted(dir.string()) + " && " + Chromium(dir / ("profile-" + name), width);
  Shell(browser + " --dump-dom " + Quoted("file://" + page.string()) + " >" + Quoted(dom.string()) +
        " 2>/dev/null");
  Shell(browser + " --screenshot=" + Quoted(shot.string()) + " " +
        Quoted("file://" + page.string()) + " >/dev/null 2>&1");
  return {ReadFile(dom), ReadPng(shot)};
}

struct Written {
  fs::path dir;
  std::string page;
  ojson report;
};

Written Write(const std::string& board) {
  const fs::path dir =
      fs::temp_directory_path() / ("biop-page-" + board + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = fs::path(BIOP_BOARDS_DIR) / (board + ".json");
  const std::string boardsim = Quoted(BIOP_BOARDSIM) + " run " + Quoted(file.string());
  const fs::path page = dir / "page.html", report = dir / "report.json";
  EXPECT_EQ(Shell(boardsim + " --json --trace >" + Quoted(report.string())), 0);
  EXPECT_EQ(Shell(boardsim + " --html " + Quoted(page.string()) + " >/dev/null"), 0);
  return {dir, ReadFile(page), ojson::parse(ReadFile(report), nullptr, false)};
}

class Page : public testing::TestWithParam<std::string> {};

TEST_P(Page, ShowsTheReportAtEachWidth) {
  ASSERT_EQ(Shell("command -v chromium >/dev/null"), 0)
      << "chromium is missing: scripts/install-deps.sh installs it";
  const Written w = Write(GetParam());
  ASSERT_TRUE(w.report.is_object());
  // The page carries the report it shows.
  ojson json = PageJson(w.page);
  ASSERT_TRUE(json.is_object()) << "no report JSON in the page";
  json.erase("map");
  EXPECT_EQ(json, w.report);
  for (int width : {1400, 400}) {
    SCOPED_TRACE(width);
    const Rendered r = Render(w.dir, w.page, "real-" + std::to_string(width), width);
    ASSERT_EQ(r.shot.width, static_cast<unsigned>(width)) << "no screenshot";
    EXPECT_EQ(Problems(w.report, r.dom, r.shot), std::vector<std::string>{});
    EXPECT_NE(r.dom.find("<h1>"), std::string::npos);
  }
  if (!HasFailure()) fs::remove_all(w.dir);
}

INSTANTIATE_TEST_SUITE_P(ExampleBoards, Page, testing::ValuesIn(ExampleBoards()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The first match of `pattern` in `page` replaced by `with` ($1.. its groups);
// the page unchanged when nothing matches (the case then fails as unplanted).
std::string Planted(const std::string& page, const std::string& pattern, const std::string& with) {
  return std::regex_replace(page, std::regex(pattern), with,
                            std::regex_constants::format_first_only);
}

// Each wrong page is caught: the real page passes, each planted one fails.
TEST(Page, EachPlantedFaultFails) {
  ASSERT_EQ(Shell("command -v chromium >/dev/null"), 0);
  const Written plain = Write("default"), flagged = Write("hob-fails");
  ASSERT_TRUE(plain.report.is_object() && flagged.report.is_object());
  // Where the page draws 0x60 and 0xE300, in the map's units: to move bands by.
  const ojson map = PageJson(plain.page)["map"];
  int x60 = -1;
  for (const ojson& a : map["axis"])
    if (a["first"] == "0x0060") x60 = a["x"];
  ASSERT_GE(x60, 0) << map["axis"].dump();
  const struct {
    const char* what;
    const Written& from;
    std::string page;
  } kPlanted[] = {
      {"the 0x68 band drawn at 0x60..0x67", plain,
       Planted(plain.page, "(<rect class=\"band\" x=\")\\d+(\"[^>]*data-first=\"0x0068\")",
               "$01" + std::to_string(x60) + "$02")},
      {"the 0xE300 band moved 150 px", plain,
       [&] {
         for (const ojson& b : map["bands"]) {
           if (b["first"] == "0xE300" && b["kind"] == "generic") {
             const std::string x = std::to_string(b["x"].get<int>());
             return Planted(
                 plain.page, "<rect class=\"band\" x=\"" + x + "\"([^>]*data-kind=\"generic\")",
                 "<rect class=\"band\" x=\"" + std::to_string(b["x"].get<int>() - 150) + "\"$01");
           }
         }
         return plain.page;
       }()},
      {"a wrong axis label", plain,
       Planted(plain.page, "(class=\"tick\"[^>]*>)0xE3FF<", "$010xE4FF<")},
      {"a wrong cell in the windows table", plain,
       Planted(plain.page, "(<table id=\"windows\">[\\s\\S]*?<td>)0x02FF<", "$010x02FE<")},
      {"a wrong cell in the changes table", plain,
       Planted(plain.page, "(<table id=\"changes\">[\\s\\S]*?<td>)0x001C02E1<", "$010x001C02E9<")},
      {"a row dropped from the flagged table", flagged,
       Planted(flagged.page, "(<table id=\"flagged\"><tr>[\\s\\S]*?</tr>\\n)<tr>[\\s\\S]*?</tr>\\n",
               "$1")},
      {"the timeline's ticks removed", flagged,
       std::regex_replace(flagged.page, std::regex("<rect class=\"flag\"[^>]*>.*?</rect>\\n"), "")},
  };
  for (const auto& p : kPlanted) {
    SCOPED_TRACE(p.what);
    ASSERT_NE(p.page, p.from.page) << "nothing planted";
    const Rendered r = Render(p.from.dir, p.page, "planted", 1400);
    const std::vector<std::string> found = Problems(p.from.report, r.dom, r.shot);
    EXPECT_NE(found, std::vector<std::string>{});
  }
  if (!HasFailure()) {
    fs::remove_all(plain.dir);
    fs::remove_all(flagged.dir);
  }
}

}  // namespace
