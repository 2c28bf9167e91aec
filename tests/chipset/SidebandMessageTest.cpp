// The sideband message method: SbiExecute on the P2SB message registers and
// the offset splitting (the access object's message branch:
// SidebandOperationsTest.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "SidebandMessageFixture.h"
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

using namespace sbitest;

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

}  // namespace
