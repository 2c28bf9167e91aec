// The sideband message method: SbiExecute on the P2SB message registers, the
// offset splitting, and the message branch of the access object.
#include <gtest/gtest.h>

#include <cstring>

#include "SidebandOps.h"
#include "chipset/Sideband.h"
#include "chipset/SidebandMessage.h"
#include "chipset/internal/Sideband.h"
#include "chipset/internal/SidebandMessage.h"
#include "support/BoardFixture.h"

// The two timeout tests poll 2 x 0x0FFFFFFF times; they run in the plain host
// build and are skipped under the sanitizers, where they take minutes.
#if defined(__SANITIZE_ADDRESS__)
#define SBI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SBI_SANITIZED 1
#endif
#endif
#ifdef SBI_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "bounded wait of 0x0FFFFFFF reads: host build only"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

namespace {

using sim::Expect;

// Window addresses of the P2SB function's registers.
constexpr uint32_t kVendor = 0xC00F9000;
constexpr uint32_t kAddr = 0xC00F90D0;
constexpr uint32_t kData = 0xC00F90D4;
constexpr uint32_t kStat = 0xC00F90D8;
constexpr uint32_t kRoute = 0xC00F90DA;
constexpr uint32_t kExt = 0xC00F90DC;
constexpr uint32_t kKind = 0xC00000FC;

// Window addresses of the message registers for one P2SB address.
struct P2sbRegisters {
  uint32_t vendor, address, data, status, routing, extended;
};
constexpr P2sbRegisters kP2sbRegs = {kVendor, kAddr, kData, kStat, kRoute, kExt};

struct Message {
  uint32_t address;
  uint32_t extended;
  uint16_t command;  // ORed into the kept status bits 6:0
  uint16_t routing;
  uint32_t data;
};

// The full exchange of one message that completes at once. Status values are
// checked separately (KeepsLowBits); readBack adds the data read on success.
std::vector<Expect> Exchange(const Message& m, bool readBack, const P2sbRegisters& r = kP2sbRegs) {
  std::vector<Expect> x = {
      {kMem, kRd, 2, r.vendor},
      {kMem, kRd, 2, r.status},  // idle wait
      {kMem, kWr, 4, r.address, m.address},
      {kMem, kWr, 4, r.extended, m.extended},
      {kMem, kRd, 2, r.status},
      {kMem, kWr, 2, r.status},  // command
      {kMem, kRd, 1, kKind},
      {kMem, kWr, 2, r.routing, m.routing},
      {kMem, kWr, 4, r.data, m.data},
      {kMem, kRd, 2, r.status},
      {kMem, kWr, 2, r.status},  // start
      {kMem, kRd, 2, r.status},  // completion
  };
  if (readBack) x.push_back({kMem, kRd, 4, r.data});
  return x;
}

// The n-th status write and the status read just before it.
struct StatusWrite {
  uint32_t before;
  uint32_t written;
};
std::vector<StatusWrite> StatusWrites(const std::vector<sim::TraceEntry>& trace) {
  std::vector<StatusWrite> out;
  for (size_t i = 1; i < trace.size(); ++i) {
    if (trace[i].op == kWr && trace[i].address == kStat && trace[i - 1].address == kStat)
      out.push_back({trace[i - 1].value, trace[i].value});
  }
  return out;
}

class SidebandMessage : public testsupport::BoardTest {
 protected:
  sim::BoardModel& BootWith(uint8_t socKind = 0, sim::P2sbConfig p2sb = {}) {
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.socKind = socKind;
    config.p2sb = p2sb;
    return Boot(config);
  }
  SIDEBAND_ACCESS MessageAccess() {
    SIDEBAND_ACCESS access;
    GetEspiAccess(&bases_, &access);
    access.AccessMethod = kSidebandMethodMessage;
    return access;
  }
  // Checks the command write against the status read before it.
  void ExpectCommand(uint16_t command) {
    std::vector<StatusWrite> writes = StatusWrites(Trace());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].written, (writes[0].before & 0x007F) | command) << std::hex;
    EXPECT_EQ(writes[1].written, writes[1].before | 0x0001) << std::hex;
  }
  P2SB_BASES bases_;
};

