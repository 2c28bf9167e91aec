// The PEI core model on its logical interface: HOB list, PPI database and
// notifications, variables.
#include <gtest/gtest.h>

#include <cstring>

#include "PeiCore.h"
#include "PiPei.h"

namespace {

// The two GUIDs differ only in their last byte, 8 against 9, so a lookup that compared less than
// all 16 bytes would mix them up.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

EFI_HOB_GENERIC_HEADER HeaderAt(sim::LowArena& arena, uint32_t at) {
  EFI_HOB_GENERIC_HEADER h;
  std::memcpy(&h, arena.Ptr(at), sizeof h);
  return h;
}

// Returns a copy, so a test has to call it again after CreateHob to see the moved EfiEndOfHobList.
EFI_HOB_HANDOFF_INFO_TABLE Handoff(sim::LowArena& arena, const sim::PeiCore& core) {
  EFI_HOB_HANDOFF_INFO_TABLE t;
  std::memcpy(&t, arena.Ptr(core.HobListAddress()), sizeof t);
  return t;
}

// The HOBs from the list head to the end HOB, as (address, type).
std::vector<std::pair<uint32_t, uint16_t>> Walk(sim::LowArena& arena, const sim::PeiCore& core) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  // The bound of 100 ends the walk when a broken list has no end HOB or a HobLength of 0, which
  // would keep the address in place. The size checks in the tests then fail instead of the loop
  // hanging.
  for (uint32_t at = core.HobListAddress(); out.size() < 100;) {
    const EFI_HOB_GENERIC_HEADER h = HeaderAt(arena, at);
    out.push_back({at, h.HobType});
    // The end HOB is already in the result at this point, so a list without other HOBs has size 2:
    // handoff and end.
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    at += h.HobLength;
  }
  return out;
}

