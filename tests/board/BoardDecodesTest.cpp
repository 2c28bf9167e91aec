// OpenBoardDecodes with the decode layer, over a tracking table left by an
// earlier phase.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardTestSupport.h"
#include "decode/RangeTracking.h"

using namespace boardtest;

namespace {

constexpr uint16_t kTrackingHobLength = 0x50;
constexpr uint32_t kTrackingTableOffset = 0x18;

// Puts a tracking HOB holding `Table` into the core's HOB list.
void SeedTrackingHob(sim::HostPei& Pei, const RANGE_TABLE& Table) {
  uint32_t Hob = 0;
  ASSERT_EQ(Pei.Core().CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, kTrackingHobLength, &Hob),
            EFI_SUCCESS);
  uint8_t* Bytes = Pei.Core().Arena().Ptr(Hob);
  memcpy(Bytes + offsetof(EFI_HOB_GUID_TYPE, Name), &kRangeTrackingHobGuid, sizeof(EFI_GUID));
  memcpy(Bytes + kTrackingTableOffset, &Table, sizeof(Table));
}

RANGE_RECORD Span(uint16_t Start, uint16_t End, uint16_t Previous = 0) {
  return {Previous,
          Start,
          End,
          static_cast<uint16_t>(Start & 0xFF00),
          static_cast<uint16_t>(Start | 0x00FF),
          static_cast<uint16_t>(End - Start + 1),
          1,
          0};
}

}  // namespace

// Row 0 finds no record (EFI_OUT_OF_RESOURCES): row 1 and the controller
// window are still requested and the entry succeeds; the script then finds
// the Super I/O window closed.
TEST(OpenBoardDecodes, RowWithoutTrackingRoomIsSkippedAndTheRestGoesOn) {
  RANGE_TABLE Seed{};
  Seed.Records[0] = Span(0x400, 0x40F);
  Seed.Records[1] = Span(0x500, 0x50F);
  Seed.Records[2] = Span(0x2E0, 0x2EF);
  Seed.Records[3] = Span(0x300, 0x30F);
  sim::HostPei Pei(sim::Scenario{});
  SeedTrackingHob(Pei, Seed);

  EXPECT_EQ(Pei.CallEntry(&_ModuleEntryPoint), EFI_SUCCESS);
  const sim::RunResult R = Pei.Collect();
  EXPECT_EQ(R.lpc.genericRanges0,
            (std::array<uint32_t, 4>{kRange2E0, kRange300, kRangeBoardCtl, 0}));

  RANGE_TABLE Expected = Seed;
  Expected.Records[2] = Span(0x2E0, 0x2FF, 0x2E0);
  Expected.Records[3] = Span(0x300, 0x311, 0x300);
  ASSERT_TRUE(R.trackingTable.has_value());
  EXPECT_EQ(0, memcmp(R.trackingTable->data(), &Expected, sizeof(Expected)));

  const auto Script = Ports(R.trace, kSioIndex, kSioData);
  EXPECT_EQ(Script.size(), 15u);
  for (const auto& E : Script) EXPECT_EQ(E.region, sim::Region::Undecoded);
}
