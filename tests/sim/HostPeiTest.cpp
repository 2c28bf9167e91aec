// The host adapter: the native services table found through the IDT, the
// native notify and variable paths, and RunHost's boot order and results.
#include <gtest/gtest.h>

#include <cstring>

#include "HostRun.h"
#include "ProcessorPrimitives.h"

namespace {

// Finds the table as a PEI module on x86 does: the processor's IDT register gives the base, and
// the four bytes just below it hold the services pointer. The cell is 32 bits wide, so on a 64-bit
// host the pointer must lie below 4 GB to survive the round trip.
const EFI_PEI_SERVICES** ServicesFromIdt() {
  const IDT_REGISTER idtr = cpu::StoreIdtr();
  const uint32_t cell = *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(idtr.Base - 4));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(static_cast<uintptr_t>(cell));
}

TEST(HostPei, ServicesTableIsFoundBelowTheIdtAndLeadsIntoTheCore) {
  sim::HostPei host{sim::Scenario{}};
  const EFI_PEI_SERVICES** ps = ServicesFromIdt();
  // ASSERT, because the pointer is dereferenced right after and a wrong one would crash the test.
  ASSERT_EQ(ps, host.Services());
  EXPECT_EQ((*ps)->Hdr.Signature, 0x5652455320494550ull);
  EXPECT_EQ((*ps)->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  EXPECT_LT(reinterpret_cast<uintptr_t>(ps), uintptr_t{1} << 32);
  // Creating the host also makes its board the active one, so port and memory accesses reach it
  // with no further setup.
  EXPECT_EQ(sim::ActiveBoard(), &host.Board());

  VOID* list = nullptr;
  EXPECT_EQ((*ps)->GetHobList(ps, &list), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list), host.Core().HobListAddress());
  VOID* hob = nullptr;
  EXPECT_EQ((*ps)->CreateHob(ps, EFI_HOB_TYPE_GUID_EXTENSION, 0x50, &hob), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobLength, 0x50);
  // The core logs each service call in order: GetHobList first, then CreateHob at index 1.
  ASSERT_EQ(host.Core().Calls().size(), 2u);
  EXPECT_EQ(host.Core().Calls()[1].service, "CreateHob");
}

TEST(HostPei, UnusedServicesStopNamingThemselves) {
  sim::HostPei host{sim::Scenario{}};
  const EFI_PEI_SERVICES* table = *host.Services();
  using Unused = void (*)();
  // One argument-free pointer type serves all three services, since the arguments play no part:
  // each is expected to end the process with its own name in the message.
  EXPECT_DEATH(reinterpret_cast<Unused>(table->ReInstallPpi)(), "ReInstallPpi");
  EXPECT_DEATH(reinterpret_cast<Unused>(table->FreePages)(), "FreePages");
  EXPECT_DEATH(reinterpret_cast<Unused>(table->AllocatePool)(), "AllocatePool");
}

// What the native notify function saw.
struct Seen {
  int calls = 0;
  EFI_PEI_SERVICES** services = nullptr;
  EFI_PEI_NOTIFY_DESCRIPTOR* descriptor = nullptr;
  VOID* ppi = nullptr;
  uint32_t sioPortWrites = 0;  // board accesses made before the callback ran
};
// A notify function gets no context argument, so its findings go into a global. Each test that
// runs it has to reset this first, or counts from an earlier test carry over.
Seen gSeen;

EFI_STATUS RecordingNotify(EFI_PEI_SERVICES** ps, EFI_PEI_NOTIFY_DESCRIPTOR* d, VOID* ppi) {
  gSeen.calls++;
  gSeen.services = ps;
  gSeen.descriptor = d;
  gSeen.ppi = ppi;
  // Counts all trace entries so far, whatever the port. It is taken before the callback's own
  // write, so that write is not included.
  gSeen.sioPortWrites = static_cast<uint32_t>(sim::ActiveBoard()->AccessTrace().Entries().size());
  cpu::PortOut8(0xE34A, 0x01);  // the callback's mark in the trace
  return 0x7;                   // a warning: visible as the callback status
}

