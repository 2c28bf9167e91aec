// Fixed I/O decodes by device type, against the board model.
#include <gtest/gtest.h>

#include "DecodeFixture.h"
#include "chipset/Sideband.h"
#include "decode/DecodeTarget.h"
#include "decode/IoDecode.h"
#include "decode/internal/IoDecode.h"

namespace {

using namespace decodetest;

class IoDecode : public DecodeTest {
 protected:
  sim::BoardModel& BootWith(uint16_t ranges, std::array<uint16_t, 4> enables,
                            std::array<bool, 4> espi = {true, false, false, false}) {
    sim::BoardConfig config = EmptyBoard();
    config.ioDecodeRanges = ranges;
    config.ioEnables = enables;
    config.espiTargetEnabled = espi;
    return Boot(config);
  }
};

TEST_F(IoDecode, EachDeviceTypeSetsItsDecodeAndEnable) {
  struct Case {
    const char* name;
    uint16_t base;
    uint8_t param;
    uint8_t type;
    uint16_t ranges, enables;        // before
    uint16_t newRanges, newEnables;  // after
  };
  const Case cases[] = {
      {"serial 3F8 A", 0x3F8, 0, 0x06, 0x0000, 0x0000, 0x0070, 0x0003},
      {"serial 3F8 B", 0x3F8, 1, 0x06, 0x0000, 0x0000, 0x0070, 0x0003},
      {"serial 2F8 gives the pair", 0x2F8, 0, 0x06, 0x0012, 0x0000, 0x0070, 0x0003},
      {"serial 2E0 gives the pair", 0x2E0, 1, 0x06, 0x1234, 0x0000, 0x1270, 0x0003},
      {"serial 2F0 gives the pair", 0x2F0, 0, 0x06, 0x0000, 0x0000, 0x0070, 0x0003},
      {"serial 2E8 gives the pair", 0x2E8, 1, 0x06, 0x0000, 0x0000, 0x0070, 0x0003},
      {"serial 238 B", 0x238, 1, 0x06, 0x0010, 0x0000, 0x0040, 0x0002},
      {"serial 238 A", 0x238, 0, 0x06, 0x0077, 0x0000, 0x0074, 0x0001},
      {"serial 220 A", 0x220, 0, 0x06, 0x0000, 0x0000, 0x0002, 0x0001},
      {"serial 338 B", 0x338, 1, 0x06, 0x0000, 0x0000, 0x0060, 0x0002},
      {"serial B closed", 0x000, 1, 0x06, 0x0077, 0x0003, 0x0077, 0x0001},
      {"serial A closed", 0x000, 0, 0x06, 0x0077, 0x0003, 0x0077, 0x0002},
      {"parallel 3BC", 0x3BC, 0, 0x07, 0x0100, 0x0000, 0x0200, 0x0004},
      {"parallel 278", 0x278, 0, 0x07, 0x0300, 0x0000, 0x0100, 0x0004},
      {"parallel closed", 0x000, 0, 0x07, 0x0200, 0x0007, 0x0200, 0x0003},
      {"floppy 370", 0x370, 0, 0x01, 0x0000, 0x0000, 0x1000, 0x0008},
      {"floppy 3F0", 0x3F0, 0, 0x01, 0x1001, 0x0000, 0x0001, 0x0008},
      {"floppy closed", 0x000, 0, 0x01, 0x1000, 0x000F, 0x1000, 0x0007},
      {"keyboard type 2", 0x060, 0, 0x02, 0x0000, 0x0000, 0x0000, 0x0400},
      {"keyboard type 5 any base", 0x3F0, 7, 0x05, 0x0000, 0x0001, 0x0000, 0x0401},
      {"keyboard closed", 0x000, 0, 0x03, 0x0000, 0x0401, 0x0000, 0x0001},
      {"game 200", 0x200, 0, 0x08, 0x0000, 0x0000, 0x0000, 0x0100},
      {"game 208", 0x208, 0, 0x08, 0x0000, 0x0000, 0x0000, 0x0200},
      {"game closed", 0x000, 0, 0x08, 0x0000, 0x0301, 0x0000, 0x0001},
      {"port 2E", 0x02E, 0, 0xFF, 0x0000, 0x0000, 0x0000, 0x1000},
      {"port 4E", 0x04E, 0, 0xFF, 0x0000, 0x0000, 0x0000, 0x2000},
      {"port 62", 0x062, 0, 0xFF, 0x0000, 0x0000, 0x0000, 0x0800},
      {"port 64", 0x064, 0, 0xFF, 0x0000, 0x0000, 0x0000, 0x0800},
      {"port 66", 0x066, 0, 0xFF, 0x0000, 0x0000, 0x0000, 0x0800},
      // Bits outside a device's field are kept.
      {"serial pair keeps the rest", 0x3E8, 0, 0x06, 0xFFFF, 0x0000, 0xFFF8, 0x0003},
      {"serial 220 A keeps the rest", 0x220, 0, 0x06, 0xFFFF, 0x0000, 0xFFFA, 0x0001},
      {"serial 228 B keeps the rest", 0x228, 1, 0x06, 0xFFFF, 0x0000, 0xFFBF, 0x0002},
      {"parallel 278 keeps the rest", 0x278, 0, 0x07, 0xFFFF, 0x0000, 0xFDFF, 0x0004},
      {"floppy 3F0 keeps the rest", 0x3F0, 0, 0x01, 0xFFFF, 0x0000, 0xEFFF, 0x0008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootWith(c.ranges, {c.enables, 0, 0, 0});
    EXPECT_EQ(SetIoDecode(c.base, c.param, c.type), EFI_SUCCESS);
    EXPECT_EQ(Board().Lpc().ioDecodeRanges.Raw(), c.newRanges);
    EXPECT_EQ(Board().Lpc().ioEnables[0].Raw(), c.newEnables);
    EXPECT_EQ(Probe().Mchbar<hw::mchbar::DecodeRangesMirror>().Raw(),
              c.newRanges == c.ranges ? 0u : c.newRanges);
    EXPECT_EQ(Probe().Mchbar<hw::mchbar::EnablesMirror>().Raw(),
              c.newEnables == c.enables ? 0u : c.newEnables);
    EXPECT_EQ(Board().Lpc().genericRanges0[0].Raw(), 0u);
  }
}

// Requests SetIoDecode refuses with EFI_UNSUPPORTED, changing nothing: a
// type, base or Param it does not know is refused before any access; a
// target that is not usable is refused after its target test alone, with
// not even the decode ranges register that all targets share read.
TEST_F(IoDecode, RefusedRequestsChangeNothing) {
  enum class Refused { BeforeAnyAccess, ByItsTarget };
  struct Case {
    const char* name;
    uint16_t base;
    uint8_t param;
    uint32_t type;
    Refused refused;
  };
  constexpr Refused kBefore = Refused::BeforeAnyAccess;
  constexpr Refused kTarget = Refused::ByItsTarget;
  const Case cases[] = {
      {"type 0", 0x3F8, 0, 0x00, kBefore},
      {"type 9", 0x3F8, 0, 0x09, kBefore},
      {"type FE", 0x3F8, 0, 0xFE, kBefore},
      {"floppy 3F8", 0x3F8, 0, 0x01, kBefore},
      {"parallel 3F8", 0x3F8, 0, 0x07, kBefore},
      {"serial Param 2", 0x238, 2, 0x06, kBefore},
      {"serial Param 2 base 0", 0, 2, 0x06, kBefore},
      {"serial Param 2 target 4", 0x238, 2, 0x406, kBefore},
      // Param above 1 is refused before the six addresses of the pair.
      {"serial pair 3F8 Param 2", 0x3F8, 2, 0x06, kBefore},
      {"serial pair 3E8 Param 2", 0x3E8, 2, 0x06, kBefore},
      {"serial pair 2F8 Param 3", 0x2F8, 3, 0x06, kBefore},
      {"serial pair 2E8 Param 2", 0x2E8, 2, 0x06, kBefore},
      {"serial pair 2F0 Param FF", 0x2F0, 0xFF, 0x06, kBefore},
      {"serial pair 2E0 Param 2", 0x2E0, 2, 0x06, kBefore},
      // Each device takes only its own addresses.
      {"floppy 378", 0x378, 0, 0x01, kBefore},
      {"parallel 370", 0x370, 0, 0x07, kBefore},
      {"serial 3BC", 0x3BC, 0, 0x06, kBefore},
      // Next to the pair's addresses, whose codes the table search never yields.
      {"serial 3F7", 0x3F7, 0, 0x06, kBefore},
      {"serial 2F7", 0x2F7, 1, 0x06, kBefore},
      {"serial 2F9", 0x2F9, 0, 0x06, kBefore},
      {"serial 2E7", 0x2E7, 1, 0x06, kBefore},
      {"serial 2E9", 0x2E9, 0, 0x06, kBefore},
      {"serial 3E7", 0x3E7, 1, 0x06, kBefore},
      {"serial 3E9", 0x3E9, 0, 0x06, kBefore},
      {"serial 3F9", 0x3F9, 0, 0x06, kBefore},
      {"serial 2F1", 0x2F1, 1, 0x06, kBefore},
      {"game 201", 0x201, 0, 0x08, kBefore},
      {"other port 0", 0, 0x10, 0xFF, kBefore},
      // Targets that are not usable: past the last, or disabled.
      {"floppy 3F0 target 4", 0x3F0, 0, 0x401, kTarget},
      {"floppy 370 target 1 disabled", 0x370, 0, 0x101, kTarget},
      {"serial 3F8 target 15", 0x3F8, 0, 0xF06, kTarget},
      {"parallel 0 target 3 disabled", 0x000, 0, 0x307, kTarget},
      {"generic range target 2 disabled", 0x300, 0x10, 0x2FF, kTarget},
      {"generic range target 5", 0x300, 0x10, 0x5FF, kTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootWith(0x1000, {0x0008, 0x0008, 0, 0}, {true, false, false, false});
    EXPECT_EQ(SetIoDecode(c.base, c.param, c.type), EFI_UNSUPPORTED);
    if (c.refused == Refused::BeforeAnyAccess) {
      EXPECT_TRUE(Trace().empty()) << Board().AccessTrace().Dump();
    }
    EXPECT_TRUE(Writes().empty()) << Board().AccessTrace().Dump();
    EXPECT_TRUE(BridgeDecodeAccesses().empty()) << Board().AccessTrace().Dump();
    EXPECT_EQ(Board().Lpc().ioDecodeRanges.Raw(), 0x1000);
  }
}

// A generic request for a disabled target: the whole trace is the target
// test's and nothing else, so the generic range is not even looked at
// before the target is refused (its own target test would read again).
TEST_F(IoDecode, RefusedGenericTargetMakesOnlyTheTargetTest) {
  BootWith(0x1000, {0x0008, 0x0008, 0, 0}, {true, false, false, false});
  P2SB_BASES bases;
  SIDEBAND_ACCESS access;
  GetEspiAccess(&bases, &access);
  EXPECT_FALSE(IsDecodeTargetUsable(2, &access));
  const std::vector<sim::TraceEntry> targetTest = Trace();
  ASSERT_FALSE(targetTest.empty());

  BootWith(0x1000, {0x0008, 0x0008, 0, 0}, {true, false, false, false});
  EXPECT_EQ(SetIoDecode(0x300, 0x10, 0x2FF), EFI_UNSUPPORTED);
  EXPECT_EQ(Trace(), targetTest) << Board().AccessTrace().Dump();
}

TEST_F(IoDecode, WritesGoMirrorBridgeSecondBridgeInOrder) {
  sim::BoardConfig config = EmptyBoard();
  config.lpcDeviceId = kPchWithSecondBridge;
  Boot(config);
  EXPECT_EQ(SetIoDecode(0x370, 0, 0x01), EFI_SUCCESS);
  EXPECT_TRUE(Accesses(
      Writes(), {Wr32(Mch(0x7A70), 0x1000), Wr16(Lpc(0x80), 0x1000), Wr16(Lpc2(0x80), 0x1000),
                 Wr32(Mch(0x7A74), 0x0008), Wr16(Lpc(0x82), 0x0008), Wr16(Lpc2(0x82), 0x0008)}));
  ASSERT_TRUE(Board().SecondaryLpc().has_value());
  EXPECT_EQ(Board().SecondaryLpc()->ioDecodeRanges.Raw(), 0x1000);
  // The same request again writes nothing at all.
  ClearTrace();
  EXPECT_EQ(SetIoDecode(0x370, 0, 0x01), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  // Decisions are the first bridge's: it already holds the value, so the
  // second bridge, still 0, gets nothing.
  config.ioDecodeRanges = 0x1000;
  config.ioEnables = {0x0008, 0, 0, 0};
  Boot(config);
  EXPECT_EQ(SetIoDecode(0x370, 0, 0x01), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Board().SecondaryLpc()->ioDecodeRanges.Raw(), 0);
  EXPECT_TRUE(Board().AccessTrace().InRange(kMem, Lpc2(0), Lpc2(0xFFF)).empty());
}

TEST_F(IoDecode, Target0HoldsTheUnionOfTheEnabledTargets) {
  // Target 2 holds the floppy: closing it on target 0 leaves bit 3 in 0x82.
  BootWith(0x0000, {0x0008, 0, 0x0008, 0}, {true, false, true, false});
  EXPECT_EQ(SetIoDecode(0, 0, 0x01), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Board().Lpc().ioEnables[0].Raw(), 0x0008);

  // A target 0 request ORs in enabled targets only.
  BootWith(0x0000, {0, 0x1000, 0, 0x2000}, {true, true, false, false});
  EXPECT_EQ(SetIoDecode(0x60, 0, 0x02), EFI_SUCCESS);
  EXPECT_EQ(Board().Lpc().ioEnables[0].Raw(), 0x1400);

  // Parallel for target 1 writes 0x82 even when it holds the bits already.
  BootWith(0x0000, {0x0005, 0x0001, 0, 0}, {true, true, false, false});
  EXPECT_EQ(SetIoDecode(0x378, 0, 0x107), EFI_SUCCESS);
  EXPECT_TRUE(Accesses(
      Writes(), {Wr32(Mch(0x7A74), 0x0005), Wr16(Lpc(0x82), 0x0005), Wr16(Lpc(0xA0), 0x0005)}));

  // Closing on target 3 clears its own bit, not target 0's.
  BootWith(0x0000, {0x0004, 0, 0, 0x0004}, {true, false, false, true});
  EXPECT_EQ(SetIoDecode(0, 0, 0x307), EFI_SUCCESS);
  EXPECT_TRUE(Accesses(
      Writes(), {Wr32(Mch(0x7A74), 0x0004), Wr16(Lpc(0x82), 0x0004), Wr16(Lpc(0x240), 0x0000)}));
  // Unchanged target register: nothing written.
  ClearTrace();
  EXPECT_EQ(SetIoDecode(0, 0, 0x307), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(IoDecode, OtherPortsGoToAGenericRange) {
  struct Case {
    const char* name;
    uint16_t base;
    uint8_t param;
    uint32_t type;
    uint32_t reg, mirror, value;
  };
  const Case cases[] = {
      {"board controller window", 0xE300, 0xFF, 0xFF, 0x84, 0x7A30, 0x00FCE301},
      {"target 1", 0x300, 0x10, 0x1FF, 0xA4, 0x7ABC, 0x000C0301},
      {"target 3, high bits of Type ignored", 0x400, 0x08, 0xABCDE3FF, 0x244, 0x7AD0, 0x00040401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootWith(0x0000, {}, {true, true, true, true});
    EXPECT_EQ(SetIoDecode(c.base, c.param, c.type), EFI_SUCCESS);
    EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(c.mirror), c.value), Wr32(Lpc(c.reg), c.value)}));
  }
}

// The generic range's failure is reported, after the remaining steps ran.
TEST_F(IoDecode, AFailedGenericRangeIsReported) {
  sim::BoardConfig config = EmptyBoard();
  config.espiTargetEnabled = {true, true, false, false};
  config.genericRanges0 = {0x00040069, 0x00040081, 0x000400C1, 0x00040501};
  config.ioEnables = {0, 0x0800, 0, 0};
  Boot(config);
  EXPECT_EQ(SetIoDecode(0x300, 0x10, 0xFF), EFI_OUT_OF_RESOURCES);
  // Target 0 was still brought up to the union.
  EXPECT_EQ(Board().Lpc().ioEnables[0].Raw(), 0x0800);

  // 0x60 has no fixed decode for type 0xFF and is no legal generic base.
  BootWith(0x0000, {});
  EXPECT_EQ(SetIoDecode(0x60, 4, 0xFF), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Writes().empty());
}

// Param 0 is a zero length on target 1 as on any target; it must not open
// 256 ports on target 0.
TEST_F(IoDecode, ParamZeroIsAZeroLength) {
  struct Case {
    uint32_t type;
    uint16_t target0Enables;  // only a target 0 request refreshes the union
  };
  const Case cases[] = {{0x0FF, 0x0001}, {0x1FF, 0x0000}, {0x2FF, 0x0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    BootWith(0x0000, {0, 0x0001, 0, 0}, {true, true, true, false});
    EXPECT_EQ(SetIoDecode(0x300, 0, c.type), EFI_INVALID_PARAMETER);
    EXPECT_EQ(hw::RawValues(Board().Lpc().genericRanges0), (std::array<uint32_t, 4>{}));
    EXPECT_EQ(Probe().Mchbar<hw::mchbar::GenericMirror>(0).Raw(), 0u);
    EXPECT_TRUE(Board().AccessTrace().InRange(kMem, Lpc(0x84), Lpc(0x93)).empty());
    // The remaining steps still ran.
    EXPECT_EQ(Board().Lpc().ioEnables[0].Raw(), c.target0Enables);
  }
}

// A keyboard request for each target on host kinds 0, 4 and 5, with one and
// two bridges. Target 0 holds 0x2000 and the requested target 0x0010: a
// target 1..3 starts from its own register and widens target 0's; kind 5 has
// no eSPI targets, but target 0 is never refused.
TEST_F(IoDecode, EveryTargetOnEveryHostKindAndBridge) {
  constexpr uint16_t kOwnReg[4] = {0x82, 0xA0, 0x200, 0x240};
  for (const Platform& p : EveryPlatform()) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(p.kind) << " second " << p.second << " target " << p.target);
    sim::BoardConfig config = PlatformBoard(p);
    config.ioEnables = {0x2000, 0, 0, 0};
    config.ioEnables[p.target] |= 0x0010;
    Boot(config);
    EXPECT_EQ(SetIoDecode(0x60, 0, 0x02 | (p.target << 8)),
              p.Refused() ? EFI_UNSUPPORTED : EFI_SUCCESS);
    std::vector<sim::Expect> writes;
    if (!p.Refused()) {
      const uint16_t own = p.target == 0 ? 0x2410 : 0x0410;
      const uint16_t union0 = 0x2410;
      writes = {Wr32(Mch(0x7A74), union0), Wr16(Lpc(0x82), union0)};
      if (p.second) writes.push_back(Wr16(p.SecondBridge(0x82), union0));
      if (p.target != 0) {
        writes.push_back(Wr16(Lpc(kOwnReg[p.target]), own));
        if (p.second) writes.push_back(Wr16(p.SecondBridge(kOwnReg[p.target]), own));
      }
    }
    EXPECT_TRUE(Accesses(Writes(), writes));
  }
}

// A target 0 request rebuilds its register from the enabled targets alone;
// target T holds 0x0010 << T.
TEST_F(IoDecode, Target0UnionTakesEachEnabledTargetOnly) {
  struct Case {
    std::array<bool, 4> espi;
    uint8_t socKind;
    uint16_t union0;
  };
  const Case cases[] = {
      {{true, true, false, false}, 0, 0x0420},  {{true, false, true, false}, 0, 0x0440},
      {{true, false, false, true}, 0, 0x0480},  {{true, true, true, true}, 0, 0x04E0},
      {{true, false, false, false}, 0, 0x0400}, {{true, true, true, true}, 5, 0x0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.espi[1] << c.espi[2] << c.espi[3] << " kind " << int(c.socKind));
    sim::BoardConfig config = EmptyBoard();
    config.socKind = c.socKind;
    config.espiTargetEnabled = c.espi;
    config.ioEnables = {0, 0x0020, 0x0040, 0x0080};
    Boot(config);
    EXPECT_EQ(SetIoDecode(0x60, 0, 0x02), EFI_SUCCESS);
    EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(0x7A74), c.union0), Wr16(Lpc(0x82), c.union0)}));
  }
}

