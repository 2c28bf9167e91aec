// boardsim on hostile images: loops on a device, ESP out of its stack, a lie
// about the image's base or size, accesses the trace cannot show, segment
// loads, instructions the machine does not back and software interrupts.
// Each row ends with its exit code and one line, and bounds are set low so
// that each row costs little. The rows of PEI service calls are in
// HostileServiceTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "HostileCase.h"

namespace hostile {
namespace {

// The largest TE file that fits from its header's place in flash to 4 GiB.
constexpr uint32_t kLargestImage = static_cast<uint32_t>((uint64_t{1} << 32) - emu::kTeHeaderPlace);

// The page's port map as drawn: every stretch of the axis a visible width,
// `flags` marks, each on the map.
void ExpectMapHolds(const std::string& page, size_t flags) {
  const std::regex view(R"re(<svg id="portmap"[^>]* viewBox="0 0 (\d+) )re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, view));
  const int width = std::stoi(m[1]);
  const std::regex axis(R"re(<line class="axis" x1="(-?\d+)" y1="-?\d+" x2="(-?\d+)")re");
  size_t stretches = 0;
  for (std::sregex_iterator a(page.begin(), page.end(), axis), end; a != end; ++a, ++stretches)
    EXPECT_LT(std::stoi((*a)[1]), std::stoi((*a)[2])) << a->str();
  EXPECT_GT(stretches, 0u);
  const std::regex mark(R"re(<circle class="flag" cx="(-?\d+)")re");
  size_t marks = 0;
  for (std::sregex_iterator c(page.begin(), page.end(), mark), end; c != end; ++c, ++marks) {
    EXPECT_GE(std::stoi((*c)[1]), 0) << c->str();
    EXPECT_LE(std::stoi((*c)[1]), width) << c->str();
  }
  EXPECT_EQ(marks, flags);
}