TEST(HobList, HandoffFirstEndLastAndCreateHobAppends) {
  sim::LowArena arena;
  sim::PeiConfig config;
  config.initialHobs = {{EFI_HOB_TYPE_GUID_EXTENSION, kGuidA, {0xAB}}, {0x0006, {}, {}}};
  sim::PeiCore core(config, arena);
  auto hobs = Walk(arena, core);
  ASSERT_EQ(hobs.size(), 4u);
  EXPECT_EQ(hobs[0].second, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[1].second, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(core.FindGuidHob(kGuidA), hobs[1].first);
  // The data of a GUID HOB follows the 8-byte generic header and the 16-byte GUID, hence offset
  // 0x18.
  EXPECT_EQ(*arena.Ptr(hobs[1].first + 0x18), 0xAB);
  EXPECT_EQ(hobs[3].second, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(Handoff(arena, core).EfiEndOfHobList, hobs[3].first);

  uint32_t hob = 0;
  ASSERT_EQ(core.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x4D, &hob), EFI_SUCCESS);
  EXPECT_EQ(hob, hobs[3].first);  // where the end HOB was
  const EFI_HOB_GENERIC_HEADER h = HeaderAt(arena, hob);
  EXPECT_EQ(h.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(h.HobLength, 0x50);  // rounded up to 8
  EXPECT_EQ(h.Reserved, 0u);
  // The walk steps by HobLength, so it reaches the new end HOB only if the stored length is the
  // rounded one: 0x4D becomes 0x50.
  hobs = Walk(arena, core);
  ASSERT_EQ(hobs.size(), 5u);
  EXPECT_EQ(hobs[4].first, hob + 0x50);
  EXPECT_EQ(hobs[4].second, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(Handoff(arena, core).EfiEndOfHobList, hob + 0x50);
  EXPECT_FALSE(core.FindGuidHob(kGuidB));

  uint32_t list = 0;
  EXPECT_EQ(core.GetHobList(&list), EFI_SUCCESS);
  EXPECT_EQ(list, core.HobListAddress());
}

// A forged HOB 8 bytes before the end of the HOB memory that claims 0xFFFF
// bytes: its name would lie past the HOB memory, so it is never found.
TEST(HobList, AHobRunningPastTheHobMemoryIsNotRead) {
  sim::LowArena arena;
  sim::PeiConfig config;
  sim::PeiCore core(config, arena);
  const uint32_t end = Walk(arena, core).back().first;
  const uint32_t limit = core.HobListAddress() + config.hobSpace;
  // The filler overwrites the end HOB and reaches exactly to the forged header, so a walk arrives
  // there by normal steps. The length must fit 16 bits, which limits how far the default hobSpace
  // can grow before the cast cuts it.
  const EFI_HOB_GENERIC_HEADER filler = {0x0006, static_cast<UINT16>(limit - 8 - end), 0};
  const EFI_HOB_GENERIC_HEADER forged = {EFI_HOB_TYPE_GUID_EXTENSION, 0xFFFF, 0};
  std::memcpy(arena.Ptr(end), &filler, sizeof filler);
  std::memcpy(arena.Ptr(limit - 8), &forged, sizeof forged);
  // The matching GUID really lies just past the limit, where the forged HOB's name would be.
  // Without it, a lookup that read too far could still miss and the test would prove nothing.
  std::memcpy(arena.Ptr(limit), &kGuidA, sizeof kGuidA);
  EXPECT_FALSE(core.FindGuidHob(kGuidA));
}

TEST(HobList, CreateHobFailsWhenToldOrOutOfRoomAndLeavesTheListAlone) {
  sim::LowArena arena;
  sim::PeiConfig told;
  told.createHobFails = true;
  sim::PeiCore failing(told, arena);
  // A marker value: the failed call must leave the out-parameter as it was.
  uint32_t hob = 0x1234;
  EXPECT_EQ(failing.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x50, &hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hob, 0x1234u);
  EXPECT_EQ(Walk(arena, failing).size(), 2u);

  sim::PeiConfig small;
  small.hobSpace = 56 + 0x50 + 8;  // handoff, one HOB of 0x50, the end HOB
  sim::PeiCore core(small, arena);
  EXPECT_EQ(core.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x50, &hob), EFI_SUCCESS);
  // The first HOB used up the space, so even the smallest HOB, a bare 8-byte header, no longer
  // fits.
  EXPECT_EQ(core.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x08, &hob), EFI_OUT_OF_RESOURCES);
  // A length of 4 is less than the generic header. The list is full as well, so this also fixes
  // the order of the checks: the bad length is reported, not the lack of room.
  EXPECT_EQ(core.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 4, &hob), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walk(arena, core).size(), 3u);
  // Refused calls are recorded too, with the status they returned.
  EXPECT_EQ(core.Calls().back().service, "CreateHob");
  EXPECT_EQ(core.Calls().back().status, EFI_INVALID_PARAMETER);
}

