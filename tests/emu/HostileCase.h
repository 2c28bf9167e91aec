// One hostile image row: the image's code, the run's bounds and board, and
// the exit code and line it must end with. The images' and the services'
// tables share the row and its test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "HostileImage.h"
#include "HostileRun.h"

namespace hostile {

// xor eax, eax; ret
inline Code& ReturnSuccess(Code& c) { return c({0x31, 0xC0, 0xC3}); }

struct HostileCase {
  const char* name;
  std::function<Bytes()> image;
  std::vector<std::string> bounds;  // --bound arguments
  int exitCode;
  std::string message;          // part of the one line
  const char* board = nullptr;  // board file text, if any
  int32_t baseSkew = 0;         // ImageBase off where the image is placed
  // A run that completes writes its page too, and this checks the run and the page.
  std::function<void(const Output& run, const std::string& page)> check = nullptr;
};

inline void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileImage : public ::testing::TestWithParam<HostileCase> {};

}  // namespace hostile
