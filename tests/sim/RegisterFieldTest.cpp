// The register types refuse misuse when the unit is built: a field applied
// to another register's value or to a bare integer, a constant that does not
// fit its field, a register read or written at a width its space does not
// have (the board controller's and the Super I/O's bytes, the private
// registers' dwords), a register read from another space, and an opcode
// compared with a bare number. A value that only turns out too wide at run
// time stops the process instead of losing its high bits. The table of
// served PEI members refuses, the same way, a row whose PI type is not the
// type of its member in the services table or the variable PPI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <stdlib.h>

#include "sim/Registers.h"
#include "support/CompileUnit.h"

namespace {

namespace fs = std::filesystem;

// A unit holding `declaration` after the register headers, a constant
// enables value, and registers of widths their spaces do not have: 16 bits
// among the board controller's ports and the Super I/O's indexes, 16 among
// the private dwords.
Compiled CompileUse(const std::string& declaration) {
  char folder[] = "/tmp/biop-field-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {false, "mkdtemp failed"};
  const fs::path unit = fs::path(folder) / "unit.cpp";
  std::ofstream(unit)
      << "#include \"sim/BoardController.h\"\n"
      << "#include \"sim/PrivateRegisters.h\"\n"
      << "#include \"sim/Registers.h\"\n"
      << "#include \"sim/SuperIo.h\"\n"
      << "constexpr auto kEnables = hw::lpc::IoEnables::FromRaw(0x0009);\n"
      << "struct Wide : hw::Register<Wide, hw::RegSpace::Port, uint16_t, 0xE330> {};\n"
      << "struct WideLdn : hw::Register<WideLdn, hw::RegSpace::SuperIoLdn, uint16_t, 0x60> {};\n"
      << "struct NarrowPrivate : hw::Register<NarrowPrivate, hw::RegSpace::Private, uint16_t, "
         "0xC210> {};\n"
      << declaration << "\n";
  const Compiled result = CompileUnit(unit.string(), "-I" + SourceDir());
  fs::remove_all(folder);
  return result;
}

TEST(RegisterTypes, RefuseMisuseAtBuildTime) {
  constexpr const char* kOwnRegister = "only values of its own register";
  constexpr const char* kTooWide = "FieldValueDoesNotFitItsBits";
  constexpr const char* kWrongWidth = "a width its space does not have";
  // The compilers' own words where no check of ours speaks (g++|clang).
  constexpr const char* kOtherSpace = "no matching function";
  constexpr const char* kNotANumber = "no match for|invalid operands";
  struct Case {
    const char* declaration;
    const char* refusal;  // the compiler's reason, a pattern; nullptr: builds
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
       kWrongWidth},
      {"void Use(sim::BoardController::Registers& r) { sim::Write<Wide>(r, Wide::FromRaw(1)); }",
       kWrongWidth},
      // A logical device's byte reads; a 16-bit one does not. The base is its
      // two bytes, high first.
      {"static_assert(hw::superio::IoBase(hw::superio::BaseHigh::FromRaw(0x12),"
       " hw::superio::BaseLow::FromRaw(0x34)) == 0x1234);"
       "auto Use(const sim::LdnRegisters& r) { return sim::Read<hw::superio::Activate>(r); }",
       nullptr},
      {"auto Use(const sim::LdnRegisters& r) { return sim::Read<WideLdn>(r); }", kWrongWidth},
      // A chip register is not a logical device's, nor a configuration register.
      {"auto Use(const sim::LdnRegisters& r) { return sim::Read<hw::superio::ChipLevel>(r); }",
       kOtherSpace},
      {"auto Use(const sim::ConfigSpace& c) { return sim::Read<hw::superio::Activate>(c); }",
       kOtherSpace},
      // The private registers are dwords: the eSPI enables read, a narrower
      // register does not.
      {"auto Use(const sim::PrivateRegisters& p) {"
       " return p.Read<hw::espi::Target23Config>(hw::espi::kPort, 1); }",
       nullptr},
      {"auto Use(const sim::PrivateRegisters& p) {"
       " return p.Read<NarrowPrivate>(hw::espi::kPort); }",
       kWrongWidth},
      // An opcode is a value of the opcode register, not a number.
      {"static_assert(hw::p2sb::op::kPrivateRead == hw::p2sb::Opcode::FromRaw(6));", nullptr},
      {"static_assert(hw::p2sb::op::kPrivateRead == 6);", kNotANumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    const Compiled result = CompileUse(c.declaration);
    EXPECT_EQ(result.built, c.refusal == nullptr) << result.output;
    if (c.refusal != nullptr) {
      // Refused by the type's own check, not by some other error.
      EXPECT_TRUE(std::regex_search(result.output, std::regex(c.refusal))) << result.output;
    }
  }
}

TEST(ServedMembers, ARowOfAnotherMembersTypeDoesNotCompile) {
  constexpr const char* kOtherType = "the type of its member in the table";
  struct Case {
    const char* row;
    const char* refusal;  // nullptr: builds
  };
  const Case cases[] = {
      {"ServicePosition(\"InstallPpi\"), EFI_PEI_INSTALL_PPI, &sim::PeiInterface::InstallPpi",
       nullptr},
      // NotifyPpi's type and rule take one argument too: only the type tells.
      {"ServicePosition(\"InstallPpi\"), EFI_PEI_NOTIFY_PPI, &sim::PeiInterface::NotifyPpi",
       kOtherType},
      {"ServicePosition(\"ReInstallPpi\"), EFI_PEI_INSTALL_PPI, &sim::PeiInterface::InstallPpi",
       kOtherType},
      {"sim::kNextVariableNameMember, EFI_PEI_GET_VARIABLE2, &sim::PeiInterface::GetVariable",
       kOtherType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    char folder[] = "/tmp/biop-served-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path unit = fs::path(folder) / "unit.cpp";
    std::ofstream(unit)
        << "#include \"PeiInterface.h\"\n"
        << "using namespace sim;\n"
        << "using Rows = sim::ServedTable<sim::ServedMember<" << c.row << ">>;\n"
        << "void Use() { Rows::ForEach([]<typename Row>() { (void)Row::kArity; }); }\n";
    const std::string dir = SourceDir();
    const Compiled result = CompileUnit(unit.string(), "-I" + dir + " -I" + dir + "/sim -I" + dir +
                                                           "/include -I" + dir + "/common");
    fs::remove_all(folder);
    EXPECT_EQ(result.built, c.refusal == nullptr) << result.output;
    if (c.refusal != nullptr) {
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
