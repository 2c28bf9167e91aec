// boardsim end to end, in-process: the command line, every example board on
// the host build, and the emulated image agreeing with the host build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/BoardFile.h"
#include "cli/Cli.h"
#include "cli/Runner.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Whatever one run leaves behind. The two streams stay separate so that a test can require one of
// them to be empty while it searches the other.
struct Output {
  int code;
  std::string out, err;
};

// The arguments begin at the command, with no program name in front. Everything runs inside the
// test process, so the code is BoardsimMain's return value rather than a process status.
Output Boardsim(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = cli::BoardsimMain(args, out, err);
  return {code, out.str(), err.str()};
}

// Directory iteration has no specified order, so the paths are sorted to make every run visit the
// boards in the same sequence. Subdirectories are not entered.
std::vector<std::string> ExampleBoards() {
  std::vector<std::string> boards;
  for (const auto& e : fs::directory_iterator(BIOP_BOARDS_DIR))
    if (e.path().extension() == ".json") boards.push_back(e.path().string());
  std::sort(boards.begin(), boards.end());
  return boards;
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. A failed run
// therefore comes back as JSON null, which callers must test before they index into the report.
json RunJson(const std::string& board, bool host) {
  std::vector<std::string> args = {"run", board, "--json", "--trace"};
  if (host) args.push_back("--host");
  Output o = Boardsim(args);
  EXPECT_EQ(o.code, 0) << board << ": " << o.err;
  EXPECT_EQ(o.err, "");
  if (o.code != 0) return nullptr;
  return json::parse(o.out);
}

TEST(Cli, HelpAndUsageErrors) {
  Output help = Boardsim({"--help"});
  EXPECT_EQ(help.code, 0);
  // The synopsis is matched word for word, so a new option placed in this line of the help has to
  // be added here too.
  EXPECT_NE(help.out.find("boardsim run [BOARD.json] [--host] [--image PATH] [--json] [--trace]"),
            std::string::npos);
  // Each reason is a fragment searched for in the error text, so the wording around it may change
  // freely.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } kUsage[] = {
      {{}, "no command"},
      {{"walk"}, "unknown command 'walk'"},
      {{"run", "--bogus"}, "unknown option '--bogus'"},
      {{"run", "a.json", "b.json"}, "more than one board file"},
      {{"run", "--image"}, "--image needs a PATH"},
      {{"run", "--host", "--image", "x.te"}, "no use with --host"},
      {{"run", "--bound", "trace="}, "--bound trace: '' is not a count"},
      {{"run", "--bound", "stack=1"}, "--bound takes NAME=N"},
      {{"run", "--html"}, "--html needs a FILE"},
      {{"run", "--html", ""}, "--html needs a FILE"},
      {{"run", "--host", "--bound", "accesses=9"}, "--bound accesses bounds the emulated"}};
  for (const auto& u : kUsage) {
    Output o = Boardsim(u.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(u.reason), std::string::npos) << o.err;
    // One line, the help's pointer on it.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // The searched text includes the newline. As the output holds exactly one, a match also proves
    // that the pointer ends the message.
    EXPECT_NE(o.err.find("(see 'boardsim --help')\n"), std::string::npos) << o.err;
  }
}

TEST(Cli, APageThatCannotBeWrittenIsExitOneNamingIt) {
  // The parent directory does not exist, so creating the page fails without any change to
  // permissions.
  const std::string page = (fs::temp_directory_path() / "no-such-dir" / "page.html").string();
  Output o = Boardsim({"run", "--host", "--html", page});
  // A run whose output cannot be written gives 1, whereas usage errors and a missing image give 2.
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("--html " + page + ": the page could not be written"), std::string::npos)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// A file name may hold a new line or an escape: the report's heading shows
// them escaped, on its one line.
TEST(Cli, TheBoardPathInTheReportStaysOneLine) {
  const std::string board = (fs::temp_directory_path() / "new\nline\x1B[2J.json").string();
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the run opens the board.
  std::ofstream(board) << "{}";
  Output o = Boardsim({"run", board, "--host"});
  // Removed before the first assertion, since a failing ASSERT leaves the test at once and would
  // leave the file behind.
  fs::remove(board);
  ASSERT_EQ(o.code, 0) << o.err;
  const size_t at = o.out.find("\nboardsim: ");  // the heading, after the verdict
  ASSERT_NE(at, std::string::npos) << o.out;
  // Cuts out the text between two newlines: with one at 10 and the next at 40, it takes 29
  // characters from 11. A raw newline in the path would end the heading early and the search below
  // would fail.
  const std::string heading = o.out.substr(at + 1, o.out.find('\n', at + 1) - at - 1);
  EXPECT_NE(heading.find("new\\x0Aline\\x1B[2J.json, host build"), std::string::npos) << heading;
}

