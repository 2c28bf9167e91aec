// The sideband access object: base record, table, memory-mapped method and
// the eSPI target query, on the board model.
#include <gtest/gtest.h>

#include <cstring>

#include "SidebandOps.h"
#include "chipset/Sideband.h"
#include "chipset/internal/Sideband.h"
#include "support/BoardFixture.h"

namespace {

using sim::Expect;

// Fixture for the tests that boot the board. The access object keeps a pointer to bases_ rather
// than its contents, so the record has to live as long as the object, and a test that changes
// bases_ afterwards changes the address of the next access.
class Sideband : public testsupport::BoardTest {
 protected:
  SIDEBAND_ACCESS EspiAccess() {
    SIDEBAND_ACCESS access;
    // Filled with a pattern first, so that a field the builder leaves unset holds 0xCC bytes and
    // not a zero that could pass for a real value.
    std::memset(&access, 0xCC, sizeof access);
    GetEspiAccess(&bases_, &access);
    return access;
  }
  P2SB_BASES bases_;
};

TEST(P2sbBases, InitSetsTheThreeBasesAndRefusesNull) {
  P2SB_BASES bases;
  // None of the three expected bases consists of 0xAA bytes, so each comparison passes only if the
  // call wrote that field.
  std::memset(&bases, 0xAA, sizeof bases);
  EXPECT_EQ(InitP2sbBases(&bases), EFI_SUCCESS);
  EXPECT_EQ(bases.P2sbPciAddress, 0xF9000u);
  EXPECT_EQ(bases.SidebandMmioBase, 0xE0000000u);
  EXPECT_EQ(bases.FixedMmioBase, 0xFED00000u);
  EXPECT_EQ(InitP2sbBases(nullptr), EFI_INVALID_PARAMETER);
}

TEST(SidebandBuild, FillsTheEspiFieldsAndKeepsTheRecordPointer) {
  P2SB_BASES bases;
  std::memset(&bases, 0x5A, sizeof bases);  // not read while building
  SIDEBAND_ACCESS access;
  std::memset(&access, 0xCC, sizeof access);
  BuildSidebandAccess(&bases, &access);
  EXPECT_EQ(access.AccessMethod, 0u);
  EXPECT_EQ(access.PortId, 0x6D);
  EXPECT_EQ(access.FunctionId, 0);
  EXPECT_EQ(access.RegisterSpace, 2u);
  EXPECT_EQ(access.Posted, 0);
  EXPECT_EQ(access.Bases, &bases);
  EXPECT_EQ(access.OffsetBase, 0u);
  for (const OpInfo& op : kSidebandOps) {
    void* fn;
    std::memcpy(&fn, reinterpret_cast<const char*>(&access) + SidebandOpOffset(op.position),
                sizeof fn);
    EXPECT_NE(fn, nullptr) << op.name;
    // A slot the builder skipped would still hold the 0xCC fill, which is not null; hence this
    // second check, written for 64-bit pointers.
    EXPECT_NE(reinterpret_cast<uintptr_t>(fn), 0xCCCCCCCCCCCCCCCCull) << op.name;
  }
}

// A null record is stored as it is and the other fields are still filled, so building the object
// must not read through the record.
TEST(SidebandBuild, EspiAccessIsBuiltEvenWithoutARecord) {
  SIDEBAND_ACCESS access;
  std::memset(&access, 0xCC, sizeof access);
  GetEspiAccess(nullptr, &access);
  EXPECT_EQ(access.Bases, nullptr);
  EXPECT_EQ(access.PortId, 0x6D);
  EXPECT_EQ(access.AccessMethod, 0u);
}

// Every operation, reached by its position, on a register holding 0x8421C3A5
// at offset 0x4000: reads are one load, writes a store and a read-back load,
// read-modify-writes a load, a store and a read-back load, all of one width.
TEST_F(Sideband, EveryOperationByPositionIsOneAccessOfItsWidth) {
  // The address is the window base, the port in bits 23:16 and the offset: 0xE0000000 | 0x6D << 16
  // | 0x4000.
  constexpr uint32_t kAddress = 0xE06D4000;
  constexpr uint32_t kHeld = 0x8421C3A5;
  struct Case {
    int position;
    uint32_t x, y;
    uint32_t written;  // the store's value; unused for reads
  };
  // Narrow operations work on the low bytes of the held value. AndThenOr8 sees 0xA5: 0xA5 & 0xF0 =
  // 0xA0, then | 0x0C = 0xAC. AndThenOr16 sees 0xC3A5: & 0xFF00 = 0xC300, then | 0x0011 = 0xC311.
  const Case cases[] = {
      {1, 0, 0, 0},
      {2, 0x3C, 0, 0x3C},
      {3, 0x0A, 0, 0xAF},
      {4, 0x0F, 0, 0x05},
      {5, 0xF0, 0x0C, 0xAC},
      {6, 0, 0, 0},
      {7, 0x1234, 0, 0x1234},
      {8, 0x0C00, 0, 0xCFA5},
      {9, 0x0FF0, 0, 0x03A0},
      {10, 0xFF00, 0x0011, 0xC311},
      {11, 0, 0, 0},
      {12, 0x0BADF00D, 0, 0x0BADF00D},
      {13, 0x10000000, 0, 0x9421C3A5},
      {14, 0xFFFF0000, 0, 0x84210000},
      {15, 0x0000FFFF, 0x70000000, 0x7000C3A5},
  };
  for (const Case& c : cases) {
    const OpInfo& op = kSidebandOps[c.position - 1];
    SCOPED_TRACE(op.name);
    Boot();
    Board().Store(kAddress, 4, kHeld);
    // Seeding the register must not count, so the trace compared below starts with the operation
    // itself.
    ClearTrace();
    SIDEBAND_ACCESS access = EspiAccess();
    uint32_t held = kHeld & AllOnes(op.width);
    uint32_t result = CallOp(access, op, 0x4000, c.x, c.y);
    std::vector<Expect> expected;
    if (op.kind != OpKind::Write) expected.push_back({kMem, kRd, op.width, kAddress, held});
    if (op.kind != OpKind::Read) {
      expected.push_back({kMem, kWr, op.width, kAddress, c.written});
      // The read-back is listed without a value; the result checks below cover what it returned.
      expected.push_back({kMem, kRd, op.width, kAddress});
    }
    // Stops the case on a mismatch. The expected list has at least one access, so a match also
    // means that back() below has an element to return.
    ASSERT_TRUE(Accesses(Trace(), expected));
    // The result is the last value loaded: the read, or the write's read-back.
    EXPECT_EQ(result, Trace().back().value);
    EXPECT_EQ(result, op.kind == OpKind::Read ? held : c.written);
  }
}

// Writes return what the register reads back, not the value written.
TEST_F(Sideband, WritesReturnTheReadBack) {
  struct Case {
    int position;
    uint32_t value;
    uint32_t result;
  };
  // Odd values at each width: bit 0 is lost in the register, so 0x35 comes back as 0x34, and a
  // result equal to the written value would show that the read-back was skipped.
  const Case cases[] = {{2, 0x35, 0x34}, {7, 0x1235, 0x1234}, {12, 0x80001235, 0x80001234}};
  for (const Case& c : cases) {
    const OpInfo& op = kSidebandOps[c.position - 1];
    SCOPED_TRACE(op.name);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.privateRegs[0x6D][0x4000] = 0;
    config.privateReadOnly[0x6D][0x4000] = 0x00000001;  // bit 0 reads 0 whatever is written
    Boot(config);
    SIDEBAND_ACCESS access = EspiAccess();
    EXPECT_EQ(CallOp(access, op, 0x4000, c.value), c.result);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kWr, op.width, 0xE06D4000, c.value},
                                   {kMem, kRd, op.width, 0xE06D4000, c.result}}));
  }
}

