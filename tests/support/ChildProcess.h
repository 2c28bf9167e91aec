// A program run as a child process: `inChild` runs in the child before the
// exec (a host limit, a redirection of stdout), and all that the child writes
// on stderr is read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
  int status;       // as waitpid gives it
  std::string err;  // the child's stderr
};

// Runs the program argv[0] with `argv`.
inline ChildResult RunChild(
    const std::vector<std::string>& argv, const std::function<void()>& inChild = [] {}) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    inChild();
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string message;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(err[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return {status, message};
}

}  // namespace testsupport
