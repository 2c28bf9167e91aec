// Generic I/O ranges on the LPC/eSPI bridge, against the board model.
#include <gtest/gtest.h>

#include <cstring>

#include "DecodeFixture.h"
#include "decode/GenericIoRange.h"
#include "decode/internal/GenericIoRange.h"

namespace {

using namespace decodetest;

// Checks how a port request ends up in a generic range register, or is turned down without a
// write. A request that passes its length, target and base tests is compared with the ranges
// already open: one that lies inside a range of its own target succeeds with nothing written, and
// one that meets or touches another target's range is refused. Otherwise it takes the lowest free
// slot, and the value goes to the MCHBAR mirror, the bridge and, where there is one, the second
// bridge. Tests that use the board call Boot first, because the registers and the access trace
// belong to the board it creates.
class GenericIoRange : public DecodeTest {};

// EmptyBoard leaves targets 1..3 disabled, and a request for a disabled target is refused before
// its base is looked at. Tests that need such a request to get further start from this board.
sim::BoardConfig AllTargetsEnabled() {
  sim::BoardConfig config = EmptyBoard();
  config.espiTargetEnabled = {true, true, true, true};
  return config;
}

TEST_F(GenericIoRange, OpensTheRoundedRangeInSlot0MirrorFirst) {
  struct Case {
    uint16_t base;
    uint16_t lengthAndTarget;
    uint32_t value;
  };
  // The second word holds the length in bits 7:0 and the target in bits 11:8, except that 0x0100
  // means 256 ports on target 0. The length is rounded up to a power of two, and bits 7:2 of the
  // size minus one go to bits 23:18 of the register: 0x32 becomes 64, 63 & 0xFC is 0x3C, and with
  // base 0x2E0 and enable bit 0 the value is 0x003C02E1.
  const Case cases[] = {
      {0x68, 0x0008, 0x00040069},   {0x2E0, 0x0020, 0x001C02E1},  {0x2E0, 0x0032, 0x003C02E1},
      {0xE300, 0x0100, 0x00FCE301}, {0xE300, 0x00FF, 0x00FCE301}, {0x400, 0x0001, 0x00000401},
      {0x400, 0x0003, 0x00000401},  {0x400, 0x0004, 0x00000401},  {0x400, 0x0005, 0x00040401},
      {0x400, 0x0081, 0x00FC0401},  {0xF0, 0x0010, 0x000C00F1},   {0x00, 0x0020, 0x001C0001},
      {0x400, 0xF008, 0x00040401},  // bits 15:12 ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " " << c.lengthAndTarget);
    // Several cases use base 0x400. On a shared board the later ones could find their ports
    // already open and write nothing, so each case gets its own.
    Boot();
    EXPECT_EQ(SetGenericIoRangeFor(c.base, c.lengthAndTarget), EFI_SUCCESS);
    EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(0x7A30), c.value), Wr32(Lpc(0x84), c.value)}));
    EXPECT_EQ(Board().Lpc().genericRanges0[0].Raw(), c.value);
  }
}