TEST(HobList, FailingGetHobListHandsOutAnEmptyList) {
  sim::LowArena arena;
  sim::PeiConfig config;
  config.getHobListFails = true;
  sim::PeiCore core(config, arena);
  uint32_t list = 0;
  EXPECT_TRUE(EFI_ERROR(core.GetHobList(&list)));
  // The address is handed out despite the error, so a caller that ignores the status and walks the
  // list stops at its first HOB.
  EXPECT_EQ(HeaderAt(arena, list).HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

// A core whose notify invoker records each dispatch and whether it happened
// inside a NotifyPpi call.
struct NotifyFixture : ::testing::Test {
  struct Dispatched {
    uint64_t notify;
    uint64_t descriptor;
    uint64_t ppi;
    size_t callsBefore;  // core calls recorded when the callback ran
  };
  sim::LowArena arena;
  // Must stay declared after the arena: members are initialised in declaration order, and the core
  // is built on the arena.
  sim::PeiCore core{sim::PeiConfig{}, arena};
  std::vector<Dispatched> dispatched;
  // What the callback returns. It differs from EFI_SUCCESS so that a test can tell the callback's
  // status from that of the service that triggered it.
  EFI_STATUS result = 0x5;

  void SetUp() override {
    core.SetNotifyInvoker([this](uint64_t n, uint64_t d, uint64_t p) {
      dispatched.push_back({n, d, p, core.Calls().size()});
      return result;
    });
  }
  // The descriptor address is derived from the notify address, so notify 0x20 comes with
  // descriptor 0x1020 and a swap of the two shows. Pass last as false for each entry but the final
  // one of a list.
  static sim::PeiCore::NotifyEntry Entry(const EFI_GUID& guid, uint64_t notify, bool last = true) {
    const uint64_t flags =
        EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | (last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0);
    return {flags, guid, notify, notify + 0x1000};
  }
};

TEST_F(NotifyFixture, InstallDispatchesPendingNotificationsForItsGuid) {
  ASSERT_EQ(core.NotifyPpi({Entry(kGuidA, 0x10, false), Entry(kGuidB, 0x20)}), EFI_SUCCESS);
  EXPECT_TRUE(dispatched.empty());
  // Only the entry for kGuidB runs. InstallPpi still returns success although the callback returns
  // 0x5; that status goes to NotifyResults and the Notify record.
  EXPECT_EQ(core.InstallPpi(kGuidB, 0xD0, 0xB0), EFI_SUCCESS);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].notify, 0x20u);
  EXPECT_EQ(dispatched[0].descriptor, 0x1020u);
  EXPECT_EQ(dispatched[0].ppi, 0xB0u);
  EXPECT_EQ(core.NotifyResults(), std::vector<EFI_STATUS>{0x5});
  EXPECT_EQ(core.Calls().back().service, "Notify");
  EXPECT_EQ(core.Calls().back().status, 0x5u);
}

TEST_F(NotifyFixture, AlreadyInstalledPpiIsDispatchedInsideNotifyPpi) {
  ASSERT_EQ(core.InstallPpi(kGuidA, 0xD0, 0xA0), EFI_SUCCESS);
  ASSERT_EQ(core.NotifyPpi({Entry(kGuidA, 0x10)}), EFI_SUCCESS);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].ppi, 0xA0u);
  // Recorded while NotifyPpi was under way: its own entry comes first.
  EXPECT_EQ(core.Calls()[dispatched[0].callsBefore - 2].service, "NotifyPpi");
  EXPECT_EQ(core.Calls().back().service, "Notify");
  // Installing a PPI with another GUID must not run the kGuidA notification again.
  core.InstallPpi(kGuidB, 0xD1, 0xB1);
  EXPECT_EQ(dispatched.size(), 1u);
}

