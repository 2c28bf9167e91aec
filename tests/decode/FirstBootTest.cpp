// The decode requests of a first boot on an empty board: the two tracked
// windows, then the board controller's 256 ports.
#include <gtest/gtest.h>

#include "DecodeFixture.h"
#include "decode/IoDecode.h"
#include "decode/RangeTracking.h"

namespace {

using namespace decodetest;

// Replays three decode requests against one empty board and checks what they leave behind: the
// writes in order, the bridge and mirror values, the tracking table in its HOB and the ports that
// then decode. The requests share the board, so each takes the next free slots of target 0 and
// their order fixes the slot numbers. The second is split at 0x300, which is why three requests
// fill four slots.
class FirstBoot : public DecodeTest {};

TEST_F(FirstBoot, FourGenericRangesOnTarget0AndTheTrackingTable) {
  Boot();
  EXPECT_EQ(RequestTrackedIoRange(0x00080068, 0xFF), EFI_SUCCESS);
  EXPECT_EQ(RequestTrackedIoRange(0x003202E0, 0xFF), EFI_SUCCESS);
  EXPECT_EQ(SetIoDecode(0xE300, 0xFF, 0xFF), EFI_SUCCESS);

  // The second request is 0x32 ports from 0x2E0, so it ends at 0x311. Its part below 0x300 is 0x20
  // ports (0x001C02E1); the other 0x12 are rounded up to 0x20 (0x001C0301).
  const uint32_t ranges[4] = {0x00040069, 0x001C02E1, 0x001C0301, 0x00FCE301};
  std::vector<sim::Expect> expected;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    expected.push_back(Wr32(Mch(0x7A30 + 4 * slot), ranges[slot]));
    expected.push_back(Wr32(Lpc(0x84 + 4 * slot), ranges[slot]));
  }
  EXPECT_TRUE(Accesses(Writes(), expected));
  EXPECT_EQ(hw::RawValues(Board().Lpc().genericRanges0),
            (std::array<uint32_t, 4>{ranges[0], ranges[1], ranges[2], ranges[3]}));
  for (uint32_t slot = 0; slot < 4; ++slot)
    EXPECT_EQ(Probe().Mchbar<hw::mchbar::GenericMirror>(slot).Raw(), ranges[slot]);

  const uint8_t table[56] = {
      0x00, 0x00, 0x68, 0x00, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x01, 0x00,  //
      0x00, 0x00, 0xE0, 0x02, 0xFF, 0x02, 0x00, 0x02, 0xFF, 0x02, 0x20, 0x00, 0x01, 0x00,  //
      0x00, 0x00, 0x00, 0x03, 0x11, 0x03, 0x00, 0x03, 0xFF, 0x03, 0x12, 0x00, 0x01, 0x00,  //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  auto* hob = static_cast<EFI_HOB_GUID_TYPE*>(FindFirstGuidHob(&kRangeTrackingHobGuid));
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // The HOB header and GUID take 0x18 bytes and the table 56 (0x38), together 0x50.
  EXPECT_EQ(hob->Header.HobLength, 0x50);
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(hob) + 0x18;
  for (size_t i = 0; i < 56; ++i) EXPECT_EQ(payload[i], table[i]) << "byte " << i;

  // 0x31F lies past the requested end 0x311 but decodes all the same, because the hardware range
  // was rounded up.
  for (uint16_t port : {0x68, 0x6F, 0x2E0, 0x311, 0x31F, 0xE300, 0xE3FF}) {
    EXPECT_TRUE(Probe().DecodesOnTarget0(port)) << std::hex << port;
  }
  EXPECT_FALSE(Probe().DecodesOnTarget0(0x70));
  EXPECT_FALSE(Probe().DecodesOnTarget0(0x320));
}

}  // namespace