constexpr EFI_GUID kOtherGuid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
// Descriptors hold a non-const GUID pointer, so they need writable copies rather than the
// constants.
EFI_GUID gVariableGuid = kEfiPeiReadOnlyVariable2PpiGuid;
EFI_GUID gOtherGuid = kOtherGuid;
// Both descriptors use the same function, so a match on the wrong GUID would show up as an extra
// call or as the address of entry 0. The terminate flag on the last entry is what ends the list.
const EFI_PEI_NOTIFY_DESCRIPTOR kNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gOtherGuid, RecordingNotify},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gVariableGuid,
     RecordingNotify},
};

// A stand-in entry: registers the notification, leaves a mark on the board,
// and records a tracking HOB through the services found via the IDT.
EFI_STATUS FakeEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** ps) {
  const EFI_PEI_SERVICES** found = ServicesFromIdt();
  // Returning an error here makes a wrong pointer below the IDT visible as the entry status.
  if (found != ps) return EFI_DEVICE_ERROR;
  (*ps)->NotifyPpi(ps, kNotifyList);
  // Written after registration, so its place in the trace relative to the callback's 0xE34A tells
  // whether the callback ran inside NotifyPpi or later.
  cpu::PortOut8(0x6E, 0x23);
  VOID* hob = nullptr;
  if (EFI_ERROR((*ps)->CreateHob(ps, EFI_HOB_TYPE_GUID_EXTENSION, 0x50, &hob))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* guidHob = static_cast<EFI_HOB_GUID_TYPE*>(hob);
  guidHob->Name = sim::kRangeTrackingHobGuid;
  auto* payload = reinterpret_cast<uint8_t*>(guidHob + 1);
  // 0x50 bytes less the 24-byte GUID HOB header leave 56 for the payload. Each byte holds its own
  // index, so a shifted or cut copy is noticed.
  for (int i = 0; i < 56; ++i) payload[i] = static_cast<uint8_t>(i);
  return EFI_SUCCESS;
}

TEST(RunHost, VariablePpiAfterTheEntryRunsTheCallbackThen) {
  gSeen = {};
  const sim::RunResult r = sim::RunHost(sim::Scenario{}, FakeEntry);
  EXPECT_EQ(r.entryStatus, EFI_SUCCESS);
  EXPECT_TRUE(r.callbackRan);
  EXPECT_EQ(r.callbackStatus, 0x7u);
  EXPECT_EQ(gSeen.calls, 1);
  // The second descriptor is the one for the variable PPI; the other GUID is not installed in this
  // run.
  EXPECT_EQ(gSeen.descriptor, &kNotifyList[1]);
  EXPECT_NE(gSeen.ppi, nullptr);
  EXPECT_EQ(gSeen.sioPortWrites, 1u);  // the entry's own write came first
  ASSERT_EQ(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[0].address, 0x6Eu);
  EXPECT_EQ(r.trace[1].address, 0xE34Au);
  ASSERT_TRUE(r.trackingTable);
  for (int i = 0; i < 56; ++i) EXPECT_EQ((*r.trackingTable)[i], i);
  EXPECT_EQ(r.after.lpc.ioDecodeRanges.Raw(), 0);
  EXPECT_EQ(r.after.superIoChip23, 0x80);
  EXPECT_EQ(r.after.boardController[0x4A], 0xA4);  // not forwarded: the write was dropped
  std::vector<std::string> services;
  for (const sim::ServiceCall& c : r.calls) services.push_back(c.service);
  // InstallPpi comes after the entry's two calls, and the notification follows from it, which is
  // the order this scenario stands for.
  EXPECT_EQ(services, (std::vector<std::string>{"NotifyPpi", "CreateHob", "InstallPpi", "Notify"}));
}

TEST(RunHost, VariablePpiBeforeTheEntryRunsTheCallbackInsideNotifyPpi) {
  gSeen = {};
  sim::Scenario s;
  // With the PPI already present, registering dispatches at once, so the callback's write precedes
  // the entry's and it sees an empty trace.
  s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
  const sim::RunResult r = sim::RunHost(s, FakeEntry);
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.sioPortWrites, 0u);
  ASSERT_EQ(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[0].address, 0xE34Au);
  EXPECT_EQ(r.trace[1].address, 0x6Eu);
}