const HostileCase kImages[] = {
    // inc al; out 0x80, al; jmp back: a new value each time.
    {"PortLoop",
     [] {
       return Code()({0xFE, 0xC0, 0xE6, 0x80, 0xEB, 0xFA}).Contents();
     },
     {"trace=64", "instructions=100000"},
     1,
     "the trace passed its bound of 64 entries"},
    // out 0x80, al; jmp back: one entry, counted; the instructions end it.
    {"PortLoopSameValue",
     [] {
       return Code()({0xE6, 0x80, 0xEB, 0xFC}).Contents();
     },
     {"trace=64", "instructions=10000"},
     1,
     "the instructions executed passed their bound of 10000 at eip"},
    // inc eax; mov [0xFED10000], eax; jmp back.
    {"MmioLoop",
     [] {
       return Code()({0x40, 0xA3}).U32(0xFED10000)({0xEB, 0xF8}).Contents();
     },
     {"trace=64", "instructions=100000"},
     1,
     "the trace passed its bound of 64 entries"},
    // sub esp, 0x10000; push eax: into the guard under the stack.
    {"EspIntoTheGuard",
     [] {
       return ReturnSuccess(Code()({0x81, 0xEC}).U32(0x10000)({0x50})).Contents();
     },
     {},
     1,
     "below the stack region " + Hex8(emu::kStackBase)},
    // sub esp, 0x100000; push eax: far below, where the board's memory is.
    {"EspFarBelow",
     [] {
       return ReturnSuccess(Code()({0x81, 0xEC}).U32(0x100000)({0x50})).Contents();
     },
     {},
     1,
     "outside the stack region " + Hex8(emu::kStackBase)},
    {"WrongImageBase",
     [] {
       Code c;
       return ReturnSuccess(c).Contents();
     },
     {},
     2,
     "ImageBase " + Hex8(kImageBase + 4) + " puts the TE header at",
     nullptr,
     4},
    // cmpxchg8b [0xFED10000]
    {"EightByteMmio",
     [] {
       return ReturnSuccess(Code()({0x0F, 0xC7, 0x0D}).U32(0xFED10000)).Contents();
     },
     {},
     1,
     "reaches the board as several"},
    // mov eax, [0xC00F8002]
    {"UnalignedDwordMmio",
     [] { return ReturnSuccess(Code()({0xA1}).U32(0xC00F8002)).Contents(); },
     {},
     1,
     "reaches the board as several"},
    // mov eax, [0xFFFFFFFE]
    {"ReadPastFourGiB",
     [] { return ReturnSuccess(Code()({0xA1}).U32(0xFFFFFFFE)).Contents(); },
     {},
     1,
     "runs past the top of the 4 GiB address space"},
    // jmp $: a bound given twice keeps the lower value.
    {"RepeatedBoundKeepsTheLowest",
     [] {
       return Code()({0xEB, 0xFE}).Contents();
     },
     {"instructions=5000", "instructions=100000"},
     1,
     "the instructions executed passed their bound of 5000 at eip"},
    // A bound above the default leaves the default.
    {"BoundIsNeverRaised",
     [] {
       return Code()({0xEB, 0xFE}).Contents();
     },
     {"instructions=999999999999"},
     1,
     "the instructions executed passed their bound of " +
         std::to_string(emu::kDefaultInstructionLimit) + " at eip"},
    // again: mov edi, stack base; mov ecx, 0x8000; mov dx, 0x80; cld; rep insb; jmp again.
    // Each instruction makes thousands of port reads of one port.
    {"RepInsbFromOnePort",
     [] {
       Code c;
       c({0xBF}).U32(emu::kStackBase)({0xB9}).U32(0x8000);
       return c({0x66, 0xBA, 0x80, 0x00, 0xFC, 0xF3, 0x6C, 0xEB, 0xED}).Contents();
     },
     {"accesses=1000"},
     1,
     "the port and memory-mapped accesses passed their bound of 1000 at eip"},
    // The file's bytes fill the flash from the TE header's place to the top
    // of the 4 GiB, and not one byte more.
    {"LargestImageThatFits",
     [] {
       Code c;
       ReturnSuccess(c);
       return Padded(c.Contents(), kLargestImage);
     },
     {},
     0,
     ""},
    {"OneByteMoreThanFits",
     [] {
       Code c;
       ReturnSuccess(c);
       return Padded(c.Contents(), kLargestImage + 1);
     },
     {},
     2,
     "puts the image above 4 GiB"},
    // The processor state of a PEI module: flat segments that a reload keeps.
    // push ds; pop ds; push ss; pop ss; xor eax, eax; ret
    {"SegmentReloadKeepsFlatMode",
     [] {
       return ReturnSuccess(Code()({0x1E, 0x1F, 0x16, 0x17})).Contents();
     },
     {},
     0,
     ""},
    // xor eax, eax; mov ds, ax: the null selector leaves flat mode.
    {"NullSelectorIntoDs",
     [] {
       return ReturnSuccess(Code()({0x31, 0xC0, 0x8E, 0xD8})).Contents();
     },
     {},
     1,
     "(mov to a segment register) loaded selector 0x00000000 into ds, leaving the flat 32-bit "
     "segments"},
    // mov ax, 0x08; mov ss, ax: the code selector is no stack.
    {"CodeSelectorIntoSs",
     [] {
       return ReturnSuccess(Code()({0x66, 0xB8, 0x08, 0x00, 0x8E, 0xD0})).Contents();
     },
     {},
     1,
     "CPU exception or interrupt 13 by the instruction at eip " + Hex8(kCode + 4) +
         " (mov to a segment register, bytes 8E D0"},
    // The flash holds the volume as built, read-only.
    // cmp dword [0xFFF00028], "_FVH"; jne ud2; xor eax, eax; ret; ud2
    {"VolumeHeaderInFlash",
     [] {
       Code c;
       c({0x81, 0x3D}).U32(0xFFF00028).U32(0x4856465F)({0x75, 0x03});
       return ReturnSuccess(c)({0x0F, 0x0B}).Contents();
     },
     {},
     0,
     ""},
    // Loops of segment loads, each keeping the flat segments, reach the
    // instruction bound as soon as any loop: a load counts as 32.
    // again: call next; next: pop eax; sub eax, 5; push cs; push eax; retf:
    // 37 a round, so the bound of 3700 passes at the call of the 101st.
    {"LretLoop",
     [] {
       return Code()({0xE8, 0, 0, 0, 0, 0x58, 0x83, 0xE8, 0x05, 0x0E, 0x50, 0xCB}).Contents();
     },
     {"instructions=3700"},
     1,
     "the instructions executed passed their bound of 3700 at eip " + Hex8(kCode) +
         " (a segment load counting as 32)"},
    // again: push ss; pop ss; jmp again: 34 a round, so the bound of 3401
    // passes at the pop of the 101st.
    {"PopSsLoop",
     [] {
       return Code()({0x16, 0x17, 0xEB, 0xFC}).Contents();
     },
     {"instructions=3401"},
     1,
     "the instructions executed passed their bound of 3401 at eip " + Hex8(kCode + 1) +
         " (a segment load counting as 32)"},
    // again: pushfd; push cs; push again; iretd: 35 a round, so the bound of
    // 3500 passes at the pushfd of the 101st.
    {"IretLoop",
     [] {
       return Code()({0x9C, 0x0E, 0x68}).U32(kCode)({0xCF}).Contents();
     },
     {"instructions=3500"},
     1,
     "the instructions executed passed their bound of 3500 at eip " + Hex8(kCode) +
         " (a segment load counting as 32)"},
    // mov ax, ds; then a straight run of mov ds, ax: the bound of 3201
    // passes at the 101st load.
    {"StraightRunOfSegmentLoads",
     [] {
       Code c;
       c({0x8C, 0xD8});
       for (int i = 0; i < 200; ++i) c({0x8E, 0xD8});
       return ReturnSuccess(c).Contents();
     },
     {"instructions=3201"},
     1,
     "the instructions executed passed their bound of 3201 at eip " + Hex8(kCode + 202) +
         " (a segment load counting as 32)"},
    // rdtsc would make the report differ from run to run.
    {"Rdtsc",
     [] {
       return ReturnSuccess(Code()({0x0F, 0x31})).Contents();
     },
     {},
     1,
     "the instruction at eip " + Hex8(kCode) +
         " is rdtsc (0F 31), whose result would differ from run to run"},
    {"Rdtscp",
     [] {
       return ReturnSuccess(Code()({0x0F, 0x01, 0xF9})).Contents();
     },
     {},
     1,
     "the instruction at eip " + Hex8(kCode) +
         " is rdtscp (0F 01 F9), whose result would differ from run to run"},
    // mov ecx, 200; mov edx, 0x100; again: in al, dx; add dx, 0x137; loop again:
    // 200 ports that nothing decodes, far apart, each a flagged read.
    {"TwoHundredUndecodedPorts",
     [] {
       Code c;
       c({0xB9}).U32(200)({0xBA}).U32(0x100);
       return ReturnSuccess(c({0xEC, 0x66, 0x81, 0xC2, 0x37, 0x01, 0xE2, 0xF8})).Contents();
     },
     {},
     0,
     "",
     nullptr,
     0,
     [](const Output&, const std::string& page) { ExpectMapHolds(page, 200); }},
    // mov [0xFFFFFFF0], eax
    {"StoreIntoFlash",
     [] { return ReturnSuccess(Code()({0xA3}).U32(0xFFFFFFF0)).Contents(); },
     {},
     1,
     "write into the flash at 0xFFFFFFF0 by a 4-byte store"},
};