TEST_F(Sideband, WindowAddressDropsOffsetBits31To20) {
  struct Case {
    uint32_t offsetBase;
    uint32_t offset;
    uint8_t width;
    uint32_t address;
  };
  // OffsetBase + offset is taken modulo 2^32; bits 19:16 of the sum go to address bits 27:24 and
  // bits 15:0 stay in place. 0x1C210 gives 0xE0000000 | 1 << 24 | 0x6D0000 | 0xC210 = 0xE16DC210.
  // In 0x10C210 bit 20 is dropped, and 0xFFFFFFFF + 0xC211 wraps to 0xC210.
  const Case cases[] = {
      {0, 0xC210, 4, 0xE06DC210},           {0, 0xC213, 1, 0xE06DC213},
      {0, 0x1C210, 4, 0xE16DC210},          {0, 0x3C210, 4, 0xE36DC210},
      {0, 0xFC212, 2, 0xEF6DC212},          {0, 0x10C210, 4, 0xE06DC210},
      {0, 0x1000C210, 4, 0xE06DC210},       {0, 0xFFF0C210, 4, 0xE06DC210},
      {0x100, 0xC110, 4, 0xE06DC210},       {0xFFFFFFFF, 0xC211, 4, 0xE06DC210},  // wraps
      {0x10000, 0xFFFFC210, 4, 0xE06DC210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offsetBase << " + " << c.offset);
    Boot();
    SIDEBAND_ACCESS access = EspiAccess();
    access.OffsetBase = c.offsetBase;
    // Rows 0, 5 and 10 are Read8, Read16 and Read32.
    const OpInfo& read = kSidebandOps[c.width == 1 ? 0 : c.width == 2 ? 5 : 10];
    CallOp(access, read, c.offset);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, c.width, c.address}}));
  }
}