// Two faults at once: nothing triggers the notification, and the entry gives up at CreateHob.
// Callback status and tracking table must then be unset rather than hold some default value.
TEST(RunHost, NoVariablePpiNoCallbackAndAFailingCreateHob) {
  gSeen = {};
  sim::Scenario s;
  s.pei.variablePpi = sim::VariablePpiWhen::Never;
  s.pei.createHobFails = true;
  const sim::RunResult r = sim::RunHost(s, FakeEntry);
  EXPECT_EQ(r.entryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(r.callbackRan);
  EXPECT_FALSE(r.callbackStatus);
  EXPECT_FALSE(r.trackingTable);
  EXPECT_EQ(gSeen.calls, 0);
}

TEST(HostPei, NativeGetVariableFollowsThePpiContract) {
  sim::HostPei host{sim::Scenario{}};
  host.InstallVariablePpi();
  const EFI_PEI_SERVICES** ps = host.Services();
  VOID* ppi = nullptr;
  ASSERT_EQ((*ps)->LocatePpi(ps, &kEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &ppi), EFI_SUCCESS);
  ASSERT_EQ(ppi, host.VariablePpi());
  auto* variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(ppi);
  // The 0xEE fill lets the check of byte 0x06 prove that data was copied into the buffer.
  std::vector<uint8_t> buffer(0x17E8, 0xEE);
  UINTN size = 0x17E8;
  EXPECT_EQ(variables->GetVariable(variables, u"PchSetup", &sim::kPchSetupVariableGuid, nullptr,
                                   &size, buffer.data()),
            EFI_SUCCESS);
  EXPECT_EQ(size, 0x17E8u);
  EXPECT_EQ(buffer[0x06], 0x01);
  // The size is both input and output. With room for 16 bytes the call fails and reports the
  // needed 0xD53 instead.
  size = 16;
  EXPECT_EQ(variables->GetVariable(variables, u"Setup", &sim::kSetupVariableGuid, nullptr, &size,
                                   buffer.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0xD53u);
  // The name exists, but under another GUID, and the size is now large enough, so only the
  // mismatch of the pair can cause the failure.
  EXPECT_EQ(variables->GetVariable(variables, u"Setup", &sim::kPchSetupVariableGuid, nullptr, &size,
                                   buffer.data()),
            EFI_NOT_FOUND);
}

}  // namespace

// A callback that registers itself again: with the variable PPI installed,
// each registration dispatches at once, inside the callback before it.
EFI_STATUS ReRegisteringNotify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*);
const EFI_PEI_NOTIFY_DESCRIPTOR kSelfList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gVariableGuid,
     ReRegisteringNotify}};
EFI_STATUS ReRegisteringNotify(EFI_PEI_SERVICES** ps, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  gSeen.calls++;
  // Notify functions receive a non-const table pointer while NotifyPpi takes a const one, hence
  // the cast.
  const EFI_PEI_SERVICES** services = const_cast<const EFI_PEI_SERVICES**>(ps);
  return (*services)->NotifyPpi(services, kSelfList);
}
// Registers once and returns. The scenario used below installs the PPI after the entry, so the
// first callback runs then and the nesting starts from there.
EFI_STATUS SelfNotifyingEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** ps) {
  return (*ps)->NotifyPpi(ps, kSelfList);
}

TEST(RunHost, NotificationsNestOnlyToTheirBound) {
  gSeen = {};
  sim::Scenario s;
  s.pei.maxNotifyDepth = 3;
  std::string bound;
  sim::RunHostBounded(s, SelfNotifyingEntry, &bound);
  // Calls one to three each register again; the third one's registration would open a fourth
  // level, which the bound stops before the function is entered. Without a bound the chain would
  // recurse until the stack ran out.
  EXPECT_EQ(gSeen.calls, 3);
  EXPECT_NE(bound.find("notifications nested past their bound of 3"), std::string::npos) << bound;
}