// Privileged instructions the machine does not back end the run before they
// execute, named with their eip.
const struct {
  const char* name;
  Bytes bytes;
} kPrivileged[] = {
    {"rdmsr", {0x0F, 0x32}},
    {"wrmsr", {0x0F, 0x30}},
    {"mov to a control register", {0x0F, 0x22, 0xD8}},  // mov cr3, eax
    {"invd", {0x0F, 0x08}},
    {"wbinvd", {0x0F, 0x09}},
    {"invlpg", {0x0F, 0x01, 0x38}},  // invlpg [eax]
    {"clts", {0x0F, 0x06}},
    {"lmsw", {0x0F, 0x01, 0xF0}},
    {"mov to a debug register", {0x0F, 0x23, 0xF8}},  // mov dr7, eax
    {"cli", {0xFA}},
    {"sti", {0xFB}},
    {"lgdt", {0x0F, 0x01, 0x10}},  // lgdt [eax]
    {"syscall", {0x0F, 0x05}},
    {"sysenter", {0x0F, 0x34}},
    {"sysexit", {0x0F, 0x35}},
};

// Software interrupts, blamed on their own eip alone: the processor reports
// them with eip past the instruction. Each follows `xor eax, eax` (and into
// an add that overflows); the line ends with the bytes from the instruction.
const struct {
  const char* name;
  Bytes bytes;
  unsigned number;
  uint32_t at;        // the instruction's offset from the code
  const char* shown;  // its bytes and the ret's
} kSoftwareInterrupts[] = {
    {"int3", {0xCC}, 3, 2, "CC C3"},
    {"int n", {0xCD, 0x80}, 0x80, 2, "CD 80 C3"},
    {"into", {0x04, 0x7F, 0x04, 0x01, 0xCE}, 4, 6, "CE C3"},  // add al, 0x7F; add al, 1; into
};

