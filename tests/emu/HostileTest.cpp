// boardsim under hostile input: images that loop on a device, nest their
// notifications, move ESP out of its stack, lie about their base or make
// accesses the trace cannot show; image files that are no images; boards
// that reach the emulator's own memory. Each row ends with its exit code and
// one line, and bounds are set low so that each row costs little.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string_view>

#include "HexText.h"
#include "HostileImage.h"
#include "HostileRun.h"
#include "PeiCore.h"
#include "PeiInterface.h"
#include "PiPei.h"
#include "cli/Cli.h"
#include "cli/Runner.h"

namespace fs = std::filesystem;
using hostile::Boardsim;
using hostile::Code;
using hostile::ExpectFailure;
using hostile::Hex8;
using hostile::Output;
using hostile::Temp;

namespace {

// xor eax, eax; ret
Code& ReturnSuccess(Code& c) { return c({0x31, 0xC0, 0xC3}); }

// Registers, through NotifyPpi, the notification at `descriptor`; the PEI
// services pointer is the argument at [esp + argOffset].
Code& CallNotifyPpi(Code& c, uint8_t argOffset, uint32_t descriptor) {
  c({0x8B, 0x44, 0x24, argOffset});  // mov eax, [esp + argOffset]
  c({0x68}).U32(descriptor);         // push descriptor
  c({0x50});                         // push eax
  c({0x8B, 0x08});                   // mov ecx, [eax]: the services table
  c({0xFF, 0x51, 0x24});             // call [ecx + 0x24]: NotifyPpi
  return c({0x83, 0xC4, 0x08});      // add esp, 8
}

// The entry registers a callback on the variable PPI that registers itself
// again: each dispatch happens inside the one before.
hostile::Bytes SelfNotifying() {
  constexpr uint32_t kCodeBytes = 21, kNotify = hostile::kCode + kCodeBytes;
  constexpr uint32_t kDescriptor = kNotify + kCodeBytes, kGuid = kDescriptor + 12;
  Code c;
  ReturnSuccess(CallNotifyPpi(c, 8, kDescriptor));
  EXPECT_EQ(c.Here(), kNotify);
  ReturnSuccess(CallNotifyPpi(c, 4, kDescriptor));
  EXPECT_EQ(c.Here(), kDescriptor);
  c.U32(0x80000020).U32(kGuid).U32(kNotify);  // notify callback, end of list
  c.U32(0x2AB86EF5)({0xB5, 0xEC, 0x34, 0x41, 0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4});
  return c.Contents();
}

// The first bytes of a service-calling image jump over the data its calls
// point at: the variable PPI's GUID, then Setup's vendor GUID and name.
constexpr uint32_t kPpiGuid = hostile::kCode + 2;
constexpr uint32_t kSetupGuid = kPpiGuid + sizeof(EFI_GUID);
constexpr uint32_t kSetupName = kSetupGuid + sizeof(EFI_GUID);
constexpr uint32_t kCalls = kSetupName + sizeof(u"Setup");  // the first call

Code& Guid(Code& c, const EFI_GUID& g) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&g);
  for (size_t i = 0; i < sizeof g; ++i) c({bytes[i]});
  return c;
}

Code CallData() {
  Code c;
  c({0xEB, static_cast<uint8_t>(kCalls - kPpiGuid)});  // jmp over the data
  Guid(Guid(c, kEfiPeiReadOnlyVariable2PpiGuid), sim::kSetupVariableGuid);
  for (char16_t ch : std::u16string_view(u"Setup", 6)) c({static_cast<uint8_t>(ch), 0});
  EXPECT_EQ(c.Here(), kCalls);
  return c;
}

consteval uint8_t ServiceOffset(std::string_view service) {
  return static_cast<uint8_t>(sizeof(EFI_TABLE_HEADER) + 4 * sim::ServicePosition(service));
}