TEST(SbiSplit, ByteAndWordOffsets) {
  struct Case {
    uint32_t offset;
    uint32_t dword;
    uint16_t byteEnables;
    uint16_t wordEnables;
  };
  const Case cases[] = {
      {0xC210, 0xC210, 0x1, 0x3}, {0xC211, 0xC210, 0x2, 0x0},         {0xC212, 0xC210, 0x4, 0xC},
      {0xC213, 0xC210, 0x8, 0x0}, {0xFFFFFFFF, 0xFFFFFFFC, 0x8, 0x0}, {0, 0, 0x1, 0x3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    UINT32 dword = 0x5A5A5A5A;
    UINT16 enables = 0x5A5A;
    SplitByteOffset(c.offset, &dword, &enables);
    EXPECT_EQ(dword, c.dword);
    EXPECT_EQ(enables, c.byteEnables);
    dword = 0x5A5A5A5A;
    enables = 0x5A5A;
    SplitWordOffset(c.offset, &dword, &enables);
    EXPECT_EQ(dword, c.dword);
    EXPECT_EQ(enables, c.wordEnables);
  }
}

TEST_F(SidebandMessage, UnknownOpcodesAreRefusedBeforeAnyAccess) {
  const uint32_t opcodes[] = {2, 3, 8, 0x12, 0x14, 0x106, 0xFFFFFFFF};
  for (uint32_t opcode : opcodes) {
    SCOPED_TRACE(opcode);
    BootWith();
    UINT32 data = 0x11223344;
    UINT8 response = 0xA5;
    EXPECT_EQ(SbiExecute(0x6D, opcode, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response),
              EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Trace().empty()) << Board().AccessTrace().Dump();
    EXPECT_EQ(data, 0x11223344u);
    EXPECT_EQ(response, 0xA5);
  }
}

TEST_F(SidebandMessage, AbsentP2sbIsADeviceErrorBeforeAnyWrite) {
  sim::P2sbConfig p2sb;
  p2sb.present = false;
  BootWith(0, p2sb);
  UINT32 data = 0x11223344;
  UINT8 response = 0xA5;
  EXPECT_EQ(SbiExecute(0x6D, 7, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 2, kVendor, 0xFFFF}}));
  EXPECT_EQ(data, 0x11223344u);
  EXPECT_EQ(response, 0xA5);
}

