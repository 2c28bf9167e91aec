// A platform's module constants and its default simulated board
// (platforms/<name>/Board.json) describe one chipset. Built once per
// platform, each time with that platform's constants.
#include <gtest/gtest.h>

#include "Platform.h"
#include "cli/BoardFile.h"
#include "sim/Registers.h"

namespace {

TEST(PlatformBoard, DefaultBoardIsWhereTheModuleBuildLooks) {
  const sim::BoardConfig b = cli::PlatformBoard(BIOP_TEST_PLATFORM).board;
  EXPECT_EQ(b.cfgWindowBase, kPlatformConfigWindowBase);
  EXPECT_EQ(b.sidebandWindowBase, kPlatformSidebandWindowBase);
  EXPECT_EQ(kPlatformP2sbFunction, PciCfgAddress(0, hw::p2sb::kDevice, hw::p2sb::kFunction, 0));
}

}  // namespace
