// The boardsim command line, callable in-process: arguments without the
// program name; returns the exit code (0 run completed, 1 run failed,
// 2 bad usage or bad input).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

std::string UsageText();
int BoardsimMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