TEST(Cli, MissingImageNamesItsPathAndTheBuildCommand) {
  const std::string image = (fs::temp_directory_path() / "no-such-dir" / "BoardIoPei.te").string();
  Output o = Boardsim({"run", "--image", image});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find(image), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("--target image"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// What each example board shows about itself on the host build.
struct BoardExpectation {
  const char* callbackStatusName;  // nullptr: the callback never ran
  bool secondBridge;
  const char* entryStatusName = "EFI_SUCCESS";  // else the module stopped before its windows
};
// Keyed by file name without directory. A row that omits the third value keeps EFI_SUCCESS as its
// entry status. The two statuses are independent: hob-fails.json stops at entry, yet its callback
// must still succeed.
const std::map<std::string, BoardExpectation> kExpected = {
    {"default.json", {"EFI_SUCCESS", false}},
    {"second-bridge.json", {"EFI_SUCCESS", true}},
    {"variable-ppi-before-entry.json", {"EFI_SUCCESS", false}},
    {"missing-variables.json", {"EFI_NOT_FOUND", false}},
    {"qemu-q35.json", {"EFI_SUCCESS", false}},
    {"hob-fails.json", {"EFI_SUCCESS", false, "EFI_UNSUPPORTED"}},
};

TEST(ExampleBoards, EachRunsOnTheHostBuild) {
  std::vector<std::string> boards = ExampleBoards();
  ASSERT_GE(boards.size(), kExpected.size());
  // The count above could be met by other files, so each named board is also looked for.
  for (const auto& [name, _] : kExpected)
    EXPECT_TRUE(fs::exists(fs::path(BIOP_BOARDS_DIR) / name)) << name;
  for (const auto& board : boards) {
    SCOPED_TRACE(board);
    json j = RunJson(board, true);
    ASSERT_FALSE(j.is_null());
    auto it = kExpected.find(fs::path(board).filename().string());
    // A board without a row is held only to a successful entry, so a new example can be added
    // before its expectations are written.
    const BoardExpectation e = it == kExpected.end() ? BoardExpectation{} : it->second;
    EXPECT_EQ(j["entry"]["statusName"], e.entryStatusName);
    if (it == kExpected.end()) continue;
    if (e.callbackStatusName) {
      EXPECT_EQ(j["callback"]["ran"], true);
      EXPECT_EQ(j["callback"]["statusName"], e.callbackStatusName);
    }
    // Indexing a non-const json object with a missing key yields null, so an absent second bridge
    // and a null one read the same.
    EXPECT_EQ(!j["secondaryLpc"].is_null(), e.secondBridge);
    if (e.secondBridge) {
      EXPECT_EQ(j["secondaryLpc"]["genericRanges"], j["lpc"]["genericRanges"]);
    }
    // Wrapped in std::string because comparing two char pointers would compare addresses, not
    // text.
    if (std::string(e.entryStatusName) != "EFI_SUCCESS") {
      EXPECT_EQ(j["verdict"]["windowsOpened"], 0);
      EXPECT_NE(j["flagged"].size(), 0u);
      // The checks below assume that entry finished, so a board that stopped early must not reach
      // them.
      continue;
    }
    // The Super I/O script leaves the first serial port active at 0x3F8.
    for (const auto& ldn : j["superIo"]["logicalDevices"]) {
      if (ldn["ldn"] == 1) {
        // Compares the whole object, so an extra or missing key fails as well as a wrong value.
        EXPECT_EQ(ldn, (json{{"ldn", 1}, {"active", true}, {"base", "0x03F8"}}));
      }
      if (ldn["ldn"] == 6) {
        EXPECT_EQ(ldn["active"], false);
      }
    }
    // 0x68..0x6F is open on target 0.
    bool open68 = false;
    // The range may sit in any slot. In 0x00040069 the low bit enables it, the rest of the low
    // half is base 0x0068, and the 4 above widens the four-port minimum to eight.
    for (const auto& g : j["lpc"]["genericRanges"])
      open68 |= g["target"] == 0 && g["value"] == "0x00040069";
    EXPECT_TRUE(open68);
  }
}

// A board file that names its platform and nothing else boots that
// platform's default board, in both modes, and every access reaches a
// device: the board follows its platform, and the build makes no access
// where its chipset has nothing. The --trace reports of both modes agree.
TEST(PlatformBoards, PlatformAloneRunsClean) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("boardsim-platform-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const std::string& platform : cli::BuiltPlatforms()) {
    SCOPED_TRACE(platform);
    const std::string board = (dir / (platform + ".json")).string();
    std::ofstream(board) << json{{"platform", platform}}.dump();
    // Host always comes first. Without the emulator there is a single report, and front and back
    // below are the same element.
    std::vector<bool> modes = {true};
    if (cli::EmulatorBuiltIn()) modes.push_back(false);
    std::vector<json> reports;
    for (bool host : modes) {
      json j = RunJson(board, host);
      ASSERT_FALSE(j.is_null());
      EXPECT_EQ(j["entry"]["statusName"], "EFI_SUCCESS");
      // Compared with an empty array rather than tested for emptiness, so a null or missing list
      // fails.
      EXPECT_EQ(j["flagged"], json::array()) << (host ? "host" : "emulated");
      // Cost is measured only in emulation, so it has to go before the reports can be compared.
      j.erase("cost");
      reports.push_back(j);
    }
    // The platform's host build and its image agree on its default board.
    EXPECT_EQ(reports.front(), reports.back());
  }
  fs::remove_all(dir);
}

TEST(ExampleBoards, DefaultBoardFileIsTheBuiltInBoard) {
  // Calls Boardsim directly because RunJson always passes a board path. Cost stays in the
  // comparison, as both runs use the host build.
  Output builtIn = Boardsim({"run", "--host", "--json", "--trace"});
  ASSERT_EQ(builtIn.code, 0) << builtIn.err;
  json fromFile = RunJson((fs::path(BIOP_BOARDS_DIR) / "default.json").string(), true);
  EXPECT_EQ(json::parse(builtIn.out), fromFile);
}

TEST(ExampleBoards, EmulatedImageAgreesWithHostBuildApartFromCost) {
  if (!cli::EmulatorBuiltIn()) GTEST_SKIP() << "boardsim was built without the emulator (emu/)";
  for (const auto& board : ExampleBoards()) {
    SCOPED_TRACE(board);
    json host = RunJson(board, true);
    json emulated = RunJson(board, false);
    ASSERT_FALSE(host.is_null());
    ASSERT_FALSE(emulated.is_null());
    // Cost is checked on each side before it is erased: null instructions on the host, integers
    // from the emulator. Everything else in the two reports must match exactly.
    EXPECT_TRUE(host["cost"]["instructions"].is_null());
    EXPECT_TRUE(emulated["cost"]["instructions"].is_number_integer());
    EXPECT_TRUE(emulated["cost"]["stackBytes"].is_number_integer());
    EXPECT_TRUE(emulated["cost"]["imageBytes"].is_number_integer());
    host.erase("cost");
    emulated.erase("cost");
    EXPECT_EQ(host, emulated) << "host:\n" << host.dump(1) << "\nemulated:\n" << emulated.dump(1);
  }
}

}  // namespace