// Each opcode: the data register receives the value at Data for write types
// and 0 for read types; Data receives the returned data only for read types.
TEST_F(SidebandMessage, OpcodesSendAndReceiveData) {
  struct Case {
    uint32_t opcode;
    bool readType;
  };
  const Case cases[] = {{0, true}, {1, false}, {4, true},    {5, false},
                        {6, true}, {7, false}, {0x13, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    sim::P2sbConfig p2sb;
    p2sb.data = 0xCAFEF00D;
    BootWith(0, p2sb);
    UINT32 data = 0x11223344;
    UINT8 response = 0xA5;
    EXPECT_EQ(SbiExecute(0x6D, c.opcode, 0xF9000, 0x2C210, 1, 0x3, 0x5A, &data, &response),
              EFI_SUCCESS);
    EXPECT_EQ(response, 0);
    EXPECT_EQ(data, c.readType ? 0xCAFEF00D : 0x11223344u);
    Message m = {0x6D00C210, 0x2, static_cast<uint16_t>(c.opcode << 8 | 0x80), 0x305A,
                 c.readType ? 0u : 0x11223344u};
    EXPECT_TRUE(Accesses(Trace(), Exchange(m, c.readType)));
    ExpectCommand(m.command);
  }
}

// Each message register is at the window address of the whole sum P2SB
// address + register offset. With 0x10FFFFF40 (segment 1, 255:31.7, register
// 0xF40) the sum carries out of the register field: the address register is
// at window(0x110000010) = 0xD0000010, segment 1 bus 0, not at window(P) +
// 0xD0 = 0xE0000010 in the sideband window. Blank functions answer on
// segment 1; sideband port 0 answers too, with a status bit 0 that stays
// clear, so that a message sent next to window(P) completes and shows in the
// trace instead of polling to a timeout.
TEST_F(SidebandMessage, RegisterOffsetsAddToTheWholeP2sbAddress) {
  struct Case {
    const char* name;
    uint64_t p2sb;
    P2sbRegisters regs;
  };
  const Case cases[] = {
      {"carry out of the register field on segment 1",
       0x10FFFFF40,
       {0xDFFFFF40, 0xD0000010, 0xD0000014, 0xD0000018, 0xD000001A, 0xD000001C}},
      {"no carry on segment 1",
       0x10FFFF000,
       {0xDFFFF000, 0xDFFFF0D0, 0xDFFFF0D4, 0xDFFFF0D8, 0xDFFFF0DA, 0xDFFFF0DC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.blankFunctions = {0x10FFFF000, 0x100000000};
    config.privateReadOnly[0x00][0x0018] = 0x0001;  // busy never sticks there
    Boot(config);
    UINT32 data = 0x11223344;
    UINT8 response = 0xA5;
    EXPECT_EQ(SbiExecute(0x6D, 6, c.p2sb, 0xC210, 0, 0xF, 0, &data, &response), EFI_SUCCESS);
    EXPECT_EQ(response, 0);
    EXPECT_EQ(data, 0u);  // the blank data register
    EXPECT_TRUE(Accesses(Trace(), Exchange({0x6D00C210, 0, 0x0600, 0xF000, 0}, true, c.regs)));
  }
}

// Posted is a flag: any non-zero value sets bit 7 alone, and bits 15:8 keep
// the opcode that was checked (0x10 shifted to bit 7 would make 0x13 into
// 0x1B). The object's Posted field is passed on by Write32 the same way.
TEST_F(SidebandMessage, PostedIsAFlagThatLeavesTheOpcodeAlone) {
  for (uint8_t posted : {0x01, 0x02, 0x10, 0xFF}) {
    SCOPED_TRACE(int(posted));
    BootWith();
    UINT32 data = 0x11223344;
    UINT8 response;
    EXPECT_EQ(SbiExecute(0x6D, 0x13, 0xF9000, 0xC210, posted, 0xF, 0, &data, &response),
              EFI_SUCCESS);
    ExpectCommand(0x1380);
  }
  for (uint8_t posted : {0x02, 0x04, 0x80}) {
    SCOPED_TRACE(testing::Message() << "object Posted " << int(posted));
    BootWith();
    SIDEBAND_ACCESS access = MessageAccess();
    access.RegisterSpace = 1;
    access.Posted = posted;
    EXPECT_EQ(access.Write32(&access, 0xC210, 0x5A5A5A5A), 0x5A5A5A5Au);
    ExpectCommand(0x0580);  // PCI configuration write, posted
  }
}

TEST_F(SidebandMessage, AddressTakesOffsetBits15To0AndExtendedTheRest) {
  BootWith();
  UINT32 data = 0;
  UINT8 response;
  EXPECT_EQ(SbiExecute(0xA7, 0, 0xF9000, 0x123456789ABCull, 0, 0xF, 0xFF, &data, &response),
            EFI_SUCCESS);
  EXPECT_TRUE(Accesses(Trace(), Exchange({0xA7009ABC, 0x12345678, 0x0000, 0xF0FF, 0}, true)));
}

TEST_F(SidebandMessage, CommandWriteKeepsStatusBits6To0) {
  const uint8_t kept[] = {0x0, 0xF, 0x5};
  for (uint8_t bits : kept) {
    SCOPED_TRACE(int(bits));
    sim::P2sbConfig p2sb;
    p2sb.statusKeptBits = bits;
    BootWith(0, p2sb);
    UINT32 data = 0;
    UINT8 response;
    EXPECT_EQ(SbiExecute(0x6D, 7, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), EFI_SUCCESS);
    std::vector<StatusWrite> writes = StatusWrites(Trace());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].before & 0x78u, bits << 3u);
    EXPECT_EQ(writes[0].written, (bits << 3u) | 0x0700u);  // e.g. 0x0078 -> 0x0778
  }
}

// A second message replaces the first one's opcode and posted bits: after a
// posted Write32 (0x0780) the status reads with bit 7 set, and a read must
// clear it while keeping bits 6:0.
TEST_F(SidebandMessage, NextCommandReplacesOpcodeAndPostedBits) {
  sim::P2sbConfig p2sb;
  p2sb.statusKeptBits = 0xA;
  BootWith(0, p2sb);
  SIDEBAND_ACCESS access = MessageAccess();
  access.Posted = 1;
  EXPECT_EQ(access.Write32(&access, 0x4000, 0x1), 0x1u);
  ClearTrace();
  EXPECT_EQ(access.Read32(&access, 0x4000), 0x1u);
  std::vector<StatusWrite> writes = StatusWrites(Trace());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].before, 0x07D0u);  // old opcode, posted, kept bits 6:3
  EXPECT_EQ(writes[0].written, 0x0650u);
}

