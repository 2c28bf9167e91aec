// boardsim on hostile images that call the PEI services: notifications that
// nest, too many calls, a member the core does not serve, and each broken
// service contract, which names the caller's return address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HostileCase.h"
#include "PeiCore.h"
#include "PeiInterface.h"
#include "PiPei.h"

namespace hostile {
namespace {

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
Bytes SelfNotifying() {
  constexpr uint32_t kCodeBytes = 21, kNotify = kCode + kCodeBytes;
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
constexpr uint32_t kPpiGuid = kCode + 2;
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
Bytes CallService(uint8_t offset, std::vector<uint32_t> args) {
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
Bytes GetVariableInto(uint32_t data, uint32_t size, uint32_t name = kSetupName,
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

// Over the end HOB, right after the handoff HOB, an unused HOB up to 32
// bytes before the end of the HOB memory; there a tracking HOB that claims
// 0xFFFF bytes, its records from 8 bytes before the end, so past it: into
// the core's tables.
Bytes ForgedTrackingHob() {
  constexpr uint32_t kEndHob = emu::kArenaBase + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  constexpr uint32_t kForged = kHobEnd - 32;
  Code c;
  auto store = [&c](uint32_t at, uint32_t value) { c({0xC7, 0x05}).U32(at).U32(value); };
  store(kEndHob, (kForged - kEndHob) << 16 | EFI_HOB_TYPE_UNUSED);
  store(kEndHob + 4, 0);
  store(kForged, 0xFFFFu << 16 | EFI_HOB_TYPE_GUID_EXTENSION);
  store(kForged + 4, 0);
  uint32_t words[4];
  std::memcpy(words, &sim::kRangeTrackingHobGuid, sizeof words);
  for (uint32_t i = 0; i < 4; ++i) store(kForged + 8 + 4 * i, words[i]);
  return ReturnSuccess(c).Contents();
}

const HostileCase kServices[] = {
    // HOBs are read only where they lie whole in the HOB memory: the report
    // finds no tracking HOB, rather than records out of the core's tables.
    {"ForgedTrackingHobPastTheHobMemory",
     ForgedTrackingHob,
     {},
     0,
     "",
     nullptr,
     0,
     [](const Output& run, const std::string&) {
       EXPECT_NE(run.out.find("\nTracking HOB: none\n"), std::string::npos) << run.out;
     }},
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
         Caller(kCode + 10)},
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
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Services, HostileImage, ::testing::ValuesIn(kServices),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace hostile