TEST_F(GenericIoRange, EachEspiTargetHasItsRegisterAndMirror) {
  struct Case {
    uint16_t lengthAndTarget;
    uint32_t reg;
    uint32_t mirror;
  };
  // 0x0108 asks for 8 ports on target 1. Targets 1..3 have a single range register each, so there
  // is no slot to add to these offsets.
  const Case cases[] = {{0x0108, 0xA4, 0x7ABC}, {0x0208, 0x204, 0x7AC8}, {0x0308, 0x244, 0x7AD0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    Boot(AllTargetsEnabled());
    EXPECT_EQ(SetGenericIoRangeFor(0x400, c.lengthAndTarget), EFI_SUCCESS);
    EXPECT_TRUE(
        Accesses(Writes(), {Wr32(Mch(c.mirror), 0x00040401), Wr32(Lpc(c.reg), 0x00040401)}));
  }
}

TEST_F(GenericIoRange, RejectedRequestsWriteNothing) {
  struct Case {
    const char* name;
    uint16_t base;
    uint16_t lengthAndTarget;
    EFI_STATUS status;
  };
  // The status also shows the order of the tests. Length 0 on the disabled target 2 is an invalid
  // parameter, so the length is tested before the target; base 0x62 on the disabled target 1 is
  // unsupported, so the target is tested before the base.
  const Case cases[] = {
      {"length 0", 0x400, 0x0000, EFI_INVALID_PARAMETER},
      {"length 0 on target 2", 0x400, 0x0200, EFI_INVALID_PARAMETER},
      {"target 4", 0x400, 0x0408, EFI_UNSUPPORTED},
      {"target 15", 0x400, 0x0F08, EFI_UNSUPPORTED},
      {"target 8, bit 11 alone", 0x400, 0x0808, EFI_UNSUPPORTED},
      {"target 9", 0x400, 0x0908, EFI_UNSUPPORTED},
      {"disabled target before the base test", 0x62, 0x0104, EFI_UNSUPPORTED},
      {"disabled target 3", 0x400, 0x0308, EFI_UNSUPPORTED},
      {"unaligned base", 0x402, 0x0004, EFI_INVALID_PARAMETER},
      {"between low rows", 0x60, 0x0004, EFI_INVALID_PARAMETER},
      {"past a low row", 0x68, 0x0009, EFI_INVALID_PARAMETER},
      {"past 0x100", 0xE0, 0x0040, EFI_INVALID_PARAMETER},
      {"across two low rows", 0x5C, 0x0008, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    EXPECT_EQ(SetGenericIoRangeFor(c.base, c.lengthAndTarget), c.status);
    EXPECT_TRUE(Writes().empty());
    // Stricter than the check for writes: a rejected request must not even read the bridge's
    // decode and range registers.
    EXPECT_TRUE(BridgeDecodeAccesses().empty()) << Board().AccessTrace().Dump();
  }
}

TEST_F(GenericIoRange, SetGenericIoRangeValidatesSizeAndTarget) {
  struct Case {
    uint32_t target;
    uint16_t base;
    uint32_t size;
    EFI_STATUS status;
  };
  // This entry point takes the size as it is: 12 is refused as no power of two, where
  // SetGenericIoRangeFor would round a length up, and 512 is above the limit of 256. A target of 4
  // is an invalid parameter here, not unsupported.
  const Case cases[] = {
      {0, 0x400, 0, EFI_INVALID_PARAMETER},   {0, 0x400, 12, EFI_INVALID_PARAMETER},
      {0, 0x400, 512, EFI_INVALID_PARAMETER}, {4, 0x400, 8, EFI_INVALID_PARAMETER},
      {0, 0x401, 8, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.base << " " << c.size);
    Boot();
    EXPECT_EQ(SetGenericIoRange(c.target, c.base, c.size), c.status);
    EXPECT_TRUE(Writes().empty());
  }
}

TEST_F(GenericIoRange, ARangeAlreadyOpenIsNotWrittenAgain) {
  sim::BoardConfig config = EmptyBoard();
  config.lpcDeviceId = kPchWithSecondBridge;
  config.genericRanges0 = {0, 0x003C02E1, 0, 0};  // 0x2E0..0x31F in slot 1
  // Each pair stays within 0x2E0..0x31F; the last one, 4 ports from 0x31C, ends exactly on its
  // last port. The second bridge holds none of this range and still gets no write.
  const uint16_t inside[][2] = {{0x2E0, 0x20}, {0x2E0, 0x40}, {0x300, 0x10}, {0x31C, 0x04}};
  for (const auto& r : inside) {
    SCOPED_TRACE(r[0]);
    Boot(config);
    EXPECT_EQ(SetGenericIoRangeFor(r[0], r[1]), EFI_SUCCESS);
    EXPECT_TRUE(Writes().empty());
  }
  // Reaching one port past it needs a slot of its own: the first free one.
  Boot(config);
  // 0x310..0x32F overlaps slot 1, which is allowed because both ranges belong to target 0. The
  // base needs to be a multiple of 4 only, not of the size: 0x310 is no multiple of 0x20.
  EXPECT_EQ(SetGenericIoRangeFor(0x310, 0x20), EFI_SUCCESS);
  EXPECT_EQ(Board().Lpc().genericRanges0[0].Raw(), 0x001C0311u);
}

TEST_F(GenericIoRange, TakesTheLowestSlotWithItsEnableBitClear) {
  struct Case {
    std::array<uint32_t, 4> slots;
    uint32_t reg;
    uint32_t mirror;
  };
  // Slot n is at 0x84 + 4n, with its mirror at 0x7A30 + 4n. A slot counts as free by bit 0 alone,
  // so 0x00FC1230 is overwritten although its other bits are set.
  const Case cases[] = {
      {{0x00040069, 0, 0x00040081, 0}, 0x88, 0x7A34},
      {{0x00040069, 0x00FC1230, 0, 0}, 0x88, 0x7A34},  // enable bit 0: free
      {{0x00040069, 0x00040081, 0x000400C1, 0}, 0x90, 0x7A3C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    sim::BoardConfig config = EmptyBoard();
    config.genericRanges0 = c.slots;
    Boot(config);
    EXPECT_EQ(SetGenericIoRangeFor(0x400, 0x08), EFI_SUCCESS);
    EXPECT_TRUE(
        Accesses(Writes(), {Wr32(Mch(c.mirror), 0x00040401), Wr32(Lpc(c.reg), 0x00040401)}));
  }
}

TEST_F(GenericIoRange, NoFreeSlotIsOutOfResources) {
  sim::BoardConfig full = EmptyBoard();
  // None of the four ranges covers 0x400..0x407, so the request can't be met by an open range and
  // needs a slot.
  full.genericRanges0 = {0x00040069, 0x00040081, 0x000400C1, 0x00040501};
  Boot(full);
  EXPECT_EQ(SetGenericIoRangeFor(0x400, 0x08), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Writes().empty());

  sim::BoardConfig target2 = AllTargetsEnabled();
  // One enabled range, here 0x600..0x607, is enough to fill target 2, even with all four slots of
  // target 0 free.
  target2.genericRangesTarget = {0, 0, 0x00040601, 0};
  Boot(target2);
  EXPECT_EQ(SetGenericIoRangeFor(0x400, 0x0208), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Writes().empty());
}

// Another target's enabled range refuses every request that meets it, ends
// included; B..E is the other range, the request is on target 0 unless named.
TEST_F(GenericIoRange, RangesOfAnotherTargetAreNotShared) {
  struct Case {
    const char* name;
    uint32_t target1Range;
    uint16_t base;
    uint16_t lengthAndTarget;
    EFI_STATUS status;
  };
  // 0x000C0301 is 0x300..0x30F. A request from 0x310 shares no port with it but is refused because
  // the two touch; one from 0x320 leaves a gap and passes. At the top of the port space both
  // ranges end at 0x10000, which does not fit in 16 bits, so an end computed in 16 bits would wrap
  // to 0 and miss the overlap.
  const Case cases[] = {
      {"starts right after it", 0x000C0301, 0x310, 0x10, EFI_UNSUPPORTED},
      {"ends right before it", 0x000C0301, 0x2F0, 0x10, EFI_UNSUPPORTED},
      {"256 ports ending right before it", 0x00000401, 0x300, 0x0100, EFI_UNSUPPORTED},
      {"inside it", 0x000C0301, 0x304, 0x04, EFI_UNSUPPORTED},
      {"contains it", 0x00000305, 0x300, 0x10, EFI_UNSUPPORTED},
      {"contains it at the top of the port space", 0x000CFFF1, 0xFF00, 0x0100, EFI_UNSUPPORTED},
      {"a gap before it", 0x000C0301, 0x2E0, 0x10, EFI_SUCCESS},
      {"a gap after it", 0x000C0301, 0x320, 0x10, EFI_SUCCESS},
      {"its enable bit clear", 0x000C0300, 0x300, 0x10, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config = EmptyBoard();
    config.espiTargetEnabled = {true, true, false, false};
    config.genericRangesTarget = {0, c.target1Range, 0, 0};
    Boot(config);
    EXPECT_EQ(SetGenericIoRangeFor(c.base, c.lengthAndTarget), c.status);
    EXPECT_EQ(Writes().empty(), c.status != EFI_SUCCESS);
  }
  // And the other way round: target 0's ranges are refused to target 1.
  sim::BoardConfig config = AllTargetsEnabled();
  // The range 0x304..0x307 sits in slot 2, so the claim test has to look past slot 0 to find it
  // inside the requested 0x300..0x30F.
  config.genericRanges0 = {0, 0, 0x00000305, 0};
  Boot(config);
  EXPECT_EQ(SetGenericIoRangeFor(0x300, 0x0110), EFI_UNSUPPORTED);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(GenericIoRange, SetGenericIoRangeOpensEverySizeUpTo256) {
  for (uint32_t size = 1; size <= 256; size <<= 1) {
    SCOPED_TRACE(size);
    Boot();
    EXPECT_EQ(SetGenericIoRange(0, 0x400, size), EFI_SUCCESS);
    // The register has no bits for sizes below 4, so sizes 1, 2 and 4 all give 0x00000401 and open
    // four ports. Size 128 gives 0x007C0401.
    const uint32_t value = (((size - 1) & 0xFC) << 16) | 0x401;
    EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(0x7A30), value), Wr32(Lpc(0x84), value)}));
  }
}

// Below 0x100 a range must lie inside one row of the legal low ranges: each
// row's first and last ports are accepted, the ports just outside it are not.
TEST_F(GenericIoRange, LowRangesLieInsideOneRow) {
  struct Case {
    uint16_t base;
    uint32_t size;
    bool accepted;
  };
  // The accepted cases trace the rows 0x00..0x1F, 0x44..0x4B, 0x54..0x5F, 0x68..0x6F, 0x80..0x8F
  // and 0xC0..0xFF. Eight ports from 0xFC are refused because they leave the last row, although
  // ports from 0x100 up are free of this rule.
  const Case cases[] = {
      {0x00, 0x20, true}, {0x1C, 4, true},  {0x20, 1, false}, {0x40, 4, false}, {0x44, 8, true},
      {0x48, 4, true},    {0x4C, 1, false}, {0x50, 4, false}, {0x54, 4, true},  {0x5C, 4, true},
      {0x60, 1, false},   {0x64, 4, false}, {0x68, 8, true},  {0x6C, 4, true},  {0x70, 1, false},
      {0x7C, 4, false},   {0x80, 16, true}, {0x8C, 4, true},  {0x90, 1, false}, {0xBC, 4, false},
      {0xC0, 0x40, true}, {0xFC, 4, true},  {0xFC, 8, false}, {0x100, 4, true}, {0x104, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " size " << c.size);
    Boot();
    EXPECT_EQ(SetGenericIoRange(0, c.base, c.size),
              c.accepted ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    // A refused range must leave the slot at 0. An accepted one is encoded as usual: 0x40 ports
    // from 0xC0 give 0x003C00C1.
    EXPECT_EQ(Board().Lpc().genericRanges0[0].Raw(),
              c.accepted ? ((((c.size - 1) & 0xFC) << 16) | c.base | 1) : 0u);
  }
}

// Any of the four entries may hold the range; only an enabled one counts.
TEST_F(GenericIoRange, ARangeInAnySlotIsAlreadyDecoded) {
  for (size_t slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    GEN_IO_RANGE_ENTRY entries[4] = {};
    // The entry ends before 0x320. From 0x300, 0x20 ports just fit and 0x21 do not; 8 ports from
    // 0x2DC start below the entry.
    entries[slot] = {0x2E0, 0x40, 1};
    EXPECT_EQ(IsRangeAlreadyDecoded(0x300, 0x20, entries), TRUE);
    EXPECT_EQ(IsRangeAlreadyDecoded(0x2E0, 0x40, entries), TRUE);  // the entry exactly
    EXPECT_EQ(IsRangeAlreadyDecoded(0x300, 0x21, entries), FALSE);
    EXPECT_EQ(IsRangeAlreadyDecoded(0x2DC, 0x08, entries), FALSE);
    entries[slot].Enabled = 0;
    EXPECT_EQ(IsRangeAlreadyDecoded(0x300, 0x20, entries), FALSE);

    sim::BoardConfig config = EmptyBoard();
    // All four slots are in use, so the request succeeds only if the open range is found before
    // the lack of a free slot is reported.
    config.genericRanges0 = {0x00040069, 0x00040081, 0x000400C1, 0x00040501};
    config.genericRanges0[slot] = 0x003C02E1;
    Boot(config);
    EXPECT_EQ(SetGenericIoRangeFor(0x300, 0x20), EFI_SUCCESS);
    EXPECT_TRUE(Writes().empty());
  }
}

// The claim test reads every other target's registers, enabled or not.
TEST_F(GenericIoRange, EveryOtherTargetClaimsItsRanges) {
  for (uint32_t holder = 0; holder < 4; ++holder) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(testing::Message() << "holder " << holder << " enabled " << enabled);
      sim::BoardConfig config = EmptyBoard();
      config.espiTargetEnabled = {true, true, true, true};
      // Target 0 can't be disabled, so as the holder it stays enabled in both rounds.
      config.espiTargetEnabled[holder] = holder == 0 || enabled;
      if (holder == 0) {
        config.genericRanges0 = {0, 0, 0, 0x000C0301};
      } else {
        config.genericRangesTarget[holder] = 0x000C0301;
      }
      Boot(config);
      for (uint32_t target = 0; target < 4; ++target) {
        if (target == holder) continue;
        // 0x300..0x30F is the held range itself; 0x320 leaves the gap 0x310..0x31F, so nothing is
        // claimed there.
        EXPECT_EQ(IsRangeClaimedByOtherTarget(target, 0x300, 0x10), TRUE) << target;
        EXPECT_EQ(IsRangeClaimedByOtherTarget(target, 0x320, 0x10), FALSE) << target;
        if (!config.espiTargetEnabled[target]) continue;
        ClearTrace();
        // 0x308..0x317 overlaps only the upper half of the held range, which is enough for a
        // refusal.
        EXPECT_EQ(SetGenericIoRangeFor(0x308, static_cast<uint16_t>(0x10 | (target << 8))),
                  EFI_UNSUPPORTED)
            << target;
        EXPECT_TRUE(Writes().empty()) << target;
      }
    }
  }
}

