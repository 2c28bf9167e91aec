// The host tools' one reading of a "--name value" flag: the value after the
// first `name` on the command line, or `otherwise` when it is not there (or
// is last, with no value after it). Header-only and standard-library-only,
// like the rest of common/.
#pragma once

#include <string>

namespace biop {

inline std::string FlagValue(int argc, char** argv, const std::string& name,
                             const std::string& otherwise = "") {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return otherwise;
}

}  // namespace biop
