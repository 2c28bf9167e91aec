// The message branch of the access object: one message as the operations
// send it, what each operation sends and returns, and how read-modify-writes
// combine within their width.
#include <gtest/gtest.h>

#include "SidebandMessageFixture.h"
#include "SidebandOps.h"
#include "chipset/Sideband.h"
#include "chipset/SidebandMessage.h"
#include "chipset/internal/Sideband.h"
#include "chipset/internal/SidebandMessage.h"

namespace {

using namespace sbitest;

// One message as the operations send it: the value read comes back moved
// down from its lane but not cut to its width, and *Failed is set by a failed message only, never
// cleared.
TEST_F(SidebandMessage, OneMessageReportsFailureOnlyThroughItsFlag) {
  struct Case {
    const char* name;
    uint8_t response;
    uint32_t offset, width;
    BOOLEAN failedBefore;
    uint32_t result;
    BOOLEAN failedAfter;
  };
  const Case cases[] = {
      {"a dword read", 0, 0xC210, 4, FALSE, 0xA1B2C3D4, FALSE},
      {"a byte read: moved down from lane 1, not cut", 0, 0xC211, 1, FALSE, 0x00A1B2C3, FALSE},
      {"success keeps a set flag", 0, 0xC210, 4, TRUE, 0xA1B2C3D4, TRUE},
      {"failure sets the flag", 1, 0xC210, 4, FALSE, kSidebandAllOnes, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::P2sbConfig p2sb;
    p2sb.data = 0xA1B2C3D4;
    p2sb.response = c.response;
    BootWith(0, p2sb);
    const SIDEBAND_ACCESS access = MessageAccess();
    BOOLEAN failed = c.failedBefore;
    EXPECT_EQ(SbiMessageAccess(&access, c.offset, c.width, FALSE, 0, &failed), c.result);
    EXPECT_EQ(failed, c.failedAfter);
  }
}

// The message branch of the operations: what each sends and returns.
TEST_F(SidebandMessage, OperationsSendTheirMessage) {
  struct Case {
    const char* name;
    SbOp op;
    uint32_t offset;
    uint32_t space;
    uint8_t posted;
    uint16_t functionId;
    uint8_t socKind;
    uint32_t value;
    Message sent;
    uint32_t result;
  };
  // Replies carry 0xA1B2C3D4.
  const Case cases[] = {
      {"Read8 lane 3",
       SbOp::Read8,
       0xC213,
       2,
       0,
       0,
       0,
       0,
       {0x6D00C210, 0, 0x0600, 0x8000, 0},
       0xA1},
      {"Read8 lane 1 space 0",
       SbOp::Read8,
       0xC211,
       0,
       0,
       0,
       0,
       0,
       {0x6D00C210, 0, 0x0000, 0x2000, 0},
       0xC3},
      {"Read16 lane 2 space 1",
       SbOp::Read16,
       0xC212,
       1,
       0,
       0,
       0,
       0,
       {0x6D00C210, 0, 0x0400, 0xC000, 0},
       0xA1B2},
      {"Read16 odd",
       SbOp::Read16,
       0xC211,
       2,
       0,
       0,
       0,
       0,
       {0x6D00C210, 0, 0x0600, 0x0000, 0},
       0xB2C3},
      {"Read32 unaligned",
       SbOp::Read32,
       0xC212,
       2,
       0,
       0,
       0,
       0,
       {0x6D00C212, 0, 0x0600, 0xF000, 0},
       0xA1B2C3D4},
      {"Read32 odd offset",
       SbOp::Read32,
       0xC213,
       2,
       0,
       0,
       0,
       0,
       {0x6D00C213, 0, 0x0600, 0xF000, 0},
       0xA1B2C3D4},
      {"Read32 posted object",
       SbOp::Read32,
       0x3C210,
       2,
       1,
       0,
       0,
       0,
       {0x6D00C210, 3, 0x0600, 0xF000, 0},
       0xA1B2C3D4},
      {"Write16 lane 2",
       SbOp::Write16,
       0x1C212,
       2,
       0,
       0,
       0,
       0x1234,
       {0x6D00C210, 1, 0x0700, 0xC000, 0x12340000},
       0x1234},
      {"Write16 lane 3",
       SbOp::Write16,
       0xC213,
       2,
       0,
       0,
       0,
       0x1234,
       {0x6D00C210, 0, 0x0700, 0x0000, 0x34000000},
       0x1234},
      {"Write8 space 0",
       SbOp::Write8,
       0xC211,
       0,
       0,
       0,
       0,
       0xAB,
       {0x6D00C210, 0, 0x0100, 0x2000, 0x0000AB00},
       0xAB},
      {"Write8 space 1",
       SbOp::Write8,
       0xC210,
       1,
       0,
       0,
       0,
       0xAB,
       {0x6D00C210, 0, 0x0500, 0x1000, 0xAB},
       0xAB},
      {"Write32 posted",
       SbOp::Write32,
       0xC210,
       2,
       1,
       0,
       0,
       0xDEADBEEF,
       {0x6D00C210, 0, 0x0780, 0xF000, 0xDEADBEEF},
       0xDEADBEEF},
      {"Write16 posted object",
       SbOp::Write16,
       0xC210,
       2,
       1,
       0,
       0,
       0x1234,
       {0x6D00C210, 0, 0x0700, 0x3000, 0x1234},
       0x1234},
      {"Write8 posted object",
       SbOp::Write8,
       0xC210,
       2,
       1,
       0,
       0,
       0x12,
       {0x6D00C210, 0, 0x0700, 0x1000, 0x12},
       0x12},
      {"function id bits 7:0",
       SbOp::Read8,
       0xC210,
       2,
       0,
       0x1A5,
       0,
       0,
       {0x6D00C210, 0, 0x0600, 0x10A5, 0},
       0xD4},
      {"kind 4 Read8",
       SbOp::Read8,
       0xC211,
       2,
       0,
       0,
       4,
       0,
       {0x6D00C210, 0, 0x0600, 0xF000, 0},
       0xC3},
      {"kind 4 Read16 odd",
       SbOp::Read16,
       0xC213,
       2,
       0,
       0,
       4,
       0,
       {0x6D00C210, 0, 0x0600, 0xF000, 0},
       0xA1},
      {"kind 4 Write8",
       SbOp::Write8,
       0xC211,
       2,
       0,
       0,
       4,
       0xAB,
       {0x6D00C210, 0, 0x0700, 0xF000, 0x0000AB00},
       0xAB},
      {"kind 4 Write16",
       SbOp::Write16,
       0xC212,
       2,
       0,
       0,
       4,
       0x1234,
       {0x6D00C210, 0, 0x0700, 0xF000, 0x12340000},
       0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::P2sbConfig p2sb;
    p2sb.data = 0xA1B2C3D4;
    BootWith(c.socKind, p2sb);
    SIDEBAND_ACCESS access = MessageAccess();
    access.RegisterSpace = c.space;
    access.Posted = c.posted;
    access.FunctionId = c.functionId;
    const OpInfo& op = Op(c.op);
    EXPECT_EQ(CallOp(access, op, c.offset, c.value), c.result);
    EXPECT_TRUE(Accesses(Trace(), Exchange(c.sent, op.kind == OpKind::Read)));
    ExpectCommand(c.sent.command);
  }
}

TEST_F(SidebandMessage, OffsetBaseIsAddedBeforeSplitting) {
  sim::P2sbConfig p2sb;
  p2sb.data = 0xA1B2C3D4;
  BootWith(0, p2sb);
  SIDEBAND_ACCESS access = MessageAccess();
  access.OffsetBase = 0x100;
  EXPECT_EQ(access.Read8(&access, 0xC112), 0xB2);  // E = 0xC212, lane 2
  EXPECT_TRUE(Accesses(Trace(), Exchange({0x6D00C210, 0, 0x0600, 0x4000, 0}, true)));
}

// A failed message gives all ones of the width, for every operation.
TEST_F(SidebandMessage, FailedMessagesReturnAllOnes) {
  struct Fault {
    const char* name;
    sim::P2sbConfig p2sb;
  };
  sim::P2sbConfig absent;
  absent.present = false;
  sim::P2sbConfig noResponse;
  noResponse.response = 2;
  sim::P2sbConfig failure;
  failure.response = 3;
  const Fault faults[] = {{"absent", absent}, {"no response", noResponse}, {"code 3", failure}};
  for (const Fault& f : faults) {
    for (const OpInfo& op : kSidebandOps) {
      SCOPED_TRACE(testing::Message() << f.name << " " << op.name);
      BootWith(0, f.p2sb);
      SIDEBAND_ACCESS access = MessageAccess();
      EXPECT_EQ(CallOp(access, op, 0xC210, 0x12, 0x34), AllOnes(op.width));
    }
  }
}

// Read-modify-write over messages: one read message, then one write message
// carrying the combined value.
TEST_F(SidebandMessage, ReadModifyWriteIsAReadThenAWriteMessage) {
  sim::P2sbConfig p2sb;
  p2sb.data = 0x12345678;
  BootWith(0, p2sb);
  SIDEBAND_ACCESS access = MessageAccess();
  EXPECT_EQ(access.And32(&access, 0xC210, 0x0F0F0F0F), 0x02040608u);  // R AND 0x0F0F0F0F
  std::vector<Expect> x = Exchange({0x6D00C210, 0, 0x0600, 0xF000, 0}, true);
  std::vector<Expect> w = Exchange({0x6D00C210, 0, 0x0700, 0xF000, 0x02040608}, false);
  x.insert(x.end(), w.begin(), w.end());
  EXPECT_TRUE(Accesses(Trace(), x));
}

// A read-modify-write whose read message fails sends nothing more: no value
// built from the all-ones marker is written, and the result is all ones.
TEST_F(SidebandMessage, FailedReadIsNotWrittenBack) {
  for (uint8_t code : {1, 2, 3}) {
    for (const OpInfo& op : kSidebandOps) {
      if (op.kind != OpKind::Rmw1 && op.kind != OpKind::Rmw2) continue;
      SCOPED_TRACE(testing::Message() << "code " << int(code) << " " << op.name);
      sim::P2sbConfig p2sb;
      p2sb.response = code;
      BootWith(0, p2sb);
      SIDEBAND_ACCESS access = MessageAccess();
      EXPECT_EQ(CallOp(access, op, 0xC210, 0x12, 0x34), AllOnes(op.width));
      EXPECT_EQ(Probe().P2sbMessagesCompleted(), 1u);
      std::vector<StatusWrite> writes = StatusWrites(Trace());
      ASSERT_EQ(writes.size(), 2u);  // one command and one start
      EXPECT_EQ(writes[0].written & 0xFF00u, 0x0600u) << "the one message is the read";
    }
  }
}

// Read-modify-write by both methods on the private register 0x4000 of port
// 0x6D, which holds 0x5A3C96F1: the value read is cut to the operation's
// width before it is combined, OrData keeps its bit positions, and only the
// 32-bit write passes the object's posted flag. On kind 4 every lane is
// enabled, so a write's other lanes show what it carried.
TEST_F(SidebandMessage, ReadModifyWriteCombinesWithinItsWidth) {
  struct Case {
    const char* name;
    uint32_t method;
    uint8_t socKind;
    uint8_t posted;
    SbOp op;
    uint32_t offset;
    uint32_t x, y;
    uint32_t result;
    uint32_t after;    // the register afterwards
    uint16_t command;  // bits 15:7 of the write message's command
  };
  const Case cases[] = {
      {"Or8 lane 1 kind 4", 1, 4, 0, SbOp::Or8, 0x4001, 0x01, 0, 0x97, 0x00009700, 0x0700},
      {"Or16 lane 0 kind 4", 1, 4, 0, SbOp::Or16, 0x4000, 0x0002, 0, 0x96F3, 0x000096F3, 0x0700},
      {"Or8 lane 3", 1, 0, 0, SbOp::Or8, 0x4003, 0x01, 0, 0x5B, 0x5B3C96F1, 0x0700},
      {"And8 lane 3", 1, 0, 0, SbOp::And8, 0x4003, 0x0F, 0, 0x0A, 0x0A3C96F1, 0x0700},
      {"AndThenOr8 lane 0", 1, 0, 0, SbOp::AndThenOr8, 0x4000, 0x0F, 0x80, 0x81, 0x5A3C9681,
       0x0700},
      {"AndThenOr16 lane 0", 1, 0, 0, SbOp::AndThenOr16, 0x4000, 0x7F01, 0x0003, 0x1603, 0x5A3C1603,
       0x0700},
      {"AndThenOr16 lane 2", 1, 0, 0, SbOp::AndThenOr16, 0x4002, 0x00FF, 0x8100, 0x813C, 0x813C96F1,
       0x0700},
      {"AndThenOr16 lane 2 kind 4", 1, 4, 0, SbOp::AndThenOr16, 0x4002, 0x00FF, 0x8100, 0x813C,
       0x813C0000, 0x0700},
      {"Or8 posted object", 1, 0, 1, SbOp::Or8, 0x4001, 0x01, 0, 0x97, 0x5A3C97F1, 0x0700},
      {"Or16 posted object", 1, 0, 1, SbOp::Or16, 0x4002, 0x8000, 0, 0xDA3C, 0xDA3C96F1, 0x0700},
      {"Or32 posted", 1, 0, 1, SbOp::Or32, 0x4000, 0x00000002, 0, 0x5A3C96F3, 0x5A3C96F3, 0x0780},
      {"And32 posted", 1, 0, 1, SbOp::And32, 0x4000, 0xFFFF0000, 0, 0x5A3C0000, 0x5A3C0000, 0x0780},
      {"AndThenOr32 posted", 1, 0, 1, SbOp::AndThenOr32, 0x4000, 0x0000FFFF, 0x80000000, 0x800096F1,
       0x800096F1, 0x0780},
      {"AndThenOr32 not posted", 1, 0, 0, SbOp::AndThenOr32, 0x4000, 0x0000FFFF, 0x80000000,
       0x800096F1, 0x800096F1, 0x0700},
      {"Or8 memory-mapped", 0, 0, 0, SbOp::Or8, 0x4002, 0x01, 0, 0x3D, 0x5A3D96F1, 0},
      {"AndThenOr8 memory-mapped", 0, 0, 0, SbOp::AndThenOr8, 0x4001, 0x0F, 0x80, 0x86, 0x5A3C86F1,
       0},
      {"AndThenOr16 memory-mapped", 0, 0, 0, SbOp::AndThenOr16, 0x4002, 0x00FF, 0x8100, 0x813C,
       0x813C96F1, 0},
      {"AndThenOr32 memory-mapped", 0, 0, 0, SbOp::AndThenOr32, 0x4000, 0x0000FFFF, 0x80000000,
       0x800096F1, 0x800096F1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootWithEspi4000(c.socKind, 0x5A3C96F1);
    SIDEBAND_ACCESS access = MessageAccess();
    access.AccessMethod = c.method;
    access.Posted = c.posted;
    EXPECT_EQ(CallOp(access, Op(c.op), c.offset, c.x, c.y), c.result);
    EXPECT_EQ(Probe().PrivateReg(0x6D, 0x4000), c.after) << std::hex;
    if (c.method != kSidebandMethodMessage) continue;
    std::vector<StatusWrite> writes = StatusWrites(Trace());
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].written & 0xFF80u, 0x0600u) << std::hex;
    EXPECT_EQ(writes[2].written & 0xFF80u, c.command) << std::hex;
  }
}

// Write8 on the private register 0x4000 of port 0x6D, which holds
// 0x11223344: on kind 4 it enables all four lanes, so the other three lanes
// receive zeros; on other kinds it touches only its own lane.
TEST_F(SidebandMessage, Write8TouchesOnlyItsLaneButOnKind4) {
  struct Case {
    const char* name;
    uint8_t socKind;
    uint32_t after;  // the register afterwards
  };
  const Case cases[] = {
      {"kind 4: zeros in the other lanes", 4, 0x0000AB00},
      {"kind 0: its lane only", 0, 0x1122AB44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootWithEspi4000(c.socKind, 0x11223344);
    SIDEBAND_ACCESS access = MessageAccess();
    EXPECT_EQ(access.Write8(&access, 0x4001, 0xAB), 0xAB);
    EXPECT_EQ(Probe().PrivateReg(0x6D, 0x4000), c.after);
    EXPECT_EQ(access.Read16(&access, 0x4002), c.after >> 16);
  }
}

}  // namespace