// Each target's range on host kinds 0, 4 and 5 and with a second bridge:
// mirror, bridge, then the second bridge (one bus further on kind 4). Kind
// 5 has no eSPI targets; target 0 is never refused.
TEST_F(GenericIoRange, EveryTargetOnEveryHostKindAndBridge) {
  constexpr uint32_t kReg[4] = {0x84, 0xA4, 0x204, 0x244};
  constexpr uint32_t kMirror[4] = {0x7A30, 0x7ABC, 0x7AC8, 0x7AD0};
  for (const Platform& p : EveryPlatform()) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(p.kind) << " second " << p.second << " target " << p.target);
    // PlatformBoard enables every eSPI target, so a refusal on kind 5 comes from the host kind and
    // not from a disabled target.
    Boot(PlatformBoard(p));
    EXPECT_EQ(SetGenericIoRangeFor(0x400, static_cast<uint16_t>(0x08 | (p.target << 8))),
              p.Refused() ? EFI_UNSUPPORTED : EFI_SUCCESS);
    std::vector<sim::Expect> writes;
    // For a refused platform the expected list stays empty, so the comparison below also proves
    // that nothing was written.
    if (!p.Refused()) {
      writes = {Wr32(Mch(kMirror[p.target]), 0x00040401), Wr32(Lpc(kReg[p.target]), 0x00040401)};
      if (p.second) writes.push_back(Wr32(p.SecondBridge(kReg[p.target]), 0x00040401));
    }
    EXPECT_TRUE(Accesses(Writes(), writes));
  }
}

