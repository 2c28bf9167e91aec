// The HTML report as a person sees it: for each example board, headless
// chromium renders the page boardsim writes. The page's JSON must be the
// --json --trace report (plus the map's layout); the map's bands must be the
// windows that report lists, with their ports and targets, and the devices;
// its marks the flagged port accesses. The browser's DOM must hold each band
// with its label, and the screenshot must show each band's colour where the
// layout puts it (and the background just outside it), and each mark's.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr int kWindowWidth = 1280, kWindowHeight = 1600;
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

std::string Chromium(const fs::path& profile) {
  std::string c =
      "timeout 90 chromium --headless --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--hide-scrollbars --force-device-scale-factor=1 --force-color-profile=srgb "
      "--window-size=" +
      std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight) +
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

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

std::vector<std::string> ExampleBoards() {
  std::vector<std::string> boards;
  for (const auto& e : fs::directory_iterator(BIOP_BOARDS_DIR))
    if (e.path().extension() == ".json") boards.push_back(e.path().stem().string());
  std::sort(boards.begin(), boards.end());
  return boards;
}

class Page : public testing::TestWithParam<std::string> {};

TEST_P(Page, BandsAndMarksAreWhereTheReportSays) {
  ASSERT_EQ(Shell("command -v chromium >/dev/null"), 0)
      << "chromium is missing: scripts/install-deps.sh installs it";
  const fs::path board = fs::path(BIOP_BOARDS_DIR) / (GetParam() + ".json");
  const fs::path dir =
      fs::temp_directory_path() / ("biop-page-" + GetParam() + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profile-dom");
  fs::create_directories(dir / "profile-shot");
  const fs::path page = dir / "page.html", report = dir / "report.json", dom = dir / "dom.html",
                 shot = dir / "shot.png";
  const std::string boardsim = Quoted(BIOP_BOARDSIM) + " run " + Quoted(board.string());
  ASSERT_EQ(Shell(boardsim + " --json --trace >" + Quoted(report.string())), 0);
  ASSERT_EQ(Shell(boardsim + " --html " + Quoted(page.string()) + " >/dev/null"), 0);

  // The page carries the report, and its map lists the report's windows.
  ojson json = PageJson(ReadFile(page));
  ASSERT_TRUE(json.is_object()) << "no report JSON in the page";
  const ojson map = json["map"];
  json.erase("map");
  EXPECT_EQ(json, ojson::parse(ReadFile(report)));
  ojson expected = ojson::array();
  for (const ojson& w : json["windows"]) {
    expected.push_back({w["kind"], w["bridge"], w["name"], w["target"], w["ports"]["first"],
                        w["ports"]["last"], w["openedByBoot"]});
  }
  expected.push_back({"device", "", "Super I/O", nullptr, "0x006E", "0x006F", false});
  expected.push_back({"device", "", "board controller", nullptr, "0xE300", "0xE3FF", false});
  ojson drawn = ojson::array();
  for (const ojson& b : map["bands"]) {
    drawn.push_back(
        {b["kind"], b["bridge"], b["name"], b["target"], b["first"], b["last"], b["openedByBoot"]});
  }
  EXPECT_EQ(drawn, expected);
  ojson flaggedPorts = ojson::array(), marked = ojson::array();
  for (const ojson& f : json["flagged"])
    if (f["space"] == "io") flaggedPorts.push_back(f["address"]);
  for (const ojson& m : map["marks"]) marked.push_back(m["port"]);
  EXPECT_EQ(marked, flaggedPorts);

  // What the browser built: every band and mark an element, every label text.
  const std::string browser = "cd " + Quoted(dir.string()) + " && ";
  ASSERT_EQ(Shell(browser + Chromium(dir / "profile-dom") + " --dump-dom " +
                  Quoted("file://" + page.string()) + " >" + Quoted(dom.string()) + " 2>/dev/null"),
            0);
  const std::string domText = ReadFile(dom);
  for (const ojson& b : map["bands"]) {
    const std::string first = b["first"], last = b["last"];
    EXPECT_NE(domText.find("data-first=\"" + first + "\" data-last=\"" + last + "\""),
              std::string::npos)
        << first << ".." << last;
    EXPECT_NE(domText.find(">" + Escaped(b["label"].get<std::string>()) + "</text>"),
              std::string::npos)
        << b["label"];
  }
  for (const ojson& m : map["marks"]) {
    EXPECT_NE(domText.find("data-port=\"" + m["port"].get<std::string>() + "\""),
              std::string::npos);
  }

  // What a person sees: the band colours where the layout says, white beside them.
  ASSERT_EQ(
      Shell(browser + Chromium(dir / "profile-shot") + " --screenshot=" + Quoted(shot.string()) +
            " " + Quoted("file://" + page.string()) + " >/dev/null 2>&1"),
      0);
  const Image image = ReadPng(shot);
  ASSERT_EQ(image.width, static_cast<unsigned>(kWindowWidth)) << "no screenshot";
  const int ox = map["originX"], oy = map["originY"];
  const int axisStart = map["axis"][0]["x"];
  for (const ojson& b : map["bands"]) {
    const int x = b["x"], y = b["y"], w = b["width"], h = b["height"];
    const int midY = oy + y + h / 2;
    EXPECT_EQ(image.At(ox + x + w / 2, midY), b["colour"]) << b["label"];
    EXPECT_EQ(image.At(ox + x + 1, midY), b["colour"]) << b["label"];
    EXPECT_EQ(image.At(ox + x + w - 2, midY), b["colour"]) << b["label"];
    if (x - 3 >= axisStart) {
      EXPECT_EQ(image.At(ox + x - 3, midY), kBackground) << b["label"];
    }
    EXPECT_EQ(image.At(ox + x + w + 2, midY), kBackground) << b["label"];
  }
  for (const ojson& m : map["marks"])
    EXPECT_EQ(image.At(ox + m["x"].get<int>(), oy + m["y"].get<int>()), m["colour"]) << m["port"];
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(ExampleBoards, Page, testing::ValuesIn(ExampleBoards()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