TEST_F(SidebandMessage, ResponseCodes) {
  struct Case {
    uint8_t code;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {0, EFI_SUCCESS}, {1, EFI_DEVICE_ERROR}, {2, EFI_NO_RESPONSE}, {3, EFI_DEVICE_ERROR}};
  for (const Case& c : cases) {
    for (uint32_t opcode : {6u, 7u}) {
      SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " opcode " << opcode);
      sim::P2sbConfig p2sb;
      p2sb.response = c.code;
      p2sb.data = 0xCAFEF00D;
      BootWith(0, p2sb);
      UINT32 data = 0x11223344;
      UINT8 response = 0xA5;
      EXPECT_EQ(SbiExecute(0x6D, opcode, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), c.status);
      EXPECT_EQ(response, c.code);
      bool readBack = c.code == 0 && opcode == 6;
      EXPECT_EQ(data, readBack ? 0xCAFEF00D : 0x11223344u);
      EXPECT_EQ(Board().AccessTrace().CountAt(kMem, kRd, kData), readBack ? 1u : 0u);
    }
  }
}

TEST_F(SidebandMessage, WaitsPollWithoutLimitBelowTheBound) {
  sim::P2sbConfig p2sb;
  p2sb.busyReads = 1000;
  BootWith(0, p2sb);
  UINT32 data = 0;
  UINT8 response;
  EXPECT_EQ(SbiExecute(0x6D, 6, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), EFI_SUCCESS);
  // Two waits of 1001 reads each, plus the two read-modify-write reads.
  EXPECT_EQ(Board().AccessTrace().CountAt(kMem, kRd, kStat), 2u * 1001u + 2u);
}

// Busy clearing on the last of the 0x0FFFFFFF reads of each wait is in time.
TEST_F(SidebandMessage, BusyClearingOnTheLastAllowedReadIsInTime) {
  SKIP_WHEN_SANITIZED();
  sim::P2sbConfig p2sb;
  p2sb.busyReads = 0x0FFFFFFE;
  p2sb.data = 0x600DF00D;
  BootWith(0, p2sb);
  UINT32 data = 0;
  UINT8 response = 0xA5;
  EXPECT_EQ(SbiExecute(0x6D, 6, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), EFI_SUCCESS);
  EXPECT_EQ(response, 0);
  EXPECT_EQ(data, 0x600DF00Du);
  EXPECT_EQ(Board().AccessTrace().CountAt(kMem, kRd, kStat), 2u * 0x0FFFFFFFu + 2u);
}