// An image whose one call is to the service at `offset` of the table, with
// `args`: its return address is ServiceReturn(the number of args).
constexpr uint32_t ServiceReturn(uint32_t args) { return kCalls + 4 + 5 * args + 6; }
hostile::Bytes CallService(uint8_t offset, std::vector<uint32_t> args) {
  Code c = CallData();
  c({0x8B, 0x44, 0x24, 0x08});  // mov eax, [esp + 8]: PeiServices
  for (auto a = args.rbegin(); a != args.rend(); ++a) c({0x68}).U32(*a);  // push arg
  c({0x50, 0x8B, 0x08, 0xFF, 0x51, offset});  // push eax; mov ecx, [eax]; call
  EXPECT_EQ(c.Here(), ServiceReturn(static_cast<uint32_t>(args.size())));
  c({0x83, 0xC4, static_cast<uint8_t>(4 * (args.size() + 1))});  // add esp: the arguments
  return ReturnSuccess(c).Contents();
}

// Finds the variable PPI, then asks its GetVariable for Setup, its name at
// `name` (kSetupName: Setup's), its attributes at `attributes`, `size` bytes
// into `data`; the call returns to kGetVariableReturn.
constexpr uint32_t kGetVariableReturn = kCalls + 68;
hostile::Bytes GetVariableInto(uint32_t data, uint32_t size, uint32_t name = kSetupName,
                               uint32_t attributes = 0) {
  Code c = CallData();
  c({0x8B, 0x44, 0x24, 0x08});        // mov eax, [esp + 8]: PeiServices
  c({0x83, 0xEC, 0x08});              // sub esp, 8: [esp] ppi, [esp + 4] size
  c({0x89, 0xE1});                    // mov ecx, esp
  c({0x51, 0x6A, 0x00, 0x6A, 0x00});  // push ecx; push 0; push 0
  c({0x68}).U32(kPpiGuid);            // push guid
  c({0x50, 0x8B, 0x10, 0xFF, 0x52, ServiceOffset("LocatePpi")});  // push eax; mov edx, [eax]; call
  c({0x83, 0xC4, 0x14});                                          // add esp, 20
  c({0xC7, 0x44, 0x24, 0x04}).U32(size);                          // mov dword [esp + 4], size
  c({0x8D, 0x4C, 0x24, 0x04});                                    // lea ecx, [esp + 4]
  c({0x68}).U32(data);                                            // push data
  c({0x51, 0x68}).U32(attributes);                                // push ecx; push attributes
  c({0x68}).U32(kSetupGuid)({0x68}).U32(name);                    // push guid; push name
  c({0x8B, 0x44, 0x24, 0x14, 0x50, 0xFF, 0x10});  // mov eax, [esp + 20]; push eax; call [eax]
  EXPECT_EQ(c.Here(), kGetVariableReturn);
  c({0x83, 0xC4, 0x20});  // add esp, 32
  return ReturnSuccess(c).Contents();
}

// " (return address 0x..)": what every broken service contract ends with.
std::string Caller(uint32_t ret) { return " (return address " + Hex8(ret) + ")"; }

constexpr uint32_t kHobEnd = emu::kArenaBase + sim::PeiConfig{}.hobSpace;  // the handoff HOB first
constexpr const char* kPpiBeforeEntry = R"({"variablePpi": "before-entry"})";

// The largest TE file that fits from its header's place in flash to 4 GiB.
constexpr uint32_t kLargestImage = static_cast<uint32_t>((uint64_t{1} << 32) - emu::kTeHeaderPlace);

