// boardsim run in-process on hostile input: its exit code and output, a file
// name of this process alone, and the check that a run ended with one line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HexText.h"
#include "cli/Cli.h"

namespace hostile {

struct Output {
  int code;
  std::string out, err;
};

inline Output Boardsim(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = cli::BoardsimMain(args, out, err);
  return {code, out.str(), err.str()};
}

// A file of this process alone: ctest runs each case as its own process, in
// parallel, and cases of the two modes would otherwise share a board file.
inline std::string Temp(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name))
      .string();
}

// A board file of this process alone holding `text`.
inline std::string Board(const std::string& name, const std::string& text) {
  const std::string path = Temp("hostile_" + name + ".json");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

inline std::string Hex8(uint32_t v) { return biop::Hex(v, 8); }

// The run ended with `exitCode`, nothing on stdout, and one line holding
// `message` on stderr.
inline void ExpectFailure(const char* name, const Output& o, int exitCode,
                          const std::string& message) {
  std::printf("[ %s ] %s", name, o.err.c_str());
  EXPECT_EQ(o.code, exitCode) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

}  // namespace hostile
