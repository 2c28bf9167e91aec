// The physical address space: configuration window, MCHBAR, sideband window
// and what lies outside them, at every access width.
#include "support/BoardFixture.h"

namespace {

using namespace testsupport;

TEST_F(BoardTest, ConfigRegistersReadByteAccurateAtEveryWidth) {
  Boot();
  // The ID register is little-endian: 0x7E008086 holds the vendor in bytes 0 and 1 and the device
  // in bytes 2 and 3, so byte 3 reads 0x7E and byte 2 reads 0x00.
  EXPECT_EQ(cpu::PhysLoad16(kLpc + 0x02), 0x7E00);
  EXPECT_EQ(cpu::PhysLoad8(kLpc + 0x03), 0x7E);
  EXPECT_EQ(cpu::PhysLoad8(kLpc + 0x02), 0x00);
  EXPECT_EQ(cpu::PhysLoad32(kLpc), 0x7E008086u);
  // Bit 0 is the enable bit and the rest is the base, so this value puts MCHBAR at 0xFED10000.
  EXPECT_EQ(cpu::PhysLoad32(kHost + 0x48), 0xFED10001u);
  EXPECT_EQ(cpu::PhysLoad32(kHost + 0x4C), 0u);
  EXPECT_EQ(cpu::PhysLoad8(kHost + 0xFC), 0);
  EXPECT_EQ(cpu::PhysLoad16(kP2sb), 0x8086);

  // A 32-bit store at 0x80 fills the decode ranges and target 0's enables.
  cpu::PhysStore32(kLpc + 0x80, 0x3C000070);
  // The low half, 0x0070, lands at 0x80 and the high half, 0x3C00, at 0x82, so one store has to
  // update two separate registers.
  EXPECT_EQ(Board().Lpc().ioDecodeRanges.Raw(), 0x0070);
  EXPECT_EQ(Board().Lpc().ioEnables[0].Raw(), 0x3C00);
  // Byte 0x83 is the upper half of the enables at 0x82; clearing it turns 0x3C00 into 0.
  cpu::PhysStore8(kLpc + 0x83, 0x00);
  EXPECT_EQ(cpu::PhysLoad16(kLpc + 0x82), 0x0000);
  cpu::PhysStore16(kLpc + 0x246, 0xFFFF);  // upper half of target 3's range
  EXPECT_EQ(Board().Lpc().genericRangesTarget[3].Raw(), 0xFFFF0000u);
  // All of these accesses hit something that answers, so none may be flagged.
  EXPECT_TRUE(Board().AccessTrace().Flagged().empty());
}

TEST_F(BoardTest, IdsAndKindByteIgnoreWrites) {
  Boot();
  cpu::PhysStore32(kLpc, 0);
  // The kind byte starts at 0, so a nonzero value is needed to show that the write is dropped.
  cpu::PhysStore8(kHost + 0xFC, 5);
  EXPECT_EQ(cpu::PhysLoad32(kLpc), 0x7E008086u);
  EXPECT_EQ(cpu::PhysLoad8(kHost + 0xFC), 0);
}

struct AbsentCase {
  uint32_t address;
  const char* what;
};

TEST_F(BoardTest, AbsentFunctionsAndSegmentOneReadAllOnes) {
  // A segment spans 256 buses of 1 MB, so segment 1 starts 0x10000000 above the window. Within a
  // bus, the device is shifted by 15 and the function by 12: 0x10000 is device 2 and 0xFA000 is
  // device 31, function 2.
  const AbsentCase cases[] = {
      {kCfgWindow + 0x10000000 + 0xF8002, "segment 1"},
      {kCfgWindow + 0x10000, "0:2.0"},
      {kCfgWindow + 0xF8002 + (0x80 << 20), "second bridge on a variant without one"},
      {kCfgWindow + 0xFA000, "0:31.2"},
  };
  for (const AbsentCase& c : cases) {
    SCOPED_TRACE(c.what);
    Boot();
    // The store comes first so that the read also proves nothing kept the value.
    cpu::PhysStore16(c.address, 0x1234);
    EXPECT_EQ(cpu::PhysLoad16(c.address), 0xFFFF);
    // The access still belongs to the configuration region; only the empty device name shows that
    // no function answered.
    EXPECT_EQ(Trace().back().region, sim::Region::PciConfig);
    EXPECT_EQ(Trace().back().device, "");
  }
}

// A blank function answers at its own 4 KB of the window, on either segment,
// with zeros that writes do not change; its neighbours stay absent, and a
// modelled function at the same address keeps its registers.
TEST_F(BoardTest, BlankFunctionsReadZeroAndIgnoreWrites) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  // Each entry is an offset from the window's start, with the segment in bit 28 and up: see how
  // 0x10FFFF000 carries segment 1 in bit 32. The second entry, 0x000F9000, is the P2SB's own
  // place, put here to show that the modelled function wins.
  config.blankFunctions = {0x10FFFF000, 0x000F9000, 0x00010000};
  Boot(config);
  const uint32_t seg1 = kCfgWindow + 0x10000000 + 0xFFFF000;  // 1:FF:1F.7
  // Offset 0xF40 lies beyond the first 256 bytes, so this covers the extended part of the
  // function's 4 KB as well.
  cpu::PhysStore32(seg1 + 0xF40, 0x12345678);
  EXPECT_EQ(cpu::PhysLoad32(seg1 + 0xF40), 0u);
  EXPECT_EQ(cpu::PhysLoad16(seg1), 0u);
  EXPECT_EQ(Trace().back().device, "1:FF:1F.7");
  EXPECT_EQ(cpu::PhysLoad16(kCfgWindow + 0xFFFF000), 0xFFFF);               // 0:FF:1F.7
  EXPECT_EQ(cpu::PhysLoad16(kCfgWindow + 0x10000000 + 0xFFFE000), 0xFFFF);  // 1:FF:1F.6
  cpu::PhysStore16(kCfgWindow + 0x10000 + 0x40, 0xBEEF);                    // 0:02.0
  EXPECT_EQ(cpu::PhysLoad16(kCfgWindow + 0x10000 + 0x40), 0u);
  EXPECT_EQ(cpu::PhysLoad16(kP2sb), 0x8086);  // the P2SB itself, not blank
}