TEST_F(GenericIoRange, SecondBridgeGetsTheValueLast) {
  sim::BoardConfig config = EmptyBoard();
  config.lpcDeviceId = kPchWithSecondBridge;
  Boot(config);
  EXPECT_EQ(SetGenericIoRangeFor(0xE300, 0x0100), EFI_SUCCESS);
  EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(0x7A30), 0x00FCE301), Wr32(Lpc(0x84), 0x00FCE301),
                                  Wr32(Lpc2(0x84), 0x00FCE301)}));
  // Stops the test here if the board has no second bridge, since the next line dereferences the
  // optional.
  ASSERT_TRUE(Board().SecondaryLpc().has_value());
  EXPECT_EQ(Board().SecondaryLpc()->genericRanges0[0].Raw(), 0x00FCE301u);
  // The second bridge is never read.
  EXPECT_TRUE(Board().AccessTrace().InRange(kMem, Lpc2(0), Lpc2(0xFFF)).size() == 1);
  // Drops the three writes of the first request, so that the check below sees the second alone.
  // Its length 0xFF rounds up to the same 256 ports, which are already open.
  ClearTrace();
  EXPECT_EQ(SetGenericIoRangeFor(0xE300, 0x00FF), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(GenericIoRange, ReadGenericIoRangesDecodesTheRegisters) {
  sim::BoardConfig config = AllTargetsEnabled();
  // The length is the size field with its low two bits filled in, plus one: 0xFC gives 256, and an
  // all-zero register still reads as 4 ports, not enabled. 0x003C02E2 has bit 1 set but bit 0
  // clear, so it is not enabled and its base is 0x2E0.
  config.genericRanges0 = {0, 0x00FCE301, 0x003C02E2, 0x00040069};
  config.genericRangesTarget = {0, 0x000C0301, 0, 0};
  Boot(config);
  GEN_IO_RANGE_ENTRY entries[4];
  ASSERT_EQ(ReadGenericIoRanges(0, entries), EFI_SUCCESS);
  // Base, length, enabled, and the entry as one word: Base in bits 15:0,
  // Length in 30:16, Enabled in 31.
  const uint32_t expected[4][4] = {{0, 4, 0, 0x00040000},
                                   {0xE300, 256, 1, 0x8100E300},
                                   {0x2E0, 64, 0, 0x004002E0},
                                   {0x68, 8, 1, 0x80080068}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].Base, expected[i][0]);
    EXPECT_EQ(entries[i].Length, expected[i][1]);
    EXPECT_EQ(entries[i].Enabled, expected[i][2]);
    uint32_t word;
    // Copying the bytes checks the packed layout: for 0xE300, length 256 in bits 30:16 is
    // 0x01000000, and the enable bit makes it 0x8100E300.
    std::memcpy(&word, &entries[i], sizeof word);
    EXPECT_EQ(word, expected[i][3]) << std::hex << word;
  }
  // Target 1 has one register but the caller passes four entries. Filling them with ones first
  // shows that the three unused entries are cleared and not just left alone.
  std::memset(entries, 0xFF, sizeof entries);
  ASSERT_EQ(ReadGenericIoRanges(1, entries), EFI_SUCCESS);
  EXPECT_EQ(entries[0].Base, 0x300u);
  EXPECT_EQ(entries[0].Length, 16u);
  EXPECT_EQ(entries[0].Enabled, 1u);
  for (int i = 1; i < 4; ++i) {  // cleared to all zero
    EXPECT_EQ(entries[i].Base, 0u) << i;
    EXPECT_EQ(entries[i].Length, 0u) << i;
    EXPECT_EQ(entries[i].Enabled, 0u) << i;
  }

  EXPECT_EQ(ReadGenericIoRanges(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadGenericIoRanges(4, entries), EFI_INVALID_PARAMETER);
}

