#include <unistd.h>

#include <csignal>

#include "Cli.h"
#include "FdStream.h"

int main(int argc, char** argv) {
  // A reader that goes away (`boardsim run | head -1`) makes the report's
  // writes fail, which BoardsimMain reports as exit 1 with one line, instead
  // of killing the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // So does a write past the file-size limit (the page, a report sent to a
  // file): the write fails with EFBIG instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::FdOStream out(STDOUT_FILENO);
  cli::FdOStream err(STDERR_FILENO);
  err.setf(std::ios::unitbuf);  // each message whole, as it is written, like std::cerr
  return cli::BoardsimMain(args, out, err);
}
