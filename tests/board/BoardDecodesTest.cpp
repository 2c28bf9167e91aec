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
void SeedTrackingHob(sim::HostPei& pei, const RANGE_TABLE& table) {
  uint32_t hob = 0;
  ASSERT_EQ(pei.Core().CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, kTrackingHobLength, &hob),
            EFI_SUCCESS);
  uint8_t* bytes = pei.Core().Arena().Ptr(hob);
  memcpy(bytes + offsetof(EFI_HOB_GUID_TYPE, Name), &kRangeTrackingHobGuid, sizeof(EFI_GUID));
  memcpy(bytes + kTrackingTableOffset, &table, sizeof(table));
}

RANGE_RECORD Span(uint16_t start, uint16_t end, uint16_t previous = 0) {
  return {previous,
          start,
          end,
          static_cast<uint16_t>(start & 0xFF00),
          static_cast<uint16_t>(start | 0x00FF),
          static_cast<uint16_t>(end - start + 1),
          1,
          0};
}

}  // namespace

// Row 0 finds no record (EFI_OUT_OF_RESOURCES): row 1 and the controller
// window are still requested and the entry succeeds; the script then finds
// the Super I/O window closed.
TEST(OpenBoardDecodes, RowWithoutTrackingRoomIsSkippedAndTheRestGoesOn) {
  RANGE_TABLE seed{};
  seed.Records[0] = Span(0x400, 0x40F);
  seed.Records[1] = Span(0x500, 0x50F);
  seed.Records[2] = Span(0x2E0, 0x2EF);
  seed.Records[3] = Span(0x300, 0x30F);
  sim::HostPei pei(sim::Scenario{});
  SeedTrackingHob(pei, seed);

  EXPECT_EQ(pei.CallEntry(&_ModuleEntryPoint), EFI_SUCCESS);
  const sim::RunResult r = pei.Collect();
  EXPECT_EQ(hw::RawValues(r.after.lpc.genericRanges0),
            (std::array<uint32_t, 4>{kRange2E0, kRange300, kRangeBoardCtl, 0}));

  RANGE_TABLE expected = seed;
  expected.Records[2] = Span(0x2E0, 0x2FF, 0x2E0);
  expected.Records[3] = Span(0x300, 0x311, 0x300);
  ASSERT_TRUE(r.trackingTable.has_value());
  EXPECT_EQ(0, memcmp(r.trackingTable->data(), &expected, sizeof(expected)));

  const auto script = Ports(r.trace, kSioIndex, kSioData);
  EXPECT_EQ(script.size(), 15u);
  for (const auto& e : script) EXPECT_EQ(e.region, sim::Region::NotForwarded);
}