// A row per instruction: `bytes` after `xor eax, eax`, then ret.
HostileCase InstructionRow(const char* prefix, const char* what, const Bytes& bytes,
                           std::string message) {
  static std::vector<std::string> names;  // the rows' names outlive the table
  names.reserve(std::size(kPrivileged) + std::size(kSoftwareInterrupts));
  std::string name = std::string(prefix) + what;
  std::replace(name.begin(), name.end(), ' ', '_');
  names.push_back(name);
  return {names.back().c_str(),
          [bytes] {
            Code c;
            c({0x31, 0xC0});  // xor eax, eax
            for (uint8_t b : bytes) c({b});
            return c({0xC3}).Contents();
          },
          {},
          1,
          std::move(message)};
}

std::vector<HostileCase> AllImages() {
  std::vector<HostileCase> all(std::begin(kImages), std::end(kImages));
  for (const auto& p : kPrivileged) {
    all.push_back(InstructionRow("Privileged_", p.name, p.bytes,
                                 "the instruction at eip " + Hex8(kCode + 2) + " is " + p.name));
  }
  for (const auto& i : kSoftwareInterrupts) {
    all.push_back(InstructionRow("SoftwareInterrupt_", i.name, i.bytes,
                                 "CPU exception or interrupt " + std::to_string(i.number) +
                                     " by the instruction at eip " + Hex8(kCode + i.at) + " (" +
                                     i.name + ", bytes " + i.shown + ")\n"));
  }
  return all;
}

}  // namespace

TEST_P(HostileImage, EndsWithItsExitCodeAndOneLine) {
  const HostileCase& c = GetParam();
  const std::string image =
      Write(Temp(std::string("hostile_") + c.name + ".te"), BuildTe(c.image(), c.baseSkew));
  std::vector<std::string> args = {"run", "--image", image};
  if (c.board != nullptr) {
    const std::string board = Temp(std::string("hostile_") + c.name + ".json");
    Write(board, Bytes(c.board, c.board + std::strlen(c.board)));
    args.push_back(board);
  }
  for (const std::string& b : c.bounds) args.insert(args.end(), {"--bound", b});
  const std::string page = Temp(std::string("hostile_") + c.name + ".html");
  if (c.check) args.insert(args.end(), {"--html", page});
  const Output o = Boardsim(args);
  if (c.message.empty()) {
    EXPECT_EQ(o.code, c.exitCode) << o.err;
    EXPECT_EQ(o.err, "");
    if (c.check) {
      std::ifstream in(page);
      c.check(o, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return;
  }
  ExpectFailure(c.name, o, c.exitCode, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileImage, ::testing::ValuesIn(AllImages()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace hostile
