// The register types refuse misuse when the unit is built: a field applied
// to another register's value or to a bare integer, a constant that does not
// fit its field, and a read or write of the board controller at a width its
// byte registers do not have. A value that only turns out too wide at run
// time stops the process instead of losing its high bits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "sim/Registers.h"
#include "support/CompileUnit.h"

namespace {

namespace fs = std::filesystem;

// A unit holding `declaration` after the register headers, a constant
// enables value and a 16-bit register in the port space.
Compiled CompileUse(const std::string& declaration) {
  char folder[] = "/tmp/biop-field-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {false, "mkdtemp failed"};
  const fs::path unit = fs::path(folder) / "unit.cpp";
  std::ofstream(unit)
      << "#include \"sim/BoardController.h\"\n"
      << "#include \"sim/Registers.h\"\n"
      << "constexpr auto kEnables = hw::lpc::IoEnables::FromRaw(0x0009);\n"
      << "struct Wide : hw::Register<Wide, hw::RegSpace::Port, uint16_t, 0xE330> {};\n"
      << declaration << "\n";
  const Compiled result = CompileUnit(unit.string(), "-I" + SourceDir());
  fs::remove_all(folder);
  return result;
}

TEST(RegisterTypes, RefuseMisuseAtBuildTime) {
  constexpr const char* kOwnRegister = "only values of its own register";
  constexpr const char* kTooWide = "FieldValueDoesNotFitItsBits";
  constexpr const char* kByteWide = "registers are single bytes";
  struct Case {
    const char* declaration;
    const char* refusal;  // the compiler's reason; nullptr: builds
  };
  const Case cases[] = {
      {"constexpr auto kUse = hw::lpc::IoEnables::Floppy::Get(kEnables);", nullptr},
      {"constexpr auto kUse = hw::lpc::IoEnables::SerialB::Set(kEnables, 1);", nullptr},
      // The decode ranges register has fields of the same names.
      {"constexpr auto kUse = hw::lpc::IoDecodeRanges::Floppy::Get(kEnables);", kOwnRegister},
      {"constexpr auto kUse = hw::lpc::IoDecodeRanges::SerialB::Set(kEnables, 1);", kOwnRegister},
      {"constexpr auto kUse = hw::lpc::IoDecodeRanges::Floppy::On(kEnables);", kOwnRegister},
      {"constexpr auto kUse = hw::lpc::IoEnables::Floppy::Get(uint16_t{0x0009});", kOwnRegister},
      // SerialA is bits 2:0: 7 is its largest code, 9 would be cut to 1.
      {"constexpr auto kUse = hw::lpc::IoDecodeRanges::SerialA::Set("
       "hw::lpc::IoDecodeRanges::Value{}, 7);",
       nullptr},
      {"constexpr auto kUse = hw::lpc::IoDecodeRanges::SerialA::Set("
       "hw::lpc::IoDecodeRanges::Value{}, 9);",
       kTooWide},
      {"constexpr auto kUse = hw::cfgwindow::Device::Set(0, 32);", kTooWide},
      // The board controller holds bytes: a byte register reads, a wider one
      // does not compile, either way.
      {"auto Use(const sim::BoardController::Registers& r) {"
       " return sim::Read<hw::boardctl::OptionBits>(r); }",
       nullptr},
      {"auto Use(const sim::BoardController::Registers& r) { return sim::Read<Wide>(r); }",
       kByteWide},
      {"void Use(sim::BoardController::Registers& r) { sim::Write<Wide>(r, Wide::FromRaw(1)); }",
       kByteWide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    const Compiled result = CompileUse(c.declaration);
    EXPECT_EQ(result.built, c.refusal == nullptr) << result.output;
    if (c.refusal != nullptr) {
      // Refused by the type's own check, not by some other error.
      EXPECT_NE(result.output.find(c.refusal), std::string::npos) << result.output;
    }
  }
}

TEST(RegisterTypes, ARunTimeValueTooWideForItsFieldStopsTheProcess) {
  volatile uint64_t code = 9;  // not a constant: checked when the line runs
  EXPECT_DEATH(hw::lpc::IoDecodeRanges::SerialA::Set(hw::lpc::IoDecodeRanges::Value{}, code),
               "register field 2:0 cannot hold 0x9");
  EXPECT_EQ(hw::lpc::IoDecodeRanges::SerialA::Get(
                hw::lpc::IoDecodeRanges::SerialA::Set(hw::lpc::IoDecodeRanges::Value{}, code - 2)),
            7u);
}

}  // namespace
