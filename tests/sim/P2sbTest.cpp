// The P2SB message registers: busy/response protocol, messages reaching the
// private registers the window reaches, and the configurable faults.
#include <ctime>

#include "support/BoardFixture.h"

namespace {

using namespace testsupport;

constexpr uint32_t kVendor = kP2sb + 0x00;
constexpr uint32_t kAddr = kP2sb + 0xD0;
constexpr uint32_t kData = kP2sb + 0xD4;
constexpr uint32_t kStat = kP2sb + 0xD8;
constexpr uint32_t kRoute = kP2sb + 0xDA;
constexpr uint32_t kExt = kP2sb + 0xDC;
constexpr uint32_t kWaitLimit = 0x0FFFFFFF;
#if defined(__SANITIZE_ADDRESS__)
constexpr double kWaitSecondsLimit = 24.0;  // instrumented: about five times slower
#else
constexpr double kWaitSecondsLimit = 8.0;
#endif

struct Msg {
  uint8_t port;
  uint8_t opcode;
  uint32_t offset;
  uint8_t byteEnables;
  uint32_t data;
};

// Sets a message up and starts it, as a driver does, without waiting.
void Start(const Msg& m) {
  cpu::PhysStore32(kAddr, (uint32_t{m.port} << 24) | (m.offset & 0xFFFF));
  cpu::PhysStore32(kExt, m.offset >> 16);
  cpu::PhysStore16(kStat, static_cast<uint16_t>((cpu::PhysLoad16(kStat) & 0x7F) | (m.opcode << 8)));
  cpu::PhysStore16(kRoute, static_cast<uint16_t>(m.byteEnables << 12));
  cpu::PhysStore32(kData, m.data);
  cpu::PhysStore16(kStat, cpu::PhysLoad16(kStat) | 1);
}

// Polls until busy clears; returns the number of busy reads seen.
uint32_t BusyReads(uint32_t limit = 100) {
  uint32_t busy = 0;
  while (busy < limit && (cpu::PhysLoad16(kStat) & 1)) ++busy;
  return busy;
}

uint8_t Response() { return (cpu::PhysLoad16(kStat) >> 1) & 3; }

TEST_F(BoardTest, PrivateMessagesMeetTheWindowRegisters) {
  sim::BoardConfig config;
  config.espiTargetEnabled[1] = true;
  Boot(config);
  Start({0x6D, 6, 0xC210, 0xF, 0});
  EXPECT_EQ(BusyReads(), 0u);
  EXPECT_EQ(Response(), 0);
  EXPECT_EQ(cpu::PhysLoad32(kData), 0x00001000u);

  // A write with lane 2 enabled changes that byte only.
  Start({0x6D, 7, 0xC210, 0x4, 0x00AB0000});
  EXPECT_EQ(BusyReads(), 0u);
  EXPECT_EQ(cpu::PhysLoad32(0xE06DC210), 0x00AB1000u);

  // Offset bits 19:16 travel in the extended address; lanes of a read whose
  // enable is clear read 0.
  cpu::PhysStore32(0xE36DC214, 0x11223344);
  Start({0x6D, 6, 0x3C214, 0x6, 0});
  EXPECT_EQ(BusyReads(), 0u);
  EXPECT_EQ(cpu::PhysLoad32(kData), 0x00223300u);
  EXPECT_EQ(Probe().P2sbMessagesCompleted(), 3u);
}

TEST_F(BoardTest, BusyClearsAfterTheConfiguredReadsBeforeAndAfterTheStart) {
  for (uint32_t reads : {1u, 3u, 1000u}) {
    SCOPED_TRACE(reads);
    sim::BoardConfig config;
    config.p2sb.busyReads = reads;
    config.privateRegs[0x6D][0x100] = 0x12345678;
    Boot(config);
    EXPECT_EQ(BusyReads(2000), reads);
    Start({0x6D, 6, 0x100, 0xF, 0});
    EXPECT_EQ(cpu::PhysLoad32(kData), 0u);  // not there before completion
    EXPECT_EQ(BusyReads(2000), reads);
    EXPECT_EQ(cpu::PhysLoad32(kData), 0x12345678u);
    // Two waits of reads + 1 and the two reads of Start; repeats collapse.
    EXPECT_EQ(Board().AccessTrace().CountAt(sim::Space::Mem, sim::Op::Read, kStat), 2 * reads + 4);
    EXPECT_LT(Trace().size(), 40u);
  }
}

TEST_F(BoardTest, ResponseCodesAreReportedAndFailedMessagesChangeNothing) {
  for (uint8_t code : {1, 2, 3}) {
    SCOPED_TRACE(int(code));
    sim::BoardConfig config;
    config.p2sb.response = code;
    config.p2sb.data = 0xCAFEF00D;
    Boot(config);
    Start({0x6D, 7, 0xC218, 0xF, 1});
    EXPECT_EQ(cpu::PhysLoad16(kStat) & 7, code << 1);
    EXPECT_EQ(Probe().EspiReg(0xC218), 0u);
    Start({0x6D, 6, 0xC218, 0xF, 0});
    EXPECT_EQ(cpu::PhysLoad32(kData), 0u);  // what was written, not the data
    // The response bits are the hardware's: writing them changes nothing.
    cpu::PhysStore16(kStat, 0x0000);
    EXPECT_EQ(cpu::PhysLoad16(kStat) & 7, code << 1);
  }
}

TEST_F(BoardTest, ConfiguredDataAndKeptStatusBits) {
  sim::BoardConfig config;
  config.p2sb.data = 0xA1B2C3D4;
  config.p2sb.statusKeptBits = 0xF;
  Boot(config);
  EXPECT_EQ(cpu::PhysLoad16(kStat), 0x0078);
  Start({0x6D, 6, 0xC210, 0xF, 0});
  EXPECT_EQ(cpu::PhysLoad32(kData), 0xA1B2C3D4u);
  EXPECT_EQ(cpu::PhysLoad16(kStat), 0x0678);
}

TEST_F(BoardTest, AbsentP2sbAnswersNothing) {
  sim::BoardConfig config;
  config.p2sb.present = false;
  Boot(config);
  EXPECT_EQ(cpu::PhysLoad16(kVendor), 0xFFFF);
  Start({0x6D, 7, 0xC210, 0xF, 0x1000});
  EXPECT_EQ(cpu::PhysLoad16(kStat), 0xFFFF);
  EXPECT_EQ(Probe().EspiReg(0xC210), 0u);
  EXPECT_EQ(Probe().P2sbMessagesCompleted(), 0u);
}

// The module waits up to 0x0FFFFFFF reads twice; through the facade that
// must stay cheap in time and in trace size.
TEST_F(BoardTest, StuckBusyCostsOneTraceEntryAndLittleTime) {
  for (sim::P2sbStuck stuck : {sim::P2sbStuck::BeforeStart, sim::P2sbStuck::AfterStart}) {
    SCOPED_TRACE(int(stuck));
    sim::BoardConfig config;
    config.p2sb.stuck = stuck;
    Boot(config);
    if (stuck == sim::P2sbStuck::AfterStart) Start({0x6D, 7, 0xC210, 0xF, 0x1000});
    Board().AccessTrace().Clear();
    const std::clock_t t0 = std::clock();  // processor time: a busy machine adds none
    uint32_t busy = 0;
    for (uint32_t i = 0; i < kWaitLimit; ++i) busy += cpu::PhysLoad16(kStat) & 1;
    const double seconds = double(std::clock() - t0) / CLOCKS_PER_SEC;
    EXPECT_EQ(busy, kWaitLimit);
    ASSERT_EQ(Trace().size(), 1u);
    EXPECT_EQ(Trace()[0].count, kWaitLimit);
    // About 1 s unloaded; building an entry per read would cost ten times that.
    EXPECT_LT(seconds, kWaitSecondsLimit);
    EXPECT_EQ(Probe().EspiReg(0xC210), 0u);  // never executed
    RecordProperty("seconds", std::to_string(seconds));
  }
}

}  // namespace