TEST_F(NotifyFixture, RefusedListsRegisterNothing) {
  sim::PeiCore::NotifyEntry noType = Entry(kGuidA, 0x10);
  noType.flags = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  EXPECT_EQ(core.NotifyPpi({noType}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.NotifyPpi({Entry(kGuidA, 0x10, false)}), EFI_INVALID_PARAMETER);
  // An entry left over from either refused list would be dispatched by this install.
  core.InstallPpi(kGuidA, 0xD0, 0xA0);
  EXPECT_TRUE(dispatched.empty());

  sim::PeiConfig failing;
  failing.notifyPpiFails = true;
  sim::PeiCore other(failing, arena);
  // SetUp gave an invoker only to the fixture's core, so this one needs its own. Both append to
  // the same vector, which is still empty here.
  other.SetNotifyInvoker([this](uint64_t n, uint64_t d, uint64_t p) {
    dispatched.push_back({n, d, p, 0});
    return EFI_SUCCESS;
  });
  EXPECT_TRUE(EFI_ERROR(other.NotifyPpi({Entry(kGuidA, 0x10)})));
  other.InstallPpi(kGuidA, 0xD0, 0xA0);
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(NotifyFixture, LocatePpiByInstance) {
  core.InstallPpi(kGuidA, 0xD0, 0xA0);
  core.InstallPpi(kGuidB, 0xD1, 0xB1);
  core.InstallPpi(kGuidA, 0xD2, 0xA2);
  uint64_t d = 0;
  uint64_t p = 0;
  // Instances are counted from 0 per GUID in order of installation. The kGuidB entry in between is
  // skipped, so instance 1 is the third install, 0xD2.
  EXPECT_EQ(core.LocatePpi(kGuidA, 1, &d, &p), EFI_SUCCESS);
  EXPECT_EQ(d, 0xD2u);
  EXPECT_EQ(p, 0xA2u);
  // The descriptor output is optional and may be null.
  EXPECT_EQ(core.LocatePpi(kGuidA, 0, nullptr, &p), EFI_SUCCESS);
  EXPECT_EQ(p, 0xA0u);
  p = 0x77;
  EXPECT_EQ(core.LocatePpi(kGuidA, 2, &d, &p), EFI_NOT_FOUND);
  EXPECT_EQ(p, 0x77u);
}

TEST(Variables, GetVariableStatuses) {
  sim::LowArena arena;
  sim::PeiCore core(sim::DefaultPeiConfig(), arena);
  const std::u16string setup = u"Setup";
  // Larger than either default variable and filled with 0xEE, so that untouched bytes can be
  // recognised before and after the data.
  std::vector<uint8_t> buffer(8000, 0xEE);
  uint32_t attributes = 0;

  // One byte short: the call must report the full size needed and copy nothing, not even a part.
  uint64_t size = sim::kSetupVariableSize - 1;
  EXPECT_EQ(core.GetVariable(setup, sim::kSetupVariableGuid, nullptr, &size, buffer.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sim::kSetupVariableSize);
  EXPECT_EQ(buffer[0], 0xEE);

  // The size is both input and output, so it is set again before a call that needs the full
  // capacity.
  size = buffer.size();
  EXPECT_EQ(core.GetVariable(setup, sim::kSetupVariableGuid, &attributes, &size, buffer.data()),
            EFI_SUCCESS);
  EXPECT_EQ(size, sim::kSetupVariableSize);
  EXPECT_EQ(attributes, 0x7u);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[0xCF1], 0x01);
  EXPECT_EQ(buffer[sim::kSetupVariableSize], 0xEE);  // nothing beyond the data

  size = buffer.size();
  // Name and GUID must both match: the right name under the other variable's GUID is not found.
  // Nor is a mere prefix of the name, as in the next call.
  EXPECT_EQ(core.GetVariable(setup, sim::kPchSetupVariableGuid, nullptr, &size, buffer.data()),
            EFI_NOT_FOUND);
  EXPECT_EQ(core.GetVariable(u"Setu", sim::kSetupVariableGuid, nullptr, &size, buffer.data()),
            EFI_NOT_FOUND);
  EXPECT_EQ(core.GetVariable(setup, sim::kSetupVariableGuid, nullptr, nullptr, buffer.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.Calls().size(), 5u);
  EXPECT_EQ(core.Calls()[0].detail, "Setup");
}

TEST(Variables, DefaultOptionBytes) {
  const sim::PeiConfig pei = sim::DefaultPeiConfig();
  ASSERT_EQ(pei.variables.size(), 2u);
  const sim::Variable& setup = pei.variables[0];
  const sim::Variable& pch = pei.variables[1];
  EXPECT_EQ(setup.name, u"Setup");
  EXPECT_EQ(pch.name, u"PchSetup");
  ASSERT_EQ(setup.data.size(), 3411u);
  ASSERT_EQ(pch.data.size(), 6120u);
  // The whole contents are compared, so a nonzero default anywhere outside the listed bytes fails
  // the test. A new default option has to be added here as well.
  std::vector<uint8_t> want(3411, 0);
  const uint8_t blockA[] = {0x01, 0x01, 0x33, 0x11, 0x22, 0x44};
  std::memcpy(&want[0xCF1], blockA, sizeof blockA);
  EXPECT_EQ(setup.data, want);
  std::vector<uint8_t> wantPch(6120, 0);
  wantPch[0x06] = 0x01;
  EXPECT_EQ(pch.data, wantPch);
  EXPECT_EQ(pei.variablePpi, sim::VariablePpiWhen::AfterEntry);
}

}  // namespace