TEST_F(BoardTest, MchbarSitsWhereTheHostBridgeSaysAndOutsideIsUnmapped) {
  Boot();
  EXPECT_EQ(cpu::PhysLoad8(kMchbar + 0x6DA8), 0x80);
  cpu::PhysStore32(kMchbar + 0x7A70, 0x70);
  // The probe reads the model's register directly, so this checks the store without relying on the
  // load path.
  EXPECT_EQ(Probe().Mchbar<hw::mchbar::DecodeRangesMirror>().Raw(), 0x70u);
  EXPECT_EQ(Trace().back().region, sim::Region::Mchbar);

  EXPECT_EQ(cpu::PhysLoad32(kMchbar + 0x8000), 0xFFFFFFFFu);
  cpu::PhysStore32(0x00001000, 1);
  EXPECT_EQ(cpu::PhysLoad32(0x00001000), 0xFFFFFFFFu);
  // The three are the load at offset 0x8000 and the store and load at 0x1000. Reads and writes
  // that find nothing are both flagged.
  EXPECT_EQ(Board().AccessTrace().Flagged().size(), 3u);

  // Moving MCHBAR moves the block; with the enable bit clear nothing answers.
  cpu::PhysStore32(kHost + 0x48, 0xFEDA0001);
  // The 0x70 stored through the old base is read through the new one: the registers keep their
  // contents when the base moves.
  EXPECT_EQ(cpu::PhysLoad32(0xFEDA7A70), 0x70u);
  cpu::PhysStore32(kHost + 0x48, 0xFEDA0000);
  EXPECT_EQ(cpu::PhysLoad32(0xFEDA7A70), 0xFFFFFFFFu);
  EXPECT_TRUE(Trace().back().Flagged());
}

TEST_F(BoardTest, SidebandWindowTakesPortFromBits23To16AndOffsetHighFromBits27To24) {
  sim::BoardConfig config;
  config.espiTargetEnabled = {true, true, false, true};
  Boot(config);
  // In 0xE06DC210 the port is 0x6D and the offset 0xC210, with zero in bits 27 to 24.
  EXPECT_EQ(cpu::PhysLoad32(0xE06DC210), 0x00001000u);
  EXPECT_EQ(cpu::PhysLoad8(0xE06DC211), 0x10);
  // The enables for targets 2 and 3 sit four bytes apart, at 0xC218 and 0xC21C, and follow the
  // configured false and true.
  EXPECT_EQ(cpu::PhysLoad32(0xE06DC218), 0u);
  EXPECT_EQ(cpu::PhysLoad32(0xE06DC21C), 1u);
  EXPECT_EQ(Trace().back().device, "sb:6D");

  cpu::PhysStore32(0xE16DC210, 0xAABBCCDD);  // offset 0x1C210, not 0xC210
  EXPECT_EQ(Probe().PrivateReg(0x6D, 0x1C210), 0xAABBCCDDu);
  // The register at 0xC210 must keep its value, or the high offset bit was lost on the way.
  EXPECT_EQ(Probe().EspiReg(0xC210), 0x00001000u);
  // This clears byte 2 of 0xAABBCCDD, so the upper half reads 0xAA00.
  cpu::PhysStore8(0xE16DC212, 0x00);
  EXPECT_EQ(cpu::PhysLoad16(0xE16DC212), 0xAA00);

  EXPECT_EQ(cpu::PhysLoad32(0xE0A70000), 0xFFFFFFFFu);  // no port 0xA7 on this board
  EXPECT_TRUE(Trace().back().Flagged());
}

