// boardsim and biop-imgtool as processes (setrlimit in the child), under a
// host limit or given an output or input that cannot serve: each ends with
// its exit code and one line, never by a signal, and a page already there
// stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "HostileImage.h"
#include "HostileRun.h"
#include "support/ChildProcess.h"

namespace hostile {
namespace {

// A 16 MiB board of a million variable bytes and more: one more than the
// table can name, refused after the reader holds the million.
std::string LargestSetBoard() {
  std::string text = R"({"variables": {"Setup": {"size": "0x100000", "set": {)";
  for (uint32_t i = 0; text.size() < (15u << 20); ++i) text += "\"" + std::to_string(i) + "\": 1, ";
  text += R"("0": 1}}}})";
  return Board("largest_set", text);
}

struct LimitCase {
  const char* name;
  std::function<std::vector<std::string>()> argv;
  int resource;
  rlim_t limit;
  int exitCode;
  std::string message;    // the one line starts with it, or holds it
  bool underAsan = true;  // false: the sanitizer's own memory exceeds the limit
};

const LimitCase kLimits[] = {
    {"PagePastTheFileSizeLimit",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", "--html",
                                       Temp("hostile_limit_page.html")};
     },
     RLIMIT_FSIZE, 4096, 1, "the page could not be written (File too large)"},
    {"ReportPastTheFileSizeLimit",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", "--trace"};
     },
     RLIMIT_FSIZE, 4096, 1, "boardsim: the report could not be written (the output failed)"},
    {"TePastTheFileSizeLimit",
     [] {
       return std::vector<std::string>{BIOP_IMGTOOL, "te", BIOP_IMAGE_EFI,
                                       Temp("hostile_limit.te")};
     },
     RLIMIT_FSIZE, 512, 1, "write failed: File too large"},
    {"BoardPastTheMemoryLimit",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", LargestSetBoard()};
     },
     RLIMIT_AS, 32u << 20, 2, "reading the board needs more memory than this process may take",
     false},
    // Eight times the board's size is room enough to read it to its verdict.
    {"BoardWithinEightTimesItsSize",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", LargestSetBoard()};
     },
     RLIMIT_AS, 8 * (16u << 20), 2,
     "variables.Setup.set.1048576: holds more than 1048576 members, more than the byte offsets it "
     "can name",
     false},
};

// biop-imgtool given an output or an input that cannot serve: no limit set.
std::string ImageFile(const char* name) {
  return (std::filesystem::path(BIOP_IMAGE_EFI).parent_path() / name).string();
}

const LimitCase kTools[] = {
    {"LinkBaseToAFullDevice",
     [] {
       return std::vector<std::string>{BIOP_IMGTOOL, "link-base", BIOP_IMAGE_EFI, "0xFFF00000",
                                       "/dev/full"};
     },
     RLIMIT_FSIZE, RLIM_INFINITY, 1,
     "biop-imgtool: /dev/full: write failed: No space left on device"},
    // The module's objects pass their check; then the stamp cannot be written.
    {"StampToAFullDevice",
     [] {
       std::vector<std::string> argv = {BIOP_IMGTOOL, "check-objects", "--stamp", "/dev/full"};
       for (const auto& f : std::filesystem::directory_iterator(ImageFile("obj")))
         if (f.path().extension() == ".obj") argv.push_back(f.path().string());
       EXPECT_GT(argv.size(), 4u);
       return argv;
     },
     RLIMIT_FSIZE, RLIM_INFINITY, 1,
     "biop-imgtool: /dev/full: write failed: No space left on device"},
    // A PEIM of 2 MiB cannot run in place from a volume 1 MiB below 4 GiB.
    {"VolumeAboveFourGiB",
     [] {
       std::ifstream in(ImageFile("BoardIoPei.te"), std::ios::binary);
       Bytes te((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
       te.resize(te.size() + (2u << 20), 0);
       const std::string big = Write(Temp("hostile_big.te"), te), ffs = Temp("hostile_big.ffs");
       const testsupport::ChildResult made = testsupport::RunChild({BIOP_IMGTOOL, "ffs", big, ffs});
       EXPECT_EQ(made.status, 0) << made.err;
       return std::vector<std::string>{BIOP_IMGTOOL,           "fv",     ffs,
                                       Temp("hostile_big.fv"), "--base", "0xFFF00000"};
     },
     RLIMIT_FSIZE, RLIM_INFINITY, 1, "above 4 GiB, where it cannot run in place"},
    {"InfoOnAFifo",
     [] {
       const std::string fifo = Temp("hostile_info_fifo");
       ::unlink(fifo.c_str());
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return std::vector<std::string>{BIOP_IMGTOOL, "info", fifo};
     },
     RLIMIT_FSIZE, RLIM_INFINITY, 1, "is a FIFO, not a regular file"},
    {"InfoOnAnEndlessDevice",
     [] {
       return std::vector<std::string>{BIOP_IMGTOOL, "info", "/dev/zero"};
     },
     RLIMIT_FSIZE, RLIM_INFINITY, 1,
     "biop-imgtool: /dev/zero: is a character device, not a regular file"},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class HostLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HostLimit, EndsWithItsExitCodeAndOneLine) {
  const LimitCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (!c.underAsan) GTEST_SKIP() << "the address sanitizer maps more than the limit";
#endif
  // A page already there stays as it was when the new one cannot be written.
  const std::string page = Temp("hostile_limit_page.html");
  Write(page, Bytes{'o', 'l', 'd'});
  const std::string out = Temp("hostile_limit.out");
  const testsupport::ChildResult r = testsupport::RunChild(c.argv(), [&] {
    const struct rlimit l = {c.limit, c.limit};
    ::setrlimit(c.resource, &l);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
  });
  std::printf("[ %s ] %s", c.name, r.err.c_str());
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), c.exitCode) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  std::ifstream in(page);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Tools, HostLimit, ::testing::ValuesIn(kTools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostile
