// A platform's module build on its own default simulated board: the board
// (platforms/<name>/Board.json) is where the build's constants say, the
// build leaves alone what the chipset lacks, and what is left still works.
// Built once per platform, each time with that platform's constants and
// module build.
#include <gtest/gtest.h>

#include "Platform.h"
#include "board/BoardIo.h"
#include "cli/BoardFile.h"
#include "decode/GenericIoRange.h"
#include "decode/IoDecode.h"
#include "sim/HostRun.h"
#include "sim/PortDecode.h"
#include "sim/Registers.h"

namespace {

sim::Scenario DefaultBoard() { return cli::PlatformBoard(BIOP_TEST_PLATFORM); }

TEST(PlatformBoard, DefaultBoardIsTheChipsetTheBuildIsFor) {
  const sim::BoardConfig b = DefaultBoard().board;
  EXPECT_EQ(b.cfgWindowBase, kPlatformConfigWindowBase);
  EXPECT_EQ(b.cfgWindowSegments, kPlatformConfigWindowSegments);
  EXPECT_EQ(b.sidebandWindowBase, kPlatformSidebandWindowBase);
  EXPECT_EQ(b.mchbarPresent, kPlatformHasMchbar);
  EXPECT_EQ(b.espiTargetsPresent, kPlatformHasEspiTargets);
  EXPECT_EQ(kPlatformP2sbFunction, PciCfgAddress(0, hw::p2sb::kDevice, hw::p2sb::kFunction, 0));
}

// The simulated window ends where the build's does: its last dword is
// configuration space, the next one is not.
TEST(PlatformBoard, WindowEndsWhereTheBuildsEnds) {
  sim::HostPei pei(DefaultBoard());
  const uint32_t end =
      kPlatformConfigWindowBase + kPlatformConfigWindowSegments * hw::cfgwindow::kSegmentBytes;
  (void)pei.Board().Load(end - 4, 4);
  (void)pei.Board().Load(end, 4);
  const auto& entries = pei.Board().AccessTrace().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].region, sim::Region::PciConfig);
  EXPECT_NE(entries[1].region, sim::Region::PciConfig);
}

// Target-0 requests at the top of the port space: an absent target's
// registers read all ones (an enabled range from 0xFFFC) and must not be
// taken for a claim. Each is opened in slot 0, and the build touches no
// register the bridge lacks and stores nothing where nothing answers.
TEST(PlatformBoard, TopOfThePortSpaceOpensOnTarget0) {
  const struct {
    UINT16 base;
    UINT16 lengthAndTarget;  // 0x0100: 256 ports on target 0
    uint16_t first, last;
  } kCases[] = {
      {0xFFFC, 4, 0xFFFC, 0xFFFF}, {0xFFF8, 4, 0xFFF8, 0xFFFB}, {0xFF00, 0x0100, 0xFF00, 0xFFFF}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base);
    sim::HostPei pei(DefaultBoard());
    EXPECT_EQ(SetGenericIoRangeFor(c.base, c.lengthAndTarget), EFI_SUCCESS);
    const auto runs = sim::GenericRangeRuns(pei.Board().Lpc().genericRanges0[0]);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, c.first);
    EXPECT_EQ(runs[0].last, c.last);
    const uint32_t lpc =
        kPlatformConfigWindowBase + hw::cfgwindow::Offset(0, hw::lpc::kDevice, hw::lpc::kFunction);
    for (const sim::TraceEntry& e : pei.Board().AccessTrace().Entries()) {
      EXPECT_NE(e.region, sim::Region::Unmapped) << std::hex << e.address;
      const bool beyondSpace = e.address >= lpc + hw::lpc::kConventionalSpaceBytes &&
                               e.address < lpc + hw::cfgwindow::kSpaceBytes;
      EXPECT_FALSE(!kPlatformHasEspiTargets && beyondSpace) << std::hex << e.address;
    }
  }
}

// A PCH with a second bridge: its bus is an MCHBAR register, so a build
// for a platform without MCHBAR never looks for it, even on a chipset that
// has both (it reads nothing of MCHBAR and writes no other bus); a build
// with MCHBAR writes the second bridge too.
TEST(PlatformBoard, SecondBridgeOnlyWhereMchbarHoldsItsBus) {
  sim::Scenario board = DefaultBoard();
  board.board.lpcDeviceId = 0xAE05;
  board.board.mchbarPresent = true;
  board.board.mchbarReg = 0xFED10001;
  sim::HostPei pei(board);
  EXPECT_EQ(SetGenericIoRangeFor(0x2E0, 0x20), EFI_SUCCESS);
  EXPECT_EQ(SetIoDecode(0x60, 0, 0x02), EFI_SUCCESS);  // keyboard, target 0
  size_t secondBridgeWrites = 0, mchbarAccesses = 0;
  for (const sim::TraceEntry& e : pei.Board().AccessTrace().Entries()) {
    EXPECT_FALSE(e.Flagged()) << std::hex << e.address;
    if (e.op == sim::Op::Write && e.device.ends_with(":1F.0") && e.device != "00:1F.0")
      ++secondBridgeWrites;
    if (e.region == sim::Region::Mchbar) ++mchbarAccesses;
  }
  EXPECT_EQ(mchbarAccesses != 0, kPlatformHasMchbar);
  if (kPlatformHasMchbar) {
    EXPECT_EQ(secondBridgeWrites, 2u);
  } else {
    EXPECT_EQ(secondBridgeWrites, 0u);
  }
}

// A fixed decode on target 0 and the whole boot on the platform's board:
// where the chipset has no eSPI targets, nothing asks after one (no P2SB,
// no sideband window, no target enable register), and every access is
// answered.
TEST(PlatformBoard, NoEspiTargetIsAskedWhereThereAreNone) {
  const uint32_t p2sb =
      kPlatformConfigWindowBase + hw::cfgwindow::Offset(0, hw::p2sb::kDevice, hw::p2sb::kFunction);
  auto check = [&](const sim::BoardModel& board) {
    for (const sim::TraceEntry& e : board.AccessTrace().Entries()) {
      EXPECT_NE(e.region, sim::Region::Unmapped) << std::hex << e.address;
      if (kPlatformHasEspiTargets) continue;
      EXPECT_NE(e.region, sim::Region::Sideband) << std::hex << e.address;
      const bool inP2sb = e.address >= p2sb && e.address < p2sb + hw::cfgwindow::kSpaceBytes;
      EXPECT_FALSE(e.space == sim::Space::Mem && inP2sb) << std::hex << e.address;
    }
  };
  {
    SCOPED_TRACE("serial A at 0x3F8 on target 0");
    sim::HostPei pei(DefaultBoard());
    EXPECT_EQ(SetIoDecode(0x3F8, 0, kDecodeSerial), EFI_SUCCESS);
    EXPECT_FALSE(pei.Board().AccessTrace().Entries().empty());
    check(pei.Board());
  }
  {
    SCOPED_TRACE("the boot");
    sim::HostPei pei(DefaultBoard());
    EXPECT_EQ(BoardIoInit(pei.Services()), EFI_SUCCESS);
    check(pei.Board());
  }
}

}  // namespace
