// Runs that must not succeed: malformed images, and the real image with a
// planted fault (a write into the image, a broken calling convention, a
// runaway loop, a jump out of the image). Each must end with an error that
// names what is wrong and where, never with a result or a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "DiffSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

Bytes ImageBytes() {
  std::ifstream in(difftest::ImagePath(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct FaultCase {
  const char* name;
  std::function<void(Bytes&)> corruptFile;       // applied to the file bytes, if set
  std::function<Bytes(uint32_t entry)> atEntry;  // code planted at the entry point, if set
  uint64_t instructionLimit;
  std::function<std::string(uint32_t entry)> expected;  // part of the error message
};

const FaultCase kFaults[] = {
    {"NotATeImage", [](Bytes& f) { f[0] = 'M', f[1] = 'Z'; }, nullptr,
     emu::kDefaultInstructionLimit,
     [](uint32_t) { return std::string("not a TE image: Signature is 0x5A4D"); }},
    {"WrongMachine", [](Bytes& f) { f[2] = 0x64, f[3] = 0x86; }, nullptr,
     emu::kDefaultInstructionLimit,
     [](uint32_t) { return std::string("Machine is 0x8664, expected 0x14C"); }},
    {"SectionTableCut", [](Bytes& f) { f.resize(40 + 20); }, nullptr, emu::kDefaultInstructionLimit,
     [](uint32_t) { return std::string("section headers run past the end of the file"); }},
    {"SectionDataCut", [](Bytes& f) { f.resize(f.size() / 2); }, nullptr,
     emu::kDefaultInstructionLimit,
     [](uint32_t) { return std::string("runs past the end of the file"); }},
    // mov byte [entry + 0x40], 0
    {"WriteIntoImage", nullptr,
     [](uint32_t e) {
       return Cat(Cat({0xC6, 0x05}, Le32(e + 0x40)), {0x00});
     },
     emu::kDefaultInstructionLimit,
     [](uint32_t e) {
       return "write into the flash at " + Hex8(e + 0x40) + " by a 1-byte store (eip " + Hex8(e) +
              ")";
     }},
    // xor ebx, ebx; ret
    {"ClobbersEbx", nullptr,
     [](uint32_t) {
       return Bytes{0x31, 0xDB, 0xC3};
     },
     emu::kDefaultInstructionLimit,
     [](uint32_t e) { return "the entry point at " + Hex8(e) + " did not preserve ebx"; }},
    // ret 8: the callee pops the arguments (stdcall, not the PI convention)
    {"CalleePopsArguments", nullptr,
     [](uint32_t) {
       return Bytes{0xC2, 0x08, 0x00};
     },
     emu::kDefaultInstructionLimit,
     [](uint32_t) { return std::string("the caller pops the arguments"); }},
    // jmp $
    {"EndlessLoop", nullptr,
     [](uint32_t) {
       return Bytes{0xEB, 0xFE};
     },
     10000,
     [](uint32_t e) {
       return "the instructions executed passed their bound of 10000 at eip " + Hex8(e);
     }},
    // Refused after the emulator is open: nothing of it may leak.
    {"PatchPastTheImage", nullptr, [](uint32_t) { return Bytes(0x10000, 0x90); },
     emu::kDefaultInstructionLimit,
     [](uint32_t e) { return "patch of 65536 bytes at " + Hex8(e) + " lies outside the image"; }},
    // mov eax, 0xC0000000; jmp eax
    {"JumpIntoMmio", nullptr,
     [](uint32_t) { return Bytes{0xB8, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0xE0}; },
     emu::kDefaultInstructionLimit,
     [](uint32_t) {
       return std::string("execution of memory-mapped I/O at 0xC0000000, which is not executable");
     }},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class EmuFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EmuFault, EndsWithAClearError) {
  const FaultCase& c = GetParam();
  const emu::TeImage image = emu::LoadTeImage(difftest::ImagePath());
  const uint32_t entry = image.EntryAddress();
  emu::EmuOptions options;
  options.instructionLimit = c.instructionLimit;
  if (c.corruptFile) {
    Bytes file = ImageBytes();
    c.corruptFile(file);
    const std::string path = ::testing::TempDir() + "emu_fault_" + c.name + ".te";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    options.imagePath = path;
  } else {
    options.imagePath = difftest::ImagePath();
  }
  if (c.atEntry) options.patches.push_back({entry, c.atEntry(entry)});

  const emu::EmuOutcome out = emu::TryRunEmu(sim::Scenario{}, options);
  EXPECT_FALSE(out.result.has_value());
  EXPECT_NE(out.error.find(c.expected(entry)), std::string::npos) << out.error;
  std::printf("[ %s ] %s\n", c.name, out.error.c_str());
  if (c.corruptFile) {
    EXPECT_NE(out.error.find(options.imagePath), std::string::npos) << out.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmuFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmuImage, MissingImageIsNamed) {
  emu::EmuOptions options;
  options.imagePath = ::testing::TempDir() + "no_such_image.te";
  const emu::EmuOutcome out = emu::TryRunEmu(sim::Scenario{}, options);
  EXPECT_FALSE(out.result.has_value());
  EXPECT_NE(out.error.find("cannot open TE image '" + options.imagePath + "'"), std::string::npos)
      << out.error;
}

}  // namespace