// The covering test alone: the request must lie wholly inside one enabled
// entry; its end may reach the entry's end but not pass it.
TEST(GenericIoRangeEntries, AlreadyDecodedMeansInsideOneEnabledEntry) {
  struct Case {
    uint16_t base;
    uint32_t size;
    bool decoded;
  };
  // Entries 0 and 3 stay zero, so only entry 1 can cover a request; entry 2 would cover 0x400 if
  // its enable field were ignored.
  GEN_IO_RANGE_ENTRY entries[kGenIoRangeEntryCount] = {};
  entries[1] = {0x300, 32, 1};  // 0x300..0x31F
  entries[2] = {0x400, 64, 0};  // not enabled
  const Case cases[] = {
      {0x300, 32, true}, {0x310, 16, true}, {0x31C, 4, true},  {0x2FC, 8, false},
      {0x31C, 8, false}, {0x320, 4, false}, {0x400, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " " << c.size);
    EXPECT_EQ(IsRangeAlreadyDecoded(c.base, c.size, entries) != 0, c.decoded);
  }
}

// The claim test alone: another target's enabled range claims every request
// that meets it, ends included; the asking target's own ranges never do.
TEST_F(GenericIoRange, ClaimedMeansMeetingAnotherTargetsRange) {
  sim::BoardConfig config = AllTargetsEnabled();
  config.genericRanges0 = {0, 0x000C0301, 0, 0};       // target 0: 0x300..0x30F
  config.genericRangesTarget = {0, 0, 0x00040500, 0};  // target 2: off
  struct Case {
    uint32_t target;
    uint16_t base;
    uint32_t size;
    bool claimed;
  };
  // 0x2F0 and 0x310 only touch target 0's range and are claimed. Target 0 asking for its own 0x300
  // is not, and neither is 0x500, because target 2's register has its enable bit clear although
  // the target itself is enabled.
  const Case cases[] = {
      {1, 0x300, 16, true},  {1, 0x2F0, 16, true},  {1, 0x310, 16, true}, {1, 0x2E0, 16, false},
      {1, 0x320, 16, false}, {0, 0x300, 16, false}, {3, 0x500, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << std::hex << c.base);
    Boot(config);
    EXPECT_EQ(IsRangeClaimedByOtherTarget(c.target, c.base, c.size) != 0, c.claimed);
    EXPECT_TRUE(Writes().empty());
  }
}