struct SecondaryCase {
  uint16_t deviceId;
  uint8_t kind;
  uint8_t busByte;
  int bus;  // -1: no second bridge
};

TEST_F(BoardTest, SecondBridgeExistsForItsVariantsOnTheBusTheHardwareUses) {
  // Kind alone does not decide: kinds 0 and 4 each appear both with and without a second bridge.
  // The bus can also differ from the bus byte, as in the 0xB71F row, where 0x80 leads to bus 0x81.
  const SecondaryCase cases[] = {
      {0x7E00, 0, 0x80, -1},   {0x7700, 4, 0x80, -1},   {0xAE20, 0, 0x80, -1},
      {0xAE05, 0, 0x80, 0x80}, {0xB71F, 4, 0x80, 0x81}, {0xB700, 5, 0x40, 0x40},
  };
  for (const SecondaryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.deviceId << " kind " << int(c.kind));
    sim::BoardConfig config;
    config.lpcDeviceId = c.deviceId;
    config.socKind = c.kind;
    config.secondaryBusByte = c.busByte;
    Boot(config);
    // The bus byte reads back in every case, even where no second bridge exists.
    EXPECT_EQ(cpu::PhysLoad8(kMchbar + 0x6DA8), c.busByte);
    if (c.bus < 0) {
      EXPECT_FALSE(Board().SecondaryBus());
      EXPECT_FALSE(Board().SecondaryLpc());
      continue;
    }
    // This must be an ASSERT, because the lines below use the second bridge and would fail without
    // one.
    ASSERT_EQ(Board().SecondaryBus(), c.bus);
    const uint32_t second = kCfgWindow + (uint32_t(c.bus) << 20) + 0xF8000;
    EXPECT_EQ(cpu::PhysLoad16(second + 2), c.deviceId);
    cpu::PhysStore16(second + 0x80, 0x0070);
    cpu::PhysStore32(second + 0x84, 0x00040069);
    EXPECT_EQ(Board().SecondaryLpc()->ioDecodeRanges.Raw(), 0x0070);
    EXPECT_EQ(Board().SecondaryLpc()->genericRanges0[0].Raw(), 0x00040069u);
    // The store through the second bridge's address must not leak into the first bridge, which has
    // the same register layout.
    EXPECT_EQ(Board().Lpc().ioDecodeRanges.Raw(), 0);
    EXPECT_FALSE(Probe().DecodesOnTarget0(0x6E));  // the second bridge decodes nothing here
  }
}

TEST(BoardModelAccess, OddWidthsStopWithAMessage) {
  sim::BoardModel board;
  // The check runs in a child process, so the stop does not end the test run. The message has to
  // name the operation, the address and the width.
  EXPECT_DEATH(board.Load(0xC0000000, 8), "Load at 0xC0000000: width 8 is not 1, 2 or 4");
  EXPECT_DEATH(board.Store(0xFED10000, 3, 0), "Store at 0xFED10000: width 3");
}

TEST(HostPrimitives, NoActiveBoardStopsWithAMessage) {
  // A guard holding null makes sure no board is active, whatever was active before it.
  const sim::ScopedActiveBoard none(nullptr);
  EXPECT_DEATH(cpu::PhysLoad32(0xC0000000), "PhysLoad32 called with no active board");
  EXPECT_DEATH(cpu::PortOut8(0x80, 0), "PortOut8 called with no active board");
}

// The guards act as a stack: an access goes to the innermost board only, and each guard's end
// restores the one before. The final check expects null, so it relies on no board being active
// when the test starts.
TEST(HostPrimitives, NestedBoardGuardsPutBackTheBoardTheyReplaced) {
  sim::BoardModel outer, inner;
  {
    const sim::ScopedActiveBoard first(&outer);
    {
      const sim::ScopedActiveBoard second(&inner);
      cpu::PortOut8(hw::superio::kIndexPort, 0x23);
      EXPECT_EQ(sim::ActiveBoard(), &inner);
    }
    EXPECT_EQ(sim::ActiveBoard(), &outer);
    EXPECT_TRUE(outer.AccessTrace().Entries().empty());
    EXPECT_EQ(inner.AccessTrace().Entries().size(), 1u);
  }
  EXPECT_EQ(sim::ActiveBoard(), nullptr);
}

}  // namespace
