// boardsim on hostile inputs: image files that are no images, boards that
// reach the emulator's own memory or describe no hardware, bounds of the
// host run, and output targets that are no regular file or one of the run's
// inputs. Each row ends with its exit code and one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "HostileImage.h"
#include "HostileRun.h"
#include "cli/Runner.h"

namespace fs = std::filesystem;

namespace hostile {
namespace {

Bytes RealImage() {
  std::ifstream in(cli::DefaultImagePath(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// boardsim run on a copy of the real image as `change` leaves it.
std::vector<std::string> RunChangedImage(const std::string& name, void (*change)(Bytes&)) {
  Bytes bytes = RealImage();
  change(bytes);
  return {"run", "--image", Write(Temp("hostile_" + name + ".te"), bytes)};
}

// boardsim run on a board whose MCHBAR register reads `value`.
std::vector<std::string> RunWithMchbar(const std::string& value, bool host) {
  std::vector<std::string> args = {
      "run", Board("mchbar_" + value, R"({"pch": {"mchbar": ")" + value + R"("}})")};
  if (host) args.push_back("--host");
  return args;
}

// Image files that are no image, boards that reach the firmware's memory,
// and bounds of the host run: the arguments, built when the row runs.
struct InputCase {
  const char* name;
  std::function<std::vector<std::string>()> args;
  int exitCode;
  std::string message;  // part of the one line; "" for a run that completes
};

const InputCase kInputs[] = {
    {"EmptyImage", [] { return RunChangedImage("empty", [](Bytes& b) { b.clear(); }); }, 2,
     "too short for a TE header"},
    {"TruncatedImage", [] { return RunChangedImage("truncated", [](Bytes& b) { b.resize(60); }); },
     2, "section headers run past the end of the file"},
    {"MalformedImage",
     [] { return RunChangedImage("malformed", [](Bytes& b) { b[0] = 'M', b[1] = 'Z'; }); }, 2,
     "not a TE image"},
    // The relocation directory's RVA (TE header offset 24) past the file:
    // refused as biop-imgtool refuses it.
    {"RelocationsOutsideTheFile",
     [] {
       return RunChangedImage("relocations_outside", [](Bytes& b) {
         b[24] = 0, b[25] = 0, b[26] = 1, b[27] = 0;  // RVA 0x10000
       });
     },
     2, "relocation directory at RVA 0x10000 is not inside the file-backed part of any section"},
    {"OversizedImage",
     [] { return RunChangedImage("oversized", [](Bytes& b) { b.resize(2 << 20); }); }, 2,
     "more than the 1048576 bytes of flash"},
    {"ImageIsADirectory",
     [] {
       return std::vector<std::string>{"run", "--image", fs::temp_directory_path().string()};
     },
     2, "is not a regular file"},
    {"ImageIsAFifo",
     [] {
       const std::string fifo = Temp("hostile_fifo.te");
       ::unlink(fifo.c_str());
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return std::vector<std::string>{"run", "--image", fifo};
     },
     2, "is not a regular file"},
    // A path that names nothing is an image to build; any other reason is said.
    {"ImageBehindALoopOfLinks",
     [] {
       const std::string a = Temp("hostile_loop_a"), b = Temp("hostile_loop_b");
       ::unlink(a.c_str());
       ::unlink(b.c_str());
       EXPECT_EQ(::symlink(a.c_str(), b.c_str()), 0);
       EXPECT_EQ(::symlink(b.c_str(), a.c_str()), 0);
       return std::vector<std::string>{"run", "--image", a + "/BoardIoPei.te"};
     },
     2, "cannot be reached: Too many levels of symbolic links"},
    {"ImageWithATrailingSlash",
     [] {
       return std::vector<std::string>{"run", "--image", cli::DefaultImagePath() + "/"};
     },
     2, "cannot be reached: Not a directory"},
    {"ImageNameTooLong",
     [] {
       return std::vector<std::string>{"run", "--image", std::string(300, 'x') + ".te"};
     },
     2, "cannot be reached: File name too long"},
    // The emulator's stack and PEI core memory are where no board may reach.
    {"MchbarOverTheStackEmulated", [] { return RunWithMchbar("0xFEF00001", false); }, 2,
     "pch.mchbar: value 0xFEF00001 puts the 0x8000-byte MCHBAR block over 0xFEF00000"},
    {"MchbarOverTheStackHost", [] { return RunWithMchbar("0xFEF00001", true); }, 2,
     "pch.mchbar: value 0xFEF00001 puts"},
    {"MchbarOverTheArenaHost", [] { return RunWithMchbar("0xFF000001", true); }, 2,
     "pch.mchbar: value 0xFF000001 puts"},
    // Bits 14:1 of the register are reserved: a base off the 32 KiB grid is
    // no hardware, and would split the module's dword mirror stores.
    {"MchbarUnalignedEmulated", [] { return RunWithMchbar("0xFED10003", false); }, 2,
     "pch.mchbar: value 0xFED10003 sets reserved bits 14:1"},
    {"MchbarUnalignedDisabledHost", [] { return RunWithMchbar("0xFED10002", true); }, 2,
     "pch.mchbar: value 0xFED10002 sets reserved bits 14:1"},
    {"MchbarLowUnalignedHost", [] { return RunWithMchbar("0x00000003", true); }, 2,
     "pch.mchbar: value 0x3 sets reserved bits 14:1"},
    {"MchbarJustBelowEmulated", [] { return RunWithMchbar("0xFEEF8001", false); }, 0, ""},
    {"HostTraceBound",
     [] {
       return std::vector<std::string>{"run", "--host", "--bound", "trace=10"};
     },
     1, "boardsim: the host run failed: the trace passed its bound of 10 entries"},
    // Output targets: a page goes to a regular file only, and never over an input.
    {"PageToAFifo",
     [] {
       const std::string fifo = Temp("hostile_page_fifo");
       ::unlink(fifo.c_str());
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return std::vector<std::string>{"run", "--host", "--html", fifo};
     },
     2, "is a FIFO, not a regular file"},
    {"PageToADevice",
     [] {
       return std::vector<std::string>{"run", "--host", "--html", "/dev/null"};
     },
     2, "--html /dev/null: is a character device, not a regular file"},
    {"PageOverTheBoard",
     [] {
       const std::string board = Board("page_over_board", "{}");
       return std::vector<std::string>{"run", board, "--host", "--html", board};
     },
     2, "which the page would overwrite"},
    {"PageOverTheImage",
     [] {
       return std::vector<std::string>{"run", "--html", cli::DefaultImagePath()};
     },
     2, "names the run's input " + cli::DefaultImagePath()},
    // A q35 chipset has no MCHBAR, so no second bridge, whose bus lies there.
    {"Q35SecondBridge",
     [] {
       return std::vector<std::string>{
           "run",
           Board("q35_second_bridge", R"({"platform":"q35","pch":{"lpcDeviceId":"0xAE05"}})")};
     },
     2, "pch.lpcDeviceId: value 0xAE05 names a PCH with a second LPC/eSPI bridge"},
    // The host build has no instruction or access bound to lower.
    {"HostInstructionBound",
     [] {
       return std::vector<std::string>{"run", "--host", "--bound", "instructions=1"};
     },
     2, "--bound instructions bounds the emulated run; it has no use with --host"},
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(HostileInput, EndsWithItsExitCodeAndOneLine) {
  const InputCase& c = GetParam();
  const Output o = Boardsim(c.args());
  if (c.message.empty()) {
    EXPECT_EQ(o.code, c.exitCode) << o.err;
    EXPECT_EQ(o.err, "");
    return;
  }
  ExpectFailure(c.name, o, c.exitCode, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// From a deleted working folder, a run whose paths are all absolute runs.
TEST(HostileInput, DeletedWorkingFolderDoesNotMatter) {
  const fs::path before = fs::current_path();
  const fs::path gone = Temp("hostile_gone");
  fs::create_directories(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);
  const Output o =
      Boardsim({"run", "--image", fs::absolute(before / cli::DefaultImagePath()).string()});
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace hostile