TEST_F(GenericIoRange, MirrorOfAnEspiTargetHasOnlySlot0) {
  Boot(AllTargetsEnabled());
  // Targets 1..3 have one mirror register each, so slot 1 is refused instead of writing to the
  // address after it.
  EXPECT_EQ(WriteGenericIoRangeMirror(1, 0x400, 8, 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(WriteGenericIoRangeMirror(3, 0x400, 8, 0), EFI_SUCCESS);
  // The mirror write stands alone: this call does not touch the bridge register.
  EXPECT_TRUE(Accesses(Writes(), {Wr32(Mch(0x7AD0), 0x00040401)}));
}

// Each target's mirror, and each of target 0's slots; a target above 3 takes
// target 0's. The base loses bits 1:0.
TEST_F(GenericIoRange, EachSlotHasItsMirror) {
  struct Case {
    uint32_t target, slot;
    uint32_t mirror;  // 0: refused
  };
  // Target 0's mirrors are 4 bytes apart. With base 0x403 and 16 ports the value is 0x000C0401:
  // the base drops to 0x400, and bit 0 is set again as the enable bit.
  const Case cases[] = {
      {0, 0, 0x7A30}, {0, 1, 0x7A34}, {0, 2, 0x7A38}, {0, 3, 0x7A3C}, {1, 0, 0x7ABC},
      {2, 0, 0x7AC8}, {3, 0, 0x7AD0}, {4, 0, 0x7A30}, {2, 1, 0},      {3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " slot " << c.slot);
    Boot(AllTargetsEnabled());
    EXPECT_EQ(WriteGenericIoRangeMirror(c.target, 0x403, 16, c.slot),
              c.mirror != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED);
    std::vector<sim::Expect> writes;
    if (c.mirror != 0) writes.push_back(Wr32(Mch(c.mirror), 0x000C0401));
    EXPECT_TRUE(Accesses(Writes(), writes));
  }
}

}  // namespace