TEST_F(Sideband, BaseAndPortAreCombinedByOrNotAdded) {
  struct Case {
    uint64_t mmioBase;
    uint8_t portId;
    uint32_t offset;
    uint32_t address;
  };
  // Each base overlaps a field it is combined with, so that OR and addition differ. With
  // 0xE0FF0000 the port's bits are already set: 0xFF | 0x6D stays 0xFF.
  const Case cases[] = {
      {0xE1000000, 0x6D, 0x1C210, 0xE16DC210},  // added: 0xE26DC210
      {0xE0FF0000, 0x6D, 0xC210, 0xE0FFC210},   // added: 0xE16CC210
      {0xE000C000, 0x6D, 0xC210, 0xE06DC210},   // added: 0xE06E8210
      {0x1E0000000, 0x6D, 0xC210, 0xE06DC210},  // upper half ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Boot();
    SIDEBAND_ACCESS access = EspiAccess();
    // Set after the object is built: the access has to pick up the base through the record at the
    // time of the call.
    bases_.SidebandMmioBase = c.mmioBase;
    access.PortId = c.portId;
    access.Read32(&access, c.offset);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 4, c.address}}));
  }
}

TEST_F(Sideband, OtherAccessMethodsTouchNothingAndReturnAllOnes) {
  // Values other than 0 (memory-mapped) and 1 (messages). 0x80000001 has the low bits of the
  // message method, so it shows that the whole 32-bit value is compared.
  const uint32_t methods[] = {2, 3, 0x80000001, 0xFFFFFFFF};
  for (uint32_t method : methods) {
    for (const OpInfo& op : kSidebandOps) {
      SCOPED_TRACE(testing::Message() << op.name << " method " << method);
      Boot();
      SIDEBAND_ACCESS access = EspiAccess();
      access.AccessMethod = method;
      // Read-modify-writes too must stop before their load, and the result is cut to the
      // operation's width, such as 0xFF for Or8.
      EXPECT_EQ(CallOp(access, op, 0xC210, 0, 0), AllOnes(op.width));
      EXPECT_TRUE(Trace().empty()) << Board().AccessTrace().Dump();
    }
  }
}