// The message registers are those of the function at P2sbPciAddress: where
// no function answers, its vendor id reads 0xFFFF and nothing is written.
TEST_F(SidebandMessage, TheVendorIdIsReadAtTheAddressGiven) {
  struct Case {
    uint64_t p2sb;
    uint32_t vendor;
  };
  const Case cases[] = {{0x100000, 0xC0100000}, {0xF1000, 0xC00F1000}, {0x1FF9000, 0xC1FF9000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.p2sb);
    BootWith();
    UINT32 data = 0x11223344;
    UINT8 response = 0xA5;
    EXPECT_EQ(SbiExecute(0x6D, 7, c.p2sb, 0xC210, 0, 0xF, 0, &data, &response), EFI_DEVICE_ERROR);
    EXPECT_TRUE(Accesses(Trace(), {{kMem, kRd, 2, c.vendor}}));
    EXPECT_EQ(response, 0xA5);
  }
}

// The two timeouts, each after exactly 0x0FFFFFFF status reads.
TEST_F(SidebandMessage, StuckBusyBeforeStartTimesOutWithNothingWritten) {
  SKIP_WHEN_SANITIZED();
  sim::P2sbConfig p2sb;
  p2sb.stuck = sim::P2sbStuck::BeforeStart;
  BootWith(0, p2sb);
  UINT32 data = 0x11223344;
  UINT8 response = 0xA5;
  EXPECT_EQ(SbiExecute(0x6D, 7, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), EFI_TIMEOUT);
  EXPECT_EQ(Board().AccessTrace().CountAt(kMem, kRd, kStat), 0x0FFFFFFFu);
  EXPECT_TRUE(Board().AccessTrace().NothingWritten());
  EXPECT_EQ(response, 0xA5);
  EXPECT_EQ(data, 0x11223344u);
}

TEST_F(SidebandMessage, StuckBusyAfterStartTimesOutWithTheMessageSent) {
  SKIP_WHEN_SANITIZED();
  sim::P2sbConfig p2sb;
  p2sb.stuck = sim::P2sbStuck::AfterStart;
  BootWith(0, p2sb);
  UINT32 data = 0x11223344;
  UINT8 response = 0xA5;
  EXPECT_EQ(SbiExecute(0x6D, 6, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response), EFI_TIMEOUT);
  EXPECT_EQ(response, 4);
  EXPECT_EQ(data, 0x11223344u);
  std::vector<Expect> x = Exchange({0x6D00C210, 0, 0x0600, 0xF000, 0}, false);
  x.pop_back();
  std::vector<sim::TraceEntry> trace = Trace();
  ASSERT_FALSE(trace.empty());
  sim::TraceEntry last = trace.back();
  trace.pop_back();
  EXPECT_TRUE(Accesses(trace, x));
  EXPECT_EQ(last.address, kStat);
  EXPECT_EQ(last.count, 0x0FFFFFFFu);
  EXPECT_EQ(last.value & 1u, 1u);
}

