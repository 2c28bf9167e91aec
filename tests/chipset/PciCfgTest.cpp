// Configuration window accessors and the chipset queries, on the board model.
#include <gtest/gtest.h>

#include "chipset/PciCfg.h"
#include "chipset/internal/PciCfg.h"
#include "support/BoardFixture.h"

namespace {

using sim::Expect;

// Checks the configuration accessors and chipset queries by booting a board model, making calls
// and comparing the recorded accesses, so a right return value reached by extra or reordered reads
// still fails. Most tests run a table of cases, each on a freshly booted board whose config
// supplies the register contents. Where two queries run on one board, the trace is cleared between
// them so that each is judged on its own accesses.
class PciCfg : public testsupport::BoardTest {};

TEST_F(PciCfg, EachAccessorIsOneAccessOfItsWidthAtTheWindowAddress) {
  struct Case {
    const char* name;
    PCI_CFG_ADDRESS address;
    sim::Op op;
    uint8_t width;
    uint32_t window;
  };
  // Bit 32 alone picks the window: clear gives base 0xC0000000, set gives 0xD0000000. Bits 63:33
  // are dropped, so 0x2000F8080 lands on 0xC00F8080 just as 0xF8080 does.
  const Case cases[] = {
      {"Read16 seg 0", 0xF8080, kRd, 2, 0xC00F8080},
      {"Read16 seg 1", 0x1000F8080, kRd, 2, 0xD00F8080},
      {"Read16 bit 33 only", 0x2000F8080, kRd, 2, 0xC00F8080},
      {"Read16 bits 63:33 set", 0xFFFFFFFE000F8080, kRd, 2, 0xC00F8080},
      {"Write16", 0xF8082, kWr, 2, 0xC00F8082},
      {"Read32 bus 255", 0xFFF8244, kRd, 4, 0xCFFF8244},
      {"Write32 bus 255", 0xFFF8244, kWr, 4, 0xCFFF8244},
      {"Write32 seg 1 bus 255", 0x10FFF8244, kWr, 4, 0xDFFF8244},
      {"Read8", 0xFC, kRd, 1, 0xC00000FC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    if (c.op == kRd && c.width == 1) PciCfgRead8(c.address);
    if (c.op == kRd && c.width == 2) PciCfgRead16(c.address);
    if (c.op == kRd && c.width == 4) PciCfgRead32(c.address);
    if (c.op == kWr && c.width == 2) PciCfgWrite16(c.address, 0x5AA5);
    if (c.op == kWr && c.width == 4) PciCfgWrite32(c.address, 0x12345678);
    // A write must record the constant passed above. A read's value is not the point here, so it
    // gets -1, which no read of up to four bytes can return; the signed 64-bit type keeps that
    // distinct from 0xFFFFFFFF.
    int64_t value = c.op == kRd ? -1 : (c.width == 2 ? 0x5AA5 : 0x12345678);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, c.op, c.width, c.window, value}}));
  }
}

TEST_F(PciCfg, ReadsReturnWhatTheWindowHolds) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.lpcDeviceId = 0xAE05;
  config.mchbarReg = 0xFEDC0001;
  config.socKind = 0x37;
  Boot(config);
  EXPECT_EQ(PciCfgRead16(kLpcBridge + 0x02), 0xAE05);
  EXPECT_EQ(PciCfgRead32(kHostBridge + 0x48), 0xFEDC0001u);
  EXPECT_EQ(PciCfgRead8(kHostBridge + 0xFC), 0x37);
}

// The read-modify-write pair on a plain 16-bit register (LPC I/O decode ranges).
TEST_F(PciCfg, ReadModifyWriteIsOneReadThenOneWrite) {
  constexpr PCI_CFG_ADDRESS kIoDecode = kLpcBridge + 0x80;
  constexpr uint32_t kWindow = 0xC00F8080;
  struct Case {
    const char* name;
    uint16_t before;
    bool andThenOr;
    // Used only when andThenOr is true; the Or case leaves it 0.
    uint16_t andData;
    uint16_t orData;
    uint16_t written;
  };
  // The AND comes before the OR: 0xFFFF & 0x007F = 0x007F, then | 0x0100 = 0x017F. In the second
  // case 0x1280 has no bits in 6:0, so only the OR data 0x0005 is left.
  const Case cases[] = {
      {"AndThenOr keeps 6:0", 0xFFFF, true, 0x007F, 0x0100, 0x017F},
      {"AndThenOr clears the rest", 0x1280, true, 0x007F, 0x0005, 0x0005},
      {"Or", 0x1200, false, 0, 0x0001, 0x1201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.ioDecodeRanges = c.before;
    Boot(config);
    if (c.andThenOr) {
      PciCfgAndThenOr16(kIoDecode, c.andData, c.orData);
    } else {
      PciCfgOr16(kIoDecode, c.orData);
    }
    EXPECT_TRUE(
        Accesses(Trace(), {{kMem, kRd, 2, kWindow, c.before}, {kMem, kWr, 2, kWindow, c.written}}));
  }
}

TEST_F(PciCfg, MchBarIsTheLowHalfWithTheEnableBitCleared) {
  struct Case {
    uint32_t reg;
    uint64_t mchbar;
  };
  const Case cases[] = {
      {0xFEDC0001, 0xFEDC0000},
      {0xFEDC0000, 0xFEDC0000},
      {0xFED1FFFF, 0xFED1FFFE},  // bits 16:1 pass through
      {0x0001FFFF, 0x0001FFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.mchbarReg = c.reg;
    Boot(config);
    EXPECT_EQ(GetMchBar(), c.mchbar);
    // The upper half at 0x4C is not read.
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 4, 0xC0000048, c.reg}}));
  }
}