// Only 0x62..0x66 share enable bit 11: the ports on either side have no fixed
// decode and go to a generic range, which refuses their unaligned base.
TEST_F(IoDecode, PortsBesideTheFixedOnesGoToAGenericRange) {
  for (uint16_t port : {0x2D, 0x2F, 0x4D, 0x4F, 0x61, 0x67}) {
    SCOPED_TRACE(port);
    BootWith(0x0000, {});
    EXPECT_EQ(SetIoDecode(port, 4, 0xFF), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Writes().empty()) << Board().AccessTrace().Dump();
  }
}

TEST_F(IoDecode, WriteIoEnablesRefusesTargetsAboveThree) {
  for (uint32_t target : {4u, 5u, 15u}) {
    SCOPED_TRACE(target);
    BootWith(0x0000, {}, {true, true, true, true});
    P2SB_BASES bases;
    SIDEBAND_ACCESS access;
    GetEspiAccess(&bases, &access);
    EXPECT_EQ(WriteIoEnables(target, 0x0400, &access), EFI_UNSUPPORTED);
    EXPECT_TRUE(Trace().empty()) << Board().AccessTrace().Dump();
  }
}

// One WriteIoEnables asks each of targets 1..3 once whether it is enabled,
// and no target after them: the host kind byte is read exactly three times.
TEST_F(IoDecode, WriteIoEnablesAsksEachEspiTargetOnce) {
  for (uint32_t target = 0; target < 4; ++target) {
    SCOPED_TRACE(target);
    BootWith(0x0000, {}, {true, true, true, true});
    P2SB_BASES bases;
    SIDEBAND_ACCESS access;
    GetEspiAccess(&bases, &access);
    EXPECT_EQ(WriteIoEnables(target, 0x0400, &access), EFI_SUCCESS);
    uint64_t kindReads = 0;
    for (const sim::TraceEntry& e : Trace()) {
      if (e.space == kMem && e.op == kRd && e.address == 0xC00000FC) kindReads += e.count;
    }
    EXPECT_EQ(kindReads, 3u) << Board().AccessTrace().Dump();
  }
}

TEST_F(IoDecode, WriteIoDecodeRangesSkipsAnUnchangedValue) {
  BootWith(0x0070, {});
  WriteIoDecodeRanges(0x0070);
  EXPECT_TRUE(Writes().empty());
  WriteIoDecodeRanges(0x0071);
  EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(0x7A70), 0x0071), Wr16(Lpc(0x80), 0x0071)}));
}

}  // namespace