TEST_F(Sideband, EspiTargetEnableBits) {
  struct Case {
    const char* name;
    uint8_t socKind;
    uint32_t target;
    uint32_t regValue;    // stored at the register read, if any
    uint32_t regAddress;  // 0: no sideband read
    BOOLEAN enabled;
  };
  // Kind 5 reports every target off, even target 0, without a sideband read. On the other kinds
  // target 0 is on without a read, target 1 follows bit 12 of 0xC210, and targets 2 and 3 follow
  // bit 0 of 0xC218 and 0xC21C. Target 0x100 would pass for target 0 if it were cut to 8 bits, so
  // it has to come back FALSE.
  const Case cases[] = {
      {"kind 5 target 0", 5, 0, 0, 0, FALSE},
      {"kind 5 target 1", 5, 1, 0, 0, FALSE},
      {"kind 5 target 2", 5, 2, 0, 0, FALSE},
      {"kind 5 target 3", 5, 3, 0, 0, FALSE},
      {"target 0", 0, 0, 0, 0, TRUE},
      {"target 0 kind 4", 4, 0, 0, 0, TRUE},
      {"target 1 bit 12", 0, 1, 0x00001000, 0xE06DC210, TRUE},
      {"target 1 bit 0 only", 0, 1, 0x00000001, 0xE06DC210, FALSE},
      {"target 2 all but bit 0", 0, 2, 0xFFFFFFFE, 0xE06DC218, FALSE},
      {"target 2 bit 0", 4, 2, 0x00000001, 0xE06DC218, TRUE},
      {"target 3 bit 12 only", 0, 3, 0x00001000, 0xE06DC21C, FALSE},
      {"target 3 bit 0", 0, 3, 0x00000001, 0xE06DC21C, TRUE},
      {"target 4", 0, 4, 0, 0, FALSE},
      {"target 0x100", 0, 0x100, 0, 0, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.socKind = c.socKind;
    Boot(config);
    if (c.regAddress) Board().Store(c.regAddress, 4, c.regValue);
    ClearTrace();
    SIDEBAND_ACCESS access = EspiAccess();
    EXPECT_EQ(IsEspiTargetEnabled(c.target, &access), c.enabled);
    // The kind byte is read first in every case, also where the target alone would settle the
    // answer.
    std::vector<Expect> expected = {{kMem, kRd, 1, 0xC00000FC, c.socKind}};
    if (c.regAddress) expected.push_back({kMem, kRd, 4, c.regAddress, c.regValue});
    EXPECT_TRUE(Accesses(Trace(), expected));
  }
}

// The query goes through the object's position 11, so an object with another
// Read32 (here a message object, or any routine) is honoured.
UINT32 FakeRead32(const SIDEBAND_ACCESS* access, UINT32 offset) {
  // Bit 12 is set only for the offset of target 1; target 2 asks for 0xC218 and gets 0.
  return offset == 0xC210 + access->OffsetBase ? 0x1000 : 0;
}

TEST_F(Sideband, EspiTargetQueryCallsTheObjectsRead32) {
  Boot();
  SIDEBAND_ACCESS access;
  // Leaves the other operations null and OffsetBase 0, so the query can work only through the
  // Read32 set below.
  std::memset(&access, 0, sizeof access);
  access.Read32 = FakeRead32;
  EXPECT_EQ(IsEspiTargetEnabled(1, &access), TRUE);
  EXPECT_EQ(IsEspiTargetEnabled(2, &access), FALSE);
  // Only the two kind reads reach the board.
  EXPECT_EQ(Board().AccessTrace().Count(kMem, kRd), 2u);
  // No access in the sideband window: the register values came from FakeRead32 alone.
  EXPECT_EQ(Board().AccessTrace().CountRegion(sim::Region::Sideband), 0u);
  EXPECT_TRUE(Board().AccessTrace().NothingWritten());
}

TEST_F(Sideband, EspiTargetQueryReadsAgainEachTime) {
  Boot();
  Board().Store(0xE06DC210, 4, 0x1000);
  SIDEBAND_ACCESS access = EspiAccess();
  EXPECT_EQ(IsEspiTargetEnabled(1, &access), TRUE);
  // Changed behind the same object, so an answer remembered from the first query would still be
  // TRUE.
  Board().Store(0xE06DC210, 4, 0);
  EXPECT_EQ(IsEspiTargetEnabled(1, &access), FALSE);
}

}  // namespace
