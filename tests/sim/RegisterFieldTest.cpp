// A register's fields read and set only that register's values: a unit that
// applies a field to another register's value, or to a bare integer, must be
// refused by the compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "support/CompileUnit.h"

namespace {

namespace fs = std::filesystem;

Compiled CompileUse(const std::string& expression) {
  char folder[] = "/tmp/biop-field-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {false, "mkdtemp failed"};
  const fs::path unit = fs::path(folder) / "unit.cpp";
  std::ofstream(unit) << "#include \"sim/Registers.h\"\n"
                      << "constexpr auto kEnables = hw::lpc::IoEnables::FromRaw(0x0009);\n"
                      << "constexpr auto kUse = " << expression << ";\n";
  const Compiled result = CompileUnit(unit.string(), "-I" + SourceDir());
  fs::remove_all(folder);
  return result;
}

TEST(RegisterFields, ApplyOnlyToTheirOwnRegister) {
  struct Case {
    const char* use;
    bool builds;
  };
  const Case cases[] = {
      {"hw::lpc::IoEnables::Floppy::Get(kEnables)", true},
      {"hw::lpc::IoEnables::SerialB::Set(kEnables, 1)", true},
      // The decode ranges register has fields of the same names.
      {"hw::lpc::IoDecodeRanges::Floppy::Get(kEnables)", false},
      {"hw::lpc::IoDecodeRanges::SerialB::Set(kEnables, 1)", false},
      {"hw::lpc::IoDecodeRanges::Floppy::On(kEnables)", false},
      {"hw::lpc::IoEnables::Floppy::Get(uint16_t{0x0009})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    const Compiled result = CompileUse(c.use);
    EXPECT_EQ(result.built, c.builds) << result.output;
    if (!c.builds) {
      // Refused by the field's own check, not by some other error.
      EXPECT_NE(result.output.find("only values of its own register"), std::string::npos)
          << result.output;
    }
  }
}

}  // namespace
