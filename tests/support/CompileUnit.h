// Compiles one translation unit as the host compiler does, without running
// it: for checks that a wrong use of a header must be refused at build time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The source tree whose headers are checked: BIOP_SOURCE_DIR in the
// environment (a mutation run points it at its own copy), else this build's.
inline std::string SourceDir() {
  const char* dir = std::getenv("BIOP_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : BIOP_SOURCE_DIR;
}

struct Compiled {
  bool built;
  std::string output;  // the compiler's messages
};

// `source` compiled with -fsyntax-only under C++20 and `flags` (include
// folders, definitions). BIOP_HOST_CXX names the compiler.
inline Compiled CompileUnit(const std::string& source, const std::string& flags) {
  const std::string command =
      std::string(BIOP_HOST_CXX) + " -std=c++20 -fsyntax-only " + flags + " " + source + " 2>&1";
  Compiled result{false, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    result.built = pclose(pipe) == 0;
  }
  return result;
}
