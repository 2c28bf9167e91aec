#include <gtest/gtest.h>

#include "BoardModel.h"
#include "DecodeType.h"
#include "EfiBase.h"
#include "PciCfgAddress.h"
#include "Platform.h"

TEST(Status, OnlyBit31MarksAnError) {
  struct Case {
    EFI_STATUS status;
    bool error;
  };
  const Case cases[] = {{EFI_SUCCESS, false}, {0x00000001, false} /* a warning */,
                        {0x7FFFFFFF, false},  {EFI_INVALID_PARAMETER, true},
                        {EFI_TIMEOUT, true},  {0x80000000, true}};
  for (const Case& c : cases) EXPECT_EQ(EFI_ERROR(c.status), c.error) << std::hex << c.status;
}

TEST(Status, CodesHaveTheirIa32Values) {
  EXPECT_EQ(EFI_INVALID_PARAMETER, 0x80000002u);
  EXPECT_EQ(EFI_UNSUPPORTED, 0x80000003u);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, 0x80000005u);
  EXPECT_EQ(EFI_DEVICE_ERROR, 0x80000007u);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, 0x80000009u);
  EXPECT_EQ(EFI_NOT_FOUND, 0x8000000Eu);
  EXPECT_EQ(EFI_NO_RESPONSE, 0x80000010u);
  EXPECT_EQ(EFI_TIMEOUT, 0x80000012u);
}

TEST(PciCfgAddress, FieldsLandInTheirBits) {
  EXPECT_EQ(PciCfgAddress(0x12, 0x1F, 0x7, 0xFFF), 0x12FFFFFu);
  EXPECT_EQ(PciCfgAddress(0, 0, 0, 0xFC), 0xFCu);
  EXPECT_EQ(PciCfgAddress(1, 2, 3, 4, 1), 0x100113004ull);
  // Out-of-range fields are cut to their width, not carried into neighbours.
  EXPECT_EQ(PciCfgAddress(0x100, 0x20, 0x8, 0x1000), 0u);
}

TEST(DecodeType, SplitsDeviceAndTarget) {
  EXPECT_EQ(DecodeDeviceType(0xFFFFF1FF), 0xFF);
  EXPECT_EQ(DecodeTarget(0xFFFFF1FF), 1u);
  EXPECT_EQ(DecodeTarget(0xF00), 15u);
}

// The default platform's image is built from these: they are the board's
// fixed addresses, and the default simulated board has its window where the
// default build looks for it.
TEST(Platform, DefaultPlatformKeepsTheBoardsFixedAddresses) {
  EXPECT_EQ(kPlatformConfigWindowBase, 0xC0000000u);
  EXPECT_EQ(kPlatformSidebandWindowBase, 0xE0000000u);
  EXPECT_EQ(kPlatformFixedMmioBase, 0xFED00000u);
  EXPECT_EQ(kPlatformP2sbFunction, PciCfgAddress(0, 31, 1, 0));
  EXPECT_EQ(sim::DefaultBoardConfig().cfgWindowBase, kPlatformConfigWindowBase);
}
