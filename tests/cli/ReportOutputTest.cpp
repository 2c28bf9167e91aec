// boardsim's report when its output fails: a stream that refuses every
// write, and the process whose stdout is a pipe nobody reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "cli/Cli.h"
#include "support/ChildProcess.h"

namespace {

// A stream that takes nothing, like stdout on a full disk or a closed pipe.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Report, AWriteThatFailsEndsWithExitOneAndAMessage) {
  RefusingBuffer refusing;
  std::ostream out(&refusing);
  std::ostringstream err;
  EXPECT_EQ(cli::BoardsimMain({"run", "--host"}, out, err), 1);
  EXPECT_EQ(err.str(), "boardsim: the report could not be written (the output failed)\n");
}

// boardsim as a process whose stdout is a pipe nobody reads any more, as in
// `boardsim run --trace | head -1` once head is gone: the writes fail, and
// the process says so, instead of dying of SIGPIPE without a word.
TEST(Report, AClosedPipeEndsWithExitOneAndOneLine) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // no reader
  const testsupport::ChildResult r = testsupport::RunChild(
      {BIOP_BOARDSIM, "run", "--host", "--trace"}, [&] { ::dup2(out[1], STDOUT_FILENO); });
  ::close(out[1]);
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.err, "boardsim: the report could not be written (the output failed)\n");
}

}  // namespace