TEST_F(PciCfg, SocKindIsOneByteReadAndOnlyFourCounts) {
  // 0x84 shares its low bits with 4, so it shows that the whole byte is compared.
  const uint8_t kinds[] = {0, 3, 4, 5, 0x84};
  for (uint8_t kind : kinds) {
    // The cast makes the trace message print a number; a uint8_t would stream as a character.
    SCOPED_TRACE(int(kind));
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.socKind = kind;
    Boot(config);
    EXPECT_EQ(GetSocKind(), kind);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 1, 0xC00000FC, kind}}));
    ClearTrace();
    EXPECT_EQ(IsSocKind4(), kind == 4 ? TRUE : FALSE);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 1, 0xC00000FC, kind}}));
  }
}

// The low five bits are ignored: 0x7E1F still matches 0x7E00, while 0x7E20 is the next group and
// gives -1. Variants 1 and 3 are the ones with a secondary LPC.
TEST_F(PciCfg, PchVariantFromTheDeviceIdBits15To5) {
  struct Case {
    uint16_t deviceId;
    int8_t variant;
    BOOLEAN secondary;
  };
  const Case cases[] = {
      {0x7E00, 0, FALSE},  {0x7E1F, 0, FALSE}, {0x7E20, -1, FALSE}, {0xAE00, 1, TRUE},
      {0xAE05, 1, TRUE},   {0xAE1F, 1, TRUE},  {0xAE20, -1, FALSE}, {0x7701, 2, FALSE},
      {0xB700, 3, TRUE},   {0xB71F, 3, TRUE},  {0xB6FF, -1, FALSE}, {0xFFFF, -1, FALSE},
      {0x0000, -1, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceId);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.lpcDeviceId = c.deviceId;
    Boot(config);
    EXPECT_EQ(GetPchVariant(), c.variant);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 2, 0xC00F8002, c.deviceId}}));
    ClearTrace();
    EXPECT_EQ(HasSecondaryLpc(), c.secondary);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 2, 0xC00F8002, c.deviceId}}));
  }
}

// Three rounds of four queries at one read each make 12. A result cached between calls would lower
// the count.
TEST_F(PciCfg, QueriesReadTheHardwareOnEveryCall) {
  Boot();
  for (int i = 0; i < 3; ++i) {
    GetPchVariant();
    HasSecondaryLpc();
    GetMchBar();
    GetSocKind();
  }
  EXPECT_EQ(Board().AccessTrace().Count(kMem, kRd), 12u);
  EXPECT_EQ(Board().AccessTrace().Count(kMem, kWr), 0u);
}

// The reads run in a fixed order: MCHBAR, the bus byte at offset 0x6DA8 from it, then the SoC
// kind, which is read whatever the byte holds. Kind 4 adds one in eight bits, so 0xFF wraps to bus
// 0x00; kind 3 leaves 0xFF as it is.
TEST_F(PciCfg, SecondaryBusIsTheMchBarByteOnePastOnKind4) {
  struct Case {
    uint8_t kind;
    uint8_t busByte;
    uint8_t bus;
  };
  const Case cases[] = {
      {4, 0x80, 0x81}, {4, 0xFF, 0x00}, {0, 0x80, 0x80}, {5, 0x80, 0x80}, {3, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " byte " << int(c.busByte));
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.socKind = c.kind;
    config.mchbarReg = 0xFED10001;
    config.secondaryBusByte = c.busByte;
    Boot(config);
    EXPECT_EQ(GetSecondaryBusNumber(), c.bus);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 4, 0xC0000048},
                                   {kMem, kRd, 1, 0xFED10000 + 0x6DA8, c.busByte},
                                   {kMem, kRd, 1, 0xC00000FC, c.kind}}));
  }
}

// Pure address arithmetic, so no board is booted. The bus number sits from bit 20 up: bus 0x81
// gives 0x8100000, plus 0xF8000 for the bridge and 0x80 for the register, 0x81F8080.
TEST(PciCfgAddressing, SecondBridgeAddressesFollowTheBus) {
  EXPECT_EQ(LpcBridgeOnBus(0x81) + 0x80, 0x81F8080u);
  EXPECT_EQ(PciCfgWindowAddress(LpcBridgeOnBus(0xFF) + 0x244), 0xCFFF8244u);
}

}  // namespace
