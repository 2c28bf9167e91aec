// HOB access: the services pointer below the IDT, the GUID HOB walks and GUID
// HOB creation, against the PEI core model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pei/Hob.h"
#include "pei/internal/Hob.h"
#include "sim/HostRun.h"

namespace {

// The three names differ as little as possible: B from A only in the last byte, C from A only in
// the first field. A comparison that stops early or skips a field would take one for the other.
constexpr EFI_GUID kGuidA = {
    0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
constexpr EFI_GUID kGuidB = {
    0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFF}};
constexpr EFI_GUID kGuidC = {
    0xFFFFFFFF, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

constexpr uint16_t kTypeMemoryAllocation = 0x0002;
constexpr uint16_t kTypeResource = 0x0003;

// A HOB list in plain memory, built HOB by HOB.
class HobList {
 public:
  // Appends one HOB: an 8-byte header, then the name at offset 8 if one is given. The length is
  // also the step to the next HOB, so it must cover what is written, and multiples of 8 keep the
  // next header aligned. A whole list must fit the 1024 bytes of storage_.
  HobList& Add(uint16_t type, uint16_t length, const EFI_GUID* name = nullptr) {
    size_t at = used_;
    used_ += length;
    EFI_HOB_GENERIC_HEADER header = {type, length, 0};
    std::memcpy(Bytes() + at, &header, sizeof header);
    if (name != nullptr) std::memcpy(Bytes() + at + 8, name, sizeof *name);
    starts_.push_back(at);
    return *this;
  }
  HobList& Guid(const EFI_GUID& name, uint16_t length = 0x50) {
    return Add(EFI_HOB_TYPE_GUID_EXTENSION, length, &name);
  }
  HobList& End() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  VOID* Start() { return Bytes(); }
  // The index counts Add calls from 0, the closing HOB included; at() throws for an index that was
  // not added.
  VOID* Hob(size_t index) { return Bytes() + starts_.at(index); }

 private:
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(storage_.data()); }
  // Eight-byte elements align the HOBs. The fill is not zero, so bytes past the last HOB read as
  // type 0xA5A5, which is neither a GUID HOB nor a closing one. The vector is not resized, so
  // pointers from Start and Hob hold as long as the list lives.
  std::vector<uint64_t> storage_ = std::vector<uint64_t>(128, 0xA5A5A5A5A5A5A5A5ull);
  std::vector<size_t> starts_;
  size_t used_ = 0;
};

// A GetHobList that the test controls.
struct FakeGetHobList {
  EFI_STATUS status = EFI_SUCCESS;
  // False leaves the caller's pointer as it was.
  bool writes = true;
  VOID* list = nullptr;
  int calls = 0;
};
// Global because the service is a plain function pointer with no argument through which a test
// could hand over its settings.
FakeGetHobList gFake;

EFI_STATUS FakeGetHobListService(const EFI_PEI_SERVICES**, VOID** hobList) {
  gFake.calls++;
  // The pointer is written whatever the status, so a test can pair an error with a usable list.
  if (gFake.writes) *hobList = gFake.list;
  return gFake.status;
}

class Hob : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override {
    RestoreServices();
    pei_.reset();
  }

  // Swaps in a fresh core model. The table pointer goes back first, while the model that supplied
  // its cell still exists, and the old model is destroyed before the new one is built, so the two
  // do not overlap.
  void Boot(const sim::PeiConfig& pei = sim::DefaultPeiConfig()) {
    RestoreServices();
    pei_.reset();
    sim::Scenario scenario;
    scenario.pei = pei;
    pei_ = std::make_unique<sim::HostPei>(scenario);
  }

  // Points the services table at a copy whose GetHobList is the fake.
  void UseFakeGetHobList(const FakeGetHobList& fake) {
    gFake = fake;
    // cell_ is the word that holds the table pointer. Redirecting it leaves the core's own table
    // untouched, and the copy keeps the core's other services.
    cell_ = const_cast<const EFI_PEI_SERVICES**>(pei_->Services());
    saved_ = *cell_;
    fakeTable_ = *saved_;
    fakeTable_.GetHobList = FakeGetHobListService;
    *cell_ = &fakeTable_;
  }
  void RestoreServices() {
    // A null cell_ means no fake is in place, so Boot and TearDown can call this whether or not
    // the test installed one.
    if (cell_ != nullptr) *cell_ = saved_;
    cell_ = nullptr;
  }

  std::unique_ptr<sim::HostPei> pei_;
  const EFI_PEI_SERVICES** cell_ = nullptr;
  const EFI_PEI_SERVICES* saved_ = nullptr;
  EFI_PEI_SERVICES fakeTable_{};
};

TEST_F(Hob, ServicesPointerIsTheWordBelowTheIdtBase) {
  EXPECT_EQ(GetPeiServicesPointer(), pei_->Services());
}