// The message branch of the operations: what each sends and returns.
TEST_F(SidebandMessage, OperationsSendTheirMessage) {
  struct Case {
    const char* name;
    int position;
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
      {"Read8 lane 3", 1, 0xC213, 2, 0, 0, 0, 0, {0x6D00C210, 0, 0x0600, 0x8000, 0}, 0xA1},
      {"Read8 lane 1 space 0", 1, 0xC211, 0, 0, 0, 0, 0, {0x6D00C210, 0, 0x0000, 0x2000, 0}, 0xC3},
      {"Read16 lane 2 space 1",
       6,
       0xC212,
       1,
       0,
       0,
       0,
       0,
       {0x6D00C210, 0, 0x0400, 0xC000, 0},
       0xA1B2},
      {"Read16 odd", 6, 0xC211, 2, 0, 0, 0, 0, {0x6D00C210, 0, 0x0600, 0x0000, 0}, 0xB2C3},
      {"Read32 unaligned",
       11,
       0xC212,
       2,
       0,
       0,
       0,
       0,
       {0x6D00C212, 0, 0x0600, 0xF000, 0},
       0xA1B2C3D4},
      {"Read32 odd offset",
       11,
       0xC213,
       2,
       0,
       0,
       0,
       0,
       {0x6D00C213, 0, 0x0600, 0xF000, 0},
       0xA1B2C3D4},
      {"Read32 posted object",
       11,
       0x3C210,
       2,
       1,
       0,
       0,
       0,
       {0x6D00C210, 3, 0x0600, 0xF000, 0},
       0xA1B2C3D4},
      {"Write16 lane 2",
       7,
       0x1C212,
       2,
       0,
       0,
       0,
       0x1234,
       {0x6D00C210, 1, 0x0700, 0xC000, 0x12340000},
       0x1234},
      {"Write16 lane 3",
       7,
       0xC213,
       2,
       0,
       0,
       0,
       0x1234,
       {0x6D00C210, 0, 0x0700, 0x0000, 0x34000000},
       0x1234},
      {"Write8 space 0",
       2,
       0xC211,
       0,
       0,
       0,
       0,
       0xAB,
       {0x6D00C210, 0, 0x0100, 0x2000, 0x0000AB00},
       0xAB},
      {"Write8 space 1", 2, 0xC210, 1, 0, 0, 0, 0xAB, {0x6D00C210, 0, 0x0500, 0x1000, 0xAB}, 0xAB},
      {"Write32 posted",
       12,
       0xC210,
       2,
       1,
       0,
       0,
       0xDEADBEEF,
       {0x6D00C210, 0, 0x0780, 0xF000, 0xDEADBEEF},
       0xDEADBEEF},
      {"Write16 posted object",
       7,
       0xC210,
       2,
       1,
       0,
       0,
       0x1234,
       {0x6D00C210, 0, 0x0700, 0x3000, 0x1234},
       0x1234},
      {"Write8 posted object",
       2,
       0xC210,
       2,
       1,
       0,
       0,
       0x12,
       {0x6D00C210, 0, 0x0700, 0x1000, 0x12},
       0x12},
      {"function id bits 7:0",
       1,
       0xC210,
       2,
       0,
       0x1A5,
       0,
       0,
       {0x6D00C210, 0, 0x0600, 0x10A5, 0},
       0xD4},
      {"kind 4 Read8", 1, 0xC211, 2, 0, 0, 4, 0, {0x6D00C210, 0, 0x0600, 0xF000, 0}, 0xC3},
      {"kind 4 Read16 odd", 6, 0xC213, 2, 0, 0, 4, 0, {0x6D00C210, 0, 0x0600, 0xF000, 0}, 0xA1},
      {"kind 4 Write8",
       2,
       0xC211,
       2,
       0,
       0,
       4,
       0xAB,
       {0x6D00C210, 0, 0x0700, 0xF000, 0x0000AB00},
       0xAB},
      {"kind 4 Write16",
       7,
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
    const OpInfo& op = kSidebandOps[c.position - 1];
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
    int position;
    uint32_t offset;
    uint32_t x, y;
    uint32_t result;
    uint32_t after;    // the register afterwards
    uint16_t command;  // bits 15:7 of the write message's command
  };
  const Case cases[] = {
      {"Or8 lane 1 kind 4", 1, 4, 0, 3, 0x4001, 0x01, 0, 0x97, 0x00009700, 0x0700},
      {"Or16 lane 0 kind 4", 1, 4, 0, 8, 0x4000, 0x0002, 0, 0x96F3, 0x000096F3, 0x0700},
      {"Or8 lane 3", 1, 0, 0, 3, 0x4003, 0x01, 0, 0x5B, 0x5B3C96F1, 0x0700},
      {"And8 lane 3", 1, 0, 0, 4, 0x4003, 0x0F, 0, 0x0A, 0x0A3C96F1, 0x0700},
      {"AndThenOr8 lane 0", 1, 0, 0, 5, 0x4000, 0x0F, 0x80, 0x81, 0x5A3C9681, 0x0700},
      {"AndThenOr16 lane 0", 1, 0, 0, 10, 0x4000, 0x7F01, 0x0003, 0x1603, 0x5A3C1603, 0x0700},
      {"AndThenOr16 lane 2", 1, 0, 0, 10, 0x4002, 0x00FF, 0x8100, 0x813C, 0x813C96F1, 0x0700},
      {"AndThenOr16 lane 2 kind 4", 1, 4, 0, 10, 0x4002, 0x00FF, 0x8100, 0x813C, 0x813C0000,
       0x0700},
      {"Or8 posted object", 1, 0, 1, 3, 0x4001, 0x01, 0, 0x97, 0x5A3C97F1, 0x0700},
      {"Or16 posted object", 1, 0, 1, 8, 0x4002, 0x8000, 0, 0xDA3C, 0xDA3C96F1, 0x0700},
      {"Or32 posted", 1, 0, 1, 13, 0x4000, 0x00000002, 0, 0x5A3C96F3, 0x5A3C96F3, 0x0780},
      {"And32 posted", 1, 0, 1, 14, 0x4000, 0xFFFF0000, 0, 0x5A3C0000, 0x5A3C0000, 0x0780},
      {"AndThenOr32 posted", 1, 0, 1, 15, 0x4000, 0x0000FFFF, 0x80000000, 0x800096F1, 0x800096F1,
       0x0780},
      {"AndThenOr32 not posted", 1, 0, 0, 15, 0x4000, 0x0000FFFF, 0x80000000, 0x800096F1,
       0x800096F1, 0x0700},
      {"Or8 memory-mapped", 0, 0, 0, 3, 0x4002, 0x01, 0, 0x3D, 0x5A3D96F1, 0},
      {"AndThenOr8 memory-mapped", 0, 0, 0, 5, 0x4001, 0x0F, 0x80, 0x86, 0x5A3C86F1, 0},
      {"AndThenOr16 memory-mapped", 0, 0, 0, 10, 0x4002, 0x00FF, 0x8100, 0x813C, 0x813C96F1, 0},
      {"AndThenOr32 memory-mapped", 0, 0, 0, 15, 0x4000, 0x0000FFFF, 0x80000000, 0x800096F1,
       0x800096F1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.socKind = c.socKind;
    config.privateRegs[0x6D][0x4000] = 0x5A3C96F1;
    Boot(config);
    SIDEBAND_ACCESS access = MessageAccess();
    access.AccessMethod = c.method;
    access.Posted = c.posted;
    EXPECT_EQ(CallOp(access, kSidebandOps[c.position - 1], c.offset, c.x, c.y), c.result);
    EXPECT_EQ(Probe().PrivateReg(0x6D, 0x4000), c.after) << std::hex;
    if (c.method != kSidebandMethodMessage) continue;
    std::vector<StatusWrite> writes = StatusWrites(Trace());
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].written & 0xFF80u, 0x0600u) << std::hex;
    EXPECT_EQ(writes[2].written & 0xFF80u, c.command) << std::hex;
  }
}

// The kind-4 rule holds as built: Write8 enables all four lanes, so the other
// three lanes of the private register receive zeros.
TEST_F(SidebandMessage, Kind4Write8WritesZerosIntoTheOtherLanes) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.socKind = 4;
  config.privateRegs[0x6D][0x4000] = 0x11223344;
  Boot(config);
  SIDEBAND_ACCESS access = MessageAccess();
  EXPECT_EQ(access.Write8(&access, 0x4001, 0xAB), 0xAB);
  EXPECT_EQ(Probe().PrivateReg(0x6D, 0x4000), 0x0000AB00u);
}

TEST_F(SidebandMessage, Write8OnOtherKindsTouchesOnlyItsLane) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.privateRegs[0x6D][0x4000] = 0x11223344;
  Boot(config);
  SIDEBAND_ACCESS access = MessageAccess();
  EXPECT_EQ(access.Write8(&access, 0x4001, 0xAB), 0xAB);
  EXPECT_EQ(Probe().PrivateReg(0x6D, 0x4000), 0x1122AB44u);
  EXPECT_EQ(access.Read16(&access, 0x4002), 0x1122);
}

}  // namespace