struct HostileCase {
  const char* name;
  std::function<hostile::Bytes()> image;
  std::vector<std::string> bounds;  // --bound arguments
  int exitCode;
  std::string message;          // part of the one line
  const char* board = nullptr;  // board file text, if any
  int32_t baseSkew = 0;         // ImageBase off where the image is placed
  // A run that completes writes its page too, and this checks it.
  std::function<void(const std::string& page)> page = nullptr;
};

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
    {"SelfNotifyingCallback",
     SelfNotifying,
     {"notify=3"},
     1,
     "notifications nested past their bound of 3"},
    // The loop of PEI calls is bounded as well (no nesting limit reached).
    {"ManyServiceCalls",
     SelfNotifying,
     {"calls=5"},
     1,
     "the PEI core calls passed their bound of 5"},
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
     "ImageBase " + Hex8(hostile::kImageBase + 4) + " puts the TE header at",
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
    // A member no row of the served table names stops the run, naming it.
    {"UnservedMember",
     [] {
       Code c;
       c({0x8B, 0x44, 0x24, 0x08, 0x50});  // mov eax, [esp + 8]; push eax: PeiServices
       c({0x8B, 0x08, 0xFF, 0x51, 0x1C});  // mov ecx, [eax]; call [ecx + 0x1C]: ReInstallPpi
       return ReturnSuccess(c({0x83, 0xC4, 0x04})).Contents();
     },
     {},
     1,
     "the module called the PEI service ReInstallPpi, which the PEI core model does not serve" +
         Caller(hostile::kCode + 10)},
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
       return hostile::Padded(c.Contents(), kLargestImage);
     },
     {},
     0,
     ""},
    {"OneByteMoreThanFits",
     [] {
       Code c;
       ReturnSuccess(c);
       return hostile::Padded(c.Contents(), kLargestImage + 1);
     },
     {},
     2,
     "puts the image above 4 GiB"},
    {"HugeGetVariable",
     [] { return GetVariableInto(emu::kStackBase, 0xFFFFFFFF); },
     {},
     1,
     "GetVariable Data: " + Hex8(emu::kStackBase) + "+0xFFFFFFFF is not in emulated RAM" +
         Caller(kGetVariableReturn),
     kPpiBeforeEntry},
    // The PEI core's memory is not the image's to fill: at its base lies the
    // handoff HOB, then the services table.
    {"GetVariableIntoTheCoresMemory",
     [] { return GetVariableInto(emu::kArenaBase, 0x10); },
     {},
     1,
     "GetVariable Data: " + Hex8(emu::kArenaBase) +
         "+0x00000010 lies in the PEI core's memory, not in memory the image owns (the stack or "
         "the HOB memory)" +
         Caller(kGetVariableReturn),
     kPpiBeforeEntry},
    {"GetVariableNameInMmio",
     [] { return GetVariableInto(emu::kStackBase, 0x10, 0xFED10000); },
     {},
     1,
     "GetVariable VariableName: 0xFED10000+0x00000002 is not in emulated RAM" +
         Caller(kGetVariableReturn),
     kPpiBeforeEntry},
    // Setup is found and read, then its attributes go where the caller said.
    {"GetVariableAttributesIntoFlash",
     [] { return GetVariableInto(emu::kStackBase, 0x1000, kSetupName, 0xFFFFFFF0); },
     {},
     1,
     "GetVariable Attributes: write into the flash at 0xFFFFFFF0" + Caller(kGetVariableReturn),
     kPpiBeforeEntry},
    {"InstallPpiDescriptorInMmio",
     [] { return CallService(ServiceOffset("InstallPpi"), {0xFED10000}); },
     {},
     1,
     "InstallPpi descriptor Flags: 0xFED10000+0x00000004 is not in emulated RAM" +
         Caller(ServiceReturn(1))},
    // Flags at the last word below 4 GiB, the Guid past it.
    {"InstallPpiDescriptorPastFourGiB",
     [] { return CallService(ServiceOffset("InstallPpi"), {0xFFFFFFFC}); },
     {},
     1,
     "InstallPpi descriptor Guid: 0x100000000+0x00000004 is not in emulated RAM" +
         Caller(ServiceReturn(1))},
    {"GetHobListAcrossTheHobMemorysEnd",
     [] { return CallService(ServiceOffset("GetHobList"), {kHobEnd - 2}); },
     {},
     1,
     "GetHobList HobList: " + Hex8(kHobEnd - 2) +
         "+0x00000004 lies in the PEI core's memory, not in memory the image owns (the stack or "
         "the HOB memory)" +
         Caller(ServiceReturn(1))},
    {"LocatePpiIntoFlash",
     [] {
       return CallService(ServiceOffset("LocatePpi"), {kPpiGuid, 0, 0, 0xFFFFFFF0});
     },
     {},
     1,
     "LocatePpi Ppi: write into the flash at 0xFFFFFFF0" + Caller(ServiceReturn(4)),
     kPpiBeforeEntry},
    {"LocatePpiIntoTheHandoffHob",
     [] {
       return CallService(ServiceOffset("LocatePpi"),
                          {kPpiGuid, 0, emu::kArenaBase + 8, emu::kStackBase});
     },
     {},
     1,
     "LocatePpi PpiDescriptor: " + Hex8(emu::kArenaBase + 8) +
         "+0x00000004 lies in the PEI core's memory, not in memory the image owns (the stack or "
         "the HOB memory)" +
         Caller(ServiceReturn(4)),
     kPpiBeforeEntry},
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
     "CPU exception or interrupt 13 by the instruction at eip " + Hex8(hostile::kCode + 4) +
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
     "the instructions executed passed their bound of 3700 at eip " + Hex8(hostile::kCode) +
         " (a segment load counting as 32)"},
    // again: push ss; pop ss; jmp again: 34 a round, so the bound of 3401
    // passes at the pop of the 101st.
    {"PopSsLoop",
     [] {
       return Code()({0x16, 0x17, 0xEB, 0xFC}).Contents();
     },
     {"instructions=3401"},
     1,
     "the instructions executed passed their bound of 3401 at eip " + Hex8(hostile::kCode + 1) +
         " (a segment load counting as 32)"},
    // rdtsc would make the report differ from run to run.
    {"Rdtsc",
     [] {
       return ReturnSuccess(Code()({0x0F, 0x31})).Contents();
     },
     {},
     1,
     "the instruction at eip " + Hex8(hostile::kCode) +
         " is rdtsc (0F 31), whose result would differ from run to run"},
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
     [](const std::string& page) { ExpectMapHolds(page, 200); }},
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
  hostile::Bytes bytes;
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
};