TEST_F(Hob, HobListStartIsWhatTheCoreReports) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetHobListStart()), pei_->Core().HobListAddress());
}

TEST_F(Hob, FindFirstGuidHobWalksTheListFromItsStart) {
  struct Case {
    const char* name;
    void (*build)(HobList&);
    int expected;  // index of the HOB found, -1 for none
  };
  // Indexes count HOBs in building order. In the second case they start at 0, 56, 104 and 120, so
  // a walk that steps by anything but each HOB's length misses the one at 120.
  const Case cases[] = {
      {"only the closing HOB", [](HobList& l) { l.End(); }, -1},
      {"other types stepped over",
       [](HobList& l) {
         l.Add(EFI_HOB_TYPE_HANDOFF, 56).Add(kTypeResource, 0x30).Add(EFI_HOB_TYPE_UNUSED, 16);
         l.Guid(kGuidA).End();
       },
       3},
      {"other names stepped over",
       [](HobList& l) { l.Guid(kGuidB).Guid(kGuidC, 0x20).Guid(kGuidA).End(); }, 2},
      {"the first of two with the name",
       [](HobList& l) { l.Guid(kGuidA, 0x20).Guid(kGuidA).End(); }, 0},
      {"no HOB with the name",
       [](HobList& l) { l.Add(kTypeMemoryAllocation, 0x30).Guid(kGuidB).End(); }, -1},
      {"nothing after the closing HOB", [](HobList& l) { l.Guid(kGuidB).End().Guid(kGuidA).End(); },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HobList list;
    c.build(list);
    UseFakeGetHobList({EFI_SUCCESS, true, list.Start(), 0});
    VOID* expected = c.expected < 0 ? nullptr : list.Hob(c.expected);
    EXPECT_EQ(FindFirstGuidHob(&kGuidA), expected);
    // Needed before the next round: UseFakeGetHobList saves whatever the cell holds, which would
    // otherwise be the fake table itself.
    RestoreServices();
  }
}

TEST_F(Hob, EveryLookupFetchesTheListAgain) {
  HobList first, second;
  first.Guid(kGuidA).End();
  second.Guid(kGuidB).Guid(kGuidA).End();
  UseFakeGetHobList({EFI_SUCCESS, true, first.Start(), 0});
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), first.Hob(0));
  // Only the fake's answer changes here. A lookup that kept the old pointer would still return the
  // first list's HOB.
  gFake.list = second.Start();
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), second.Hob(1));
  EXPECT_EQ(gFake.calls, 2);
}

TEST_F(Hob, AWarningFromGetHobListStillGivesTheList) {
  HobList list;
  list.Guid(kGuidA).End();
  // Bit 31 marks an error in a 32-bit EFI_STATUS. It is clear here, so the value is a warning.
  UseFakeGetHobList({0x00000001, true, list.Start(), 0});
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), list.Hob(0));
}

// Without a HOB list the walks see an empty list: an error status is not
// trusted even when a list pointer came back, and a NULL list is not walked.
TEST_F(Hob, NoHobListMeansNoGuidHob) {
  HobList list;
  list.Guid(kGuidA).End();
  struct Case {
    const char* name;
    FakeGetHobList fake;
  };
  // The list in the first case does hold kGuidA, so a lookup that used the pointer despite the
  // error would find it and fail the test.
  const Case cases[] = {
      {"error with a list pointer", {EFI_NOT_FOUND, true, list.Start(), 0}},
      {"error, pointer not written", {EFI_NOT_FOUND, false, nullptr, 0}},
      {"success with NULL", {EFI_SUCCESS, true, nullptr, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseFakeGetHobList(c.fake);
    EXPECT_EQ(GetHobListStart(), nullptr);
    EXPECT_EQ(FindFirstGuidHob(&kGuidA), nullptr);
    RestoreServices();
  }
  EXPECT_EQ(NextGuidExtensionHob(nullptr), nullptr);
  EXPECT_EQ(FindGuidHobFrom(&kGuidA, nullptr), nullptr);
}

TEST_F(Hob, FailingCoreGetHobListFindsNothing) {
  sim::PeiConfig config = sim::DefaultPeiConfig();
  config.getHobListFails = true;
  // Here the failure comes from the core model, not from the fake. The setting is part of the
  // config a core is built from, so the one SetUp booted has to be replaced.
  Boot(config);
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), nullptr);
}

// No core is booted for the HobWalk tests, as these functions get their HOB as an argument. Hob(1)
// is a resource HOB, so the walk moves on to Hob(2); Hob(3) closes the list and gives NULL.
TEST(HobWalk, NextGuidExtensionHobExaminesTheGivenHobFirst) {
  HobList list;
  list.Guid(kGuidB).Add(kTypeResource, 0x30).Guid(kGuidA).End();
  EXPECT_EQ(NextGuidExtensionHob(list.Hob(0)), list.Hob(0));
  EXPECT_EQ(NextGuidExtensionHob(list.Hob(1)), list.Hob(2));
  EXPECT_EQ(NextGuidExtensionHob(list.Hob(3)), nullptr);
}

