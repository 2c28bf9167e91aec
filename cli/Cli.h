// The boardsim command line, callable in-process: arguments without the
// program name; returns the exit code (0 run completed, 1 run failed,
// 2 bad usage or bad input).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

std::string UsageText();
// Throws nothing: every failure is one line on `err` and its exit code.
//   0  the report was written to `out`
//   1  the run failed: the emulator, a bound, the page or the output
//   2  bad usage, a refused board file, or a missing or malformed image
int BoardsimMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
