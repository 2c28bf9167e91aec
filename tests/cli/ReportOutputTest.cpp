// boardsim's report when its output fails: a stream that refuses every
// write, and the process whose stdout is a pipe nobody reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "cli/Cli.h"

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
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  ::close(out[0]);  // no reader
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::execl(BIOP_BOARDSIM, BIOP_BOARDSIM, "run", "--host", "--trace", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::string message;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(message, "boardsim: the report could not be written (the output failed)\n");
}

}  // namespace