// Software interrupts, blamed on their own eip: the processor reports them
// with eip past the instruction. Each follows `xor eax, eax` (and into an
// add that overflows).
const struct {
  const char* name;
  hostile::Bytes bytes;
  unsigned number;
  uint32_t at;  // the instruction's offset from the code
} kSoftwareInterrupts[] = {
    {"int3", {0xCC}, 3, 2},
    {"int n", {0xCD, 0x80}, 0x80, 2},
    {"into", {0x04, 0x7F, 0x04, 0x01, 0xCE}, 4, 6},  // add al, 0x7F; add al, 1; into
};

std::vector<HostileCase> AllImages() {
  std::vector<HostileCase> all(std::begin(kImages), std::end(kImages));
  static std::vector<std::string> names;  // the rows' names outlive the table
  names.reserve(std::size(kPrivileged) + std::size(kSoftwareInterrupts));
  for (const auto& p : kPrivileged) {
    std::string name = std::string("Privileged_") + p.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    names.push_back(name);
    const hostile::Bytes bytes = p.bytes;
    all.push_back({names.back().c_str(),
                   [bytes] {
                     Code c;
                     c({0x31, 0xC0});  // xor eax, eax
                     for (uint8_t b : bytes) c({b});
                     return c({0xC3}).Contents();
                   },
                   {},
                   1,
                   "the instruction at eip " + Hex8(hostile::kCode + 2) + " is " + p.name});
  }
  for (const auto& i : kSoftwareInterrupts) {
    std::string name = std::string("SoftwareInterrupt_") + i.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    names.push_back(name);
    const hostile::Bytes bytes = i.bytes;
    all.push_back({names.back().c_str(),
                   [bytes] {
                     Code c;
                     c({0x31, 0xC0});  // xor eax, eax
                     for (uint8_t b : bytes) c({b});
                     return c({0xC3}).Contents();
                   },
                   {},
                   1,
                   "CPU exception or interrupt " + std::to_string(i.number) +
                       " by the instruction at eip " + Hex8(hostile::kCode + i.at) + " (" +
                       i.name});
  }
  return all;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileImage : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImage, EndsWithItsExitCodeAndOneLine) {
  const HostileCase& c = GetParam();
  const std::string image = hostile::Write(Temp(std::string("hostile_") + c.name + ".te"),
                                           hostile::BuildTe(c.image(), c.baseSkew));
  std::vector<std::string> args = {"run", "--image", image};
  if (c.board != nullptr) {
    const std::string board = Temp(std::string("hostile_") + c.name + ".json");
    hostile::Write(board, hostile::Bytes(c.board, c.board + std::strlen(c.board)));
    args.push_back(board);
  }
  for (const std::string& b : c.bounds) args.insert(args.end(), {"--bound", b});
  const std::string page = Temp(std::string("hostile_") + c.name + ".html");
  if (c.page) args.insert(args.end(), {"--html", page});
  const Output o = Boardsim(args);
  if (c.message.empty()) {
    EXPECT_EQ(o.code, c.exitCode) << o.err;
    EXPECT_EQ(o.err, "");
    if (c.page) {
      std::ifstream in(page);
      c.page(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return;
  }
  ExpectFailure(c.name, o, c.exitCode, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileImage, ::testing::ValuesIn(AllImages()),
                         [](const auto& info) { return std::string(info.param.name); });

hostile::Bytes RealImage() {
  std::ifstream in(cli::DefaultImagePath(), std::ios::binary);
  return hostile::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Board(const std::string& name, const std::string& text) {
  return hostile::Write(Temp("hostile_" + name + ".json"),
                        hostile::Bytes(text.begin(), text.end()));
}

// boardsim run on a copy of the real image as `change` leaves it.
std::vector<std::string> RunChangedImage(const std::string& name, void (*change)(hostile::Bytes&)) {
  hostile::Bytes bytes = RealImage();
  change(bytes);
  return {"run", "--image", hostile::Write(Temp("hostile_" + name + ".te"), bytes)};
}

// boardsim run on a board whose MCHBAR register reads `value`.
std::vector<std::string> RunWithMchbar(const std::string& value, bool host) {
  std::vector<std::string> args = {
      "run", Board("mchbar_" + value, R"({"pch": {"mchbar": ")" + value + R"("}})")};
  if (host) args.push_back("--host");
  return args;
}

// Image files that are no image, boards that reach the firmware's memory,
// and bounds of the host run: the arguments, built when the row runs.
struct InputCase {
  const char* name;
  std::function<std::vector<std::string>()> args;
  int exitCode;
  std::string message;  // part of the one line; "" for a run that completes
};

const InputCase kInputs[] = {
    {"EmptyImage", [] { return RunChangedImage("empty", [](hostile::Bytes& b) { b.clear(); }); }, 2,
     "too short for a TE header"},
    {"TruncatedImage",
     [] { return RunChangedImage("truncated", [](hostile::Bytes& b) { b.resize(60); }); }, 2,
     "section headers run past the end of the file"},
    {"MalformedImage",
     [] { return RunChangedImage("malformed", [](hostile::Bytes& b) { b[0] = 'M', b[1] = 'Z'; }); },
     2, "not a TE image"},
    {"OversizedImage",
     [] { return RunChangedImage("oversized", [](hostile::Bytes& b) { b.resize(2 << 20); }); }, 2,
     "more than the 1048576 bytes of flash"},
    {"ImageIsADirectory",
     [] {
       return std::vector<std::string>{"run", "--image", fs::temp_directory_path().string()};
     },
     2, "is not a regular file"},
    {"ImageIsAFifo",
     [] {
       const std::string fifo = Temp("hostile_fifo.te");
       ::unlink(fifo.c_str());
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return std::vector<std::string>{"run", "--image", fifo};
     },
     2, "is not a regular file"},
    // A path that names nothing is an image to build; any other reason is said.
    {"ImageBehindALoopOfLinks",
     [] {
       const std::string a = Temp("hostile_loop_a"), b = Temp("hostile_loop_b");
       ::unlink(a.c_str());
       ::unlink(b.c_str());
       EXPECT_EQ(::symlink(a.c_str(), b.c_str()), 0);
       EXPECT_EQ(::symlink(b.c_str(), a.c_str()), 0);
       return std::vector<std::string>{"run", "--image", a + "/BoardIoPei.te"};
     },
     2, "cannot be reached: Too many levels of symbolic links"},
    {"ImageWithATrailingSlash",
     [] {
       return std::vector<std::string>{"run", "--image", cli::DefaultImagePath() + "/"};
     },
     2, "cannot be reached: Not a directory"},
    {"ImageNameTooLong",
     [] {
       return std::vector<std::string>{"run", "--image", std::string(300, 'x') + ".te"};
     },
     2, "cannot be reached: File name too long"},
    // The emulator's stack and PEI core memory are where no board may reach.
    {"MchbarOverTheStackEmulated", [] { return RunWithMchbar("0xFEF00001", false); }, 2,
     "pch.mchbar: value 0xFEF00001 puts the 0x8000-byte MCHBAR block over 0xFEF00000"},
    {"MchbarOverTheStackHost", [] { return RunWithMchbar("0xFEF00001", true); }, 2,
     "pch.mchbar: value 0xFEF00001 puts"},
    {"MchbarOverTheArenaHost", [] { return RunWithMchbar("0xFF000001", true); }, 2,
     "pch.mchbar: value 0xFF000001 puts"},
    // Bits 14:1 of the register are reserved: a base off the 32 KiB grid is
    // no hardware, and would split the module's dword mirror stores.
    {"MchbarUnalignedEmulated", [] { return RunWithMchbar("0xFED10003", false); }, 2,
     "pch.mchbar: value 0xFED10003 sets reserved bits 14:1"},
    {"MchbarUnalignedDisabledHost", [] { return RunWithMchbar("0xFED10002", true); }, 2,
     "pch.mchbar: value 0xFED10002 sets reserved bits 14:1"},
    {"MchbarLowUnalignedHost", [] { return RunWithMchbar("0x00000003", true); }, 2,
     "pch.mchbar: value 0x3 sets reserved bits 14:1"},
    {"MchbarJustBelowEmulated", [] { return RunWithMchbar("0xFEEF8001", false); }, 0, ""},
    {"HostTraceBound",
     [] {
       return std::vector<std::string>{"run", "--host", "--bound", "trace=10"};
     },
     1, "boardsim: the host run failed: the trace passed its bound of 10 entries"},
    // Output targets: a page goes to a regular file only, and never over an input.
    {"PageToAFifo",
     [] {
       const std::string fifo = Temp("hostile_page_fifo");
       ::unlink(fifo.c_str());
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return std::vector<std::string>{"run", "--host", "--html", fifo};
     },
     2, "is a FIFO, not a regular file"},
    {"PageToADevice",
     [] {
       return std::vector<std::string>{"run", "--host", "--html", "/dev/null"};
     },
     2, "--html /dev/null: is a character device, not a regular file"},
    {"PageOverTheBoard",
     [] {
       const std::string board = Board("page_over_board", "{}");
       return std::vector<std::string>{"run", board, "--host", "--html", board};
     },
     2, "which the page would overwrite"},
    {"PageOverTheImage",
     [] {
       return std::vector<std::string>{"run", "--html", cli::DefaultImagePath()};
     },
     2, "names the run's input " + cli::DefaultImagePath()},
    // A q35 chipset has no MCHBAR, so no second bridge, whose bus lies there.
    {"Q35SecondBridge",
     [] {
       return std::vector<std::string>{
           "run",
           Board("q35_second_bridge", R"({"platform":"q35","pch":{"lpcDeviceId":"0xAE05"}})")};
     },
     2, "pch.lpcDeviceId: value 0xAE05 names a PCH with a second LPC/eSPI bridge"},
    // The host build has no instruction or access bound to lower.
    {"HostInstructionBound",
     [] {
       return std::vector<std::string>{"run", "--host", "--bound", "instructions=1"};
     },
     2, "--bound instructions bounds the emulated run; it has no use with --host"},
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(HostileInput, EndsWithItsExitCodeAndOneLine) {
  const InputCase& c = GetParam();
  const Output o = Boardsim(c.args());
  if (c.message.empty()) {
    EXPECT_EQ(o.code, c.exitCode) << o.err;
    EXPECT_EQ(o.err, "");
    return;
  }
  ExpectFailure(c.name, o, c.exitCode, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// From a deleted working folder, a run whose paths are all absolute runs.
TEST(HostileInput, DeletedWorkingFolderDoesNotMatter) {
  const fs::path before = fs::current_path();
  const fs::path gone = Temp("hostile_gone");
  fs::create_directories(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);
  const Output o =
      Boardsim({"run", "--image", fs::absolute(before / cli::DefaultImagePath()).string()});
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

// boardsim or biop-imgtool as a process under a host limit set in the child
// (setrlimit), stdout to `out` when given: ends with its exit code and one
// line, never by a signal.
struct Limited {
  int status;
  std::string err;
};
Limited RunLimited(const std::vector<std::string>& argv, int resource, rlim_t limit,
                   const std::string& out = "/dev/null") {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const struct rlimit r = {limit, limit};
    ::setrlimit(resource, &r);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string message;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(err[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return {status, message};
}

// A 16 MiB board of a million variable bytes and more: one more than the
// table can name, refused after the reader holds the million.
std::string LargestSetBoard() {
  std::string text = R"({"variables": {"Setup": {"size": "0x100000", "set": {)";
  for (uint32_t i = 0; text.size() < (15u << 20); ++i) text += "\"" + std::to_string(i) + "\": 1, ";
  text += R"("0": 1}}}})";
  return Board("largest_set", text);
}

struct LimitCase {
  const char* name;
  std::function<std::vector<std::string>()> argv;
  int resource;
  rlim_t limit;
  int exitCode;
  std::string message;    // the one line starts with it, or holds it
  bool underAsan = true;  // false: the sanitizer's own memory exceeds the limit
};

const LimitCase kLimits[] = {
    {"PagePastTheFileSizeLimit",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", "--html",
                                       Temp("hostile_limit_page.html")};
     },
     RLIMIT_FSIZE, 4096, 1, "the page could not be written (File too large)"},
    {"ReportPastTheFileSizeLimit",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", "--trace"};
     },
     RLIMIT_FSIZE, 4096, 1, "boardsim: the report could not be written (the output failed)"},
    {"TePastTheFileSizeLimit",
     [] {
       return std::vector<std::string>{BIOP_IMGTOOL, "te", BIOP_IMAGE_EFI,
                                       Temp("hostile_limit.te")};
     },
     RLIMIT_FSIZE, 512, 1, "write failed: File too large"},
    {"BoardPastTheMemoryLimit",
     [] {
       return std::vector<std::string>{BIOP_BOARDSIM, "run", "--host", LargestSetBoard()};
     },
     RLIMIT_AS, 32u << 20, 2, "reading the board needs more memory than this process may take",
     false},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class HostLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HostLimit, EndsWithItsExitCodeAndOneLine) {
  const LimitCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (!c.underAsan) GTEST_SKIP() << "the address sanitizer maps more than the limit";
#endif
  // A page already there stays as it was when the new one cannot be written.
  const std::string page = Temp("hostile_limit_page.html");
  hostile::Write(page, hostile::Bytes{'o', 'l', 'd'});
  const Limited r = RunLimited(c.argv(), c.resource, c.limit, Temp("hostile_limit.out"));
  std::printf("[ %s ] %s", c.name, r.err.c_str());
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), c.exitCode) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  std::ifstream in(page);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