TEST(HobWalk, FindGuidHobFromStartsAtTheGivenHob) {
  HobList list;
  list.Guid(kGuidA).Guid(kGuidB).Guid(kGuidA, 0x28).End();
  EXPECT_EQ(FindGuidHobFrom(&kGuidA, list.Hob(0)), list.Hob(0));
  EXPECT_EQ(FindGuidHobFrom(&kGuidA, list.Hob(1)), list.Hob(2));
  // The search only goes forward: the one B is at index 1, behind the starting point.
  EXPECT_EQ(FindGuidHobFrom(&kGuidB, list.Hob(2)), nullptr);
}

TEST(HobWalk, GuidEqualsComparesAllSixteenBytes) {
  EFI_GUID same = kGuidA;
  EXPECT_EQ(GuidEquals(&kGuidA, &same), TRUE);
  // Flipping one bit in each byte in turn, with both argument orders, shows that no byte is left
  // out of the comparison.
  for (size_t i = 0; i < sizeof(EFI_GUID); ++i) {
    EFI_GUID other = kGuidA;
    reinterpret_cast<uint8_t*>(&other)[i] ^= 0x80;
    EXPECT_EQ(GuidEquals(&kGuidA, &other), FALSE) << "byte " << i;
    EXPECT_EQ(GuidEquals(&other, &kGuidA), FALSE) << "byte " << i;
  }
}

TEST_F(Hob, CreateGuidHobReturnsThePayloadOfANewNamedHob) {
  uint8_t* payload = static_cast<uint8_t*>(CreateGuidHob(&kGuidA));
  ASSERT_NE(payload, nullptr);
  // 0x18 is the 8-byte header plus the 16-byte name, which leaves 0x50 - 0x18 = 0x38 bytes of
  // payload.
  auto* hob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(payload - 0x18);
  EXPECT_EQ(hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(hob->Header.HobLength, 0x50);
  // Asked for the 0x50 bytes it fills: the core model rounds a length up to
  // 8, so the HOB's own length would not show a request one byte short.
  std::vector<std::string> created;
  for (const sim::ServiceCall& call : pei_->Collect().calls)
    if (call.service == "CreateHob") created.push_back(call.detail);
  // 80 is 0x50. The single entry also shows that CreateHob was called just once.
  EXPECT_EQ(created, std::vector<std::string>{"type 4 length 80"});
  EXPECT_EQ(std::memcmp(&hob->Name, &kGuidA, sizeof kGuidA), 0);
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), hob);
  EXPECT_EQ(FindFirstGuidHob(&kGuidB), nullptr);
  // A second HOB of the same name comes later in the list.
  uint8_t* second = static_cast<uint8_t*>(CreateGuidHob(&kGuidA));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), hob);
  // payload + 0x38 is the first byte past the first HOB, so the search starts at the HOB that
  // follows it.
  EXPECT_EQ(FindGuidHobFrom(&kGuidA, payload + 0x38), second - 0x18);
}

TEST_F(Hob, CreateHobFailureGivesNull) {
  sim::PeiConfig config = sim::DefaultPeiConfig();
  config.createHobFails = true;
  Boot(config);
  EXPECT_EQ(AllocateGuidExtensionHob(), nullptr);
  EXPECT_EQ(CreateGuidHob(&kGuidA), nullptr);
  EXPECT_EQ(FindFirstGuidHob(&kGuidA), nullptr);
}

// Only bit 31 of CreateHob's status counts: a warning hands the HOB over, an
// error gives NULL even when the core also handed back a HOB.
TEST_F(Hob, CreateHobStatusDecidesAloneWhetherTheHobIsUsed) {
  struct Case {
    EFI_STATUS status;
    bool used;
  };
  const Case cases[] = {
      {EFI_SUCCESS, true},
      {0x00000004, true},  // a warning
      {EFI_OUT_OF_RESOURCES, false},
      {EFI_DEVICE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    sim::PeiConfig config = sim::DefaultPeiConfig();
    config.createHobStatus = c.status;
    Boot(config);
    VOID* hob = AllocateGuidExtensionHob();
    EXPECT_EQ(hob != nullptr, c.used);
    // The HOB allocated just above does not carry kGuidA, so the lookup below must return this
    // second one.
    uint8_t* payload = static_cast<uint8_t*>(CreateGuidHob(&kGuidA));
    EXPECT_EQ(payload != nullptr, c.used);
    // The core made the HOB either way; it is named only when it is used.
    const VOID* named = FindFirstGuidHob(&kGuidA);
    EXPECT_EQ(named, c.used ? payload - 0x18 : nullptr);
  }
}

}  // namespace
