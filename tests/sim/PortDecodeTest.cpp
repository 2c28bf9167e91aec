// The decode-aware I/O space: which port reaches which device, as the bridge
// decides it from its registers.
#include "support/BoardFixture.h"

namespace {

using testsupport::BoardTest;

// In reg, bit 0 enables the window, the low half holds the base and bits 23:18 mark address bits
// 7:2 as don't-cares; bits 1:0 of the port are not compared. For 0x003C02E1, port 0x2FF and base
// 0x2E0 both reduce to 0x2C0 and match, while 0x300 stays 0x300 and does not.
struct GenericCase {
  uint32_t reg;
  uint16_t port;
  bool decoded;
};

TEST(GenericRange, BaseIsComparedAsWrittenUnderTheMask) {
  const GenericCase cases[] = {
      // 64 ports written at 0x2E0: bits 5:2 are don't-cares, so the bridge
      // decodes 0x2C0..0x2FF, not 0x2E0..0x31F.
      {0x003C02E1, 0x2BF, false},  {0x003C02E1, 0x2C0, true},   {0x003C02E1, 0x2E0, true},
      {0x003C02E1, 0x2FF, true},   {0x003C02E1, 0x300, false},  {0x003C02E1, 0x31F, false},
      {0x00040069, 0x67, false},  // 8 ports at 0x68
      {0x00040069, 0x68, true},    {0x00040069, 0x6F, true},    {0x00040069, 0x70, false},
      {0x00000061, 0x63, true},                                  // mask 0: 4 ports at 0x60
      {0x00000061, 0x64, false},   {0x00FCE301, 0xE3FF, true},   // 256 ports
      {0x00FCE301, 0xE400, false}, {0x00FCE300, 0xE300, false},  // enable bit clear
  };
  for (const GenericCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg << " port " << c.port);
    for (int slot = 0; slot < 4; ++slot) {
      // A new configuration for each slot, so the result comes from that one register and not from
      // a slot filled earlier.
      sim::BoardConfig config;
      config.genericRanges0[slot] = c.reg;
      EXPECT_EQ(sim::internal::BoardProbe(sim::BoardModel(config)).DecodesOnTarget0(c.port),
                c.decoded)
          << "slot " << slot;
    }
  }
}

// A bit in enables opens a device's ports; a code in ranges only chooses where they are. With
// enables 0x0002, code 1 in bits 6:4 puts serial B at 0x2F8, and code 0 puts it elsewhere, so
// 0x2F8 is then not decoded.
struct FixedCase {
  uint16_t enables;
  uint16_t ranges;
  uint16_t port;
  bool decoded;
};

TEST(FixedDecode, EnablesAndDecodeRangesOpenTheLegacyPorts) {
  const FixedCase cases[] = {
      {0x0001, 0x0000, 0x3F8, true},  {0x0001, 0x0000, 0x3FF, true},
      {0x0001, 0x0000, 0x400, false}, {0x0001, 0x0007, 0x3E8, true},  // serial A code 7
      {0x0001, 0x0007, 0x3F8, false}, {0x0002, 0x0010, 0x2F8, true},  // serial B code 1
      {0x0002, 0x0000, 0x2F8, false}, {0x0004, 0x0200, 0x3BC, true},  // parallel 0x3BC
      {0x0004, 0x0000, 0x37F, true},  {0x0008, 0x1000, 0x370, true},  // floppy at 0x370
      {0x0008, 0x0000, 0x370, false}, {0x0100, 0x0000, 0x207, true},
      {0x0200, 0x0000, 0x207, false}, {0x0400, 0x0000, 0x64, true},
      {0x0400, 0x0000, 0x62, false},  {0x0800, 0x0000, 0x66, true},
      {0x1000, 0x0000, 0x2F, true},   {0x1000, 0x0000, 0x6E, false},
      {0x2000, 0x0000, 0x4E, true},   {0x0000, 0x0070, 0x3F8, false},  // code without enable
      {0x0008, 0x0000, 0x3F6, false},                                  // the floppy's foreign port
      {0x0008, 0x0000, 0x3F7, true},  {0x0004, 0x0300, 0x3BC, false},  // parallel code 3: none
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.enables << "/" << c.ranges << " port " << c.port);
    sim::BoardConfig config;
    config.ioEnables[0] = c.enables;
    config.ioDecodeRanges = c.ranges;
    EXPECT_EQ(sim::internal::BoardProbe(sim::BoardModel(config)).DecodesOnTarget0(c.port),
              c.decoded);
  }
}

TEST_F(BoardTest, PortNotForwardedReadsAllOnesDropsWritesAndIsFlagged) {
  Boot();  // the default board decodes nothing
  cpu::PortOut8(0x6E, 0x23);
  EXPECT_EQ(cpu::PortIn8(0x6F), 0xFF);
  EXPECT_EQ(cpu::PortIn8(0xE34A), 0xFF);
  // Read from the model directly, not through a port: the dropped write to 0x6E and the reads left
  // the device state at its initial values.
  EXPECT_EQ(Board().SuperIoChipReg(0x23), 0x80);
  EXPECT_EQ(Board().BoardControllerReg(0xE34A), 0xA4);
  // One write and two reads. The register getters above do not go through the I/O space and add no
  // trace entries.
  ASSERT_EQ(Trace().size(), 3u);
  for (const sim::TraceEntry& e : Trace()) {
    EXPECT_TRUE(e.Flagged());
    EXPECT_EQ(e.region, sim::Region::NotForwarded);
  }
}

TEST_F(BoardTest, SuperIoBehindAGenericWindow) {
  sim::BoardConfig config;
  // Opens 0x68..0x6F, which contains the index port 0x6E and the data port 0x6F.
  config.genericRanges0[2] = 0x00040069;
  config.superIoLdn[1][0x60] = 0x02;
  Boot(config);
  cpu::PortOut8(0x6E, 0x23);
  EXPECT_EQ(cpu::PortIn8(0x6F), 0x80);
  // The index written to 0x6E stays in force after the read, so this write goes to register 0x23
  // again.
  cpu::PortOut8(0x6F, 0x81);
  // Pairs of index and value. Register 0x07 selects the logical device that the following writes
  // reach, so the order matters: 0x30 is cleared on device 6, then 0x61 and 0x30 are set on device
  // 1.
  const uint8_t writes[][2] = {
      {0x07, 0x06}, {0x30, 0x00}, {0x07, 0x01}, {0x61, 0xF8}, {0x30, 0x01}};
  for (const auto& w : writes) {
    cpu::PortOut8(0x6E, w[0]);
    cpu::PortOut8(0x6F, w[1]);
  }
  cpu::PortOut8(0x6E, 0x07);
  EXPECT_EQ(cpu::PortIn8(0x6F), 0x01);
  cpu::PortOut8(0x6E, 0x60);
  EXPECT_EQ(cpu::PortIn8(0x6F), 0x02);  // logical device 1's own register

  EXPECT_EQ(Board().SuperIoChipReg(0x23), 0x81);
  const auto ldns = Board().SuperIoLdns();
  // Both entries must exist before the at() calls below, which throw for a missing key.
  ASSERT_TRUE(ldns.count(1) && ldns.count(6));
  // Device 1 was selected last, so this flag means the device was selected at some time, not that
  // it is the current one.
  EXPECT_TRUE(ldns.at(6).selected);
  EXPECT_EQ(ldns.at(6).regs.at(0x30), 0x00);
  EXPECT_EQ(ldns.at(1).regs.at(0x30), 0x01);
  EXPECT_EQ(ldns.at(1).regs.at(0x61), 0xF8);
  EXPECT_EQ(ldns.at(1).regs.at(0x60), 0x02);
  // Register 0x61 was written while device 1 was selected, so device 6 must have no entry for it.
  EXPECT_EQ(ldns.at(6).regs.count(0x61), 0u);
  EXPECT_TRUE(Board().AccessTrace().Flagged().empty());
  // Three accesses to register 0x23, ten for the five pairs and four for the two reads at the end.
  EXPECT_EQ(Board().AccessTrace().CountRegion(sim::Region::SuperIo), 17u);
}

TEST_F(BoardTest, BoardControllerBytesAreInitialValuesThenWhatWasWritten) {
  sim::BoardConfig config;
  // Opens the 256 ports 0xE300..0xE3FF.
  config.genericRanges0[0] = 0x00FCE301;
  Boot(config);
  EXPECT_EQ(cpu::PortIn8(0xE34A), 0xA4);
  EXPECT_EQ(cpu::PortIn8(0xE316), 0x00);
  cpu::PortOut8(0xE316, 0xFF);  // no read-only or self-clearing bits
  cpu::PortOut8(0xE34A, 0x03);
  EXPECT_EQ(cpu::PortIn8(0xE316), 0xFF);
  EXPECT_EQ(Board().BoardControllerReg(0xE34A), 0x03);
  // The write to 0xE316 must not spill into the next byte.
  EXPECT_EQ(Board().BoardControllerReg(0xE317), 0x00);
  EXPECT_EQ(Trace().back().region, sim::Region::BoardController);
}

TEST_F(BoardTest, EnabledTargetWindowTakesThePortAwayFromTargetZero) {
  for (bool target1On : {false, true}) {
    SCOPED_TRACE(target1On);
    sim::BoardConfig config;
    config.genericRanges0[0] = 0x00040069;
    // The same window as target 0's, so only the enable of target 1 decides who gets the port.
    config.genericRangesTarget[1] = 0x00040069;
    config.espiTargetEnabled[1] = target1On;
    Boot(config);
    EXPECT_EQ(Probe().ForwardingTarget(0x6E), target1On ? 1 : 0);
    cpu::PortOut8(0x6E, 0x23);
    // Target 1 has no Super I/O behind it, so the read gives all ones and is flagged. With target
    // 1 off, the index reaches the chip on target 0 and register 0x23 reads 0x80.
    EXPECT_EQ(cpu::PortIn8(0x6F), target1On ? 0xFF : 0x80);
    EXPECT_EQ(Trace().back().Flagged(), target1On);
  }
}

TEST_F(BoardTest, TargetFixedDecodeGoesToThatTarget) {
  sim::BoardConfig config;
  config.espiTargetEnabled[3] = true;
  config.ioEnables[3] = 0x1000;  // 0x2E/0x2F on target 3
  config.ioEnables[0] = 0x1000;  // target 0 holds the union
  Boot(config);
  EXPECT_EQ(Probe().ForwardingTarget(0x2E), 3);
  // Port 0x4E has its own enable bit, 0x2000, which is clear on each target; -1 means that no
  // target takes the port.
  EXPECT_EQ(Probe().ForwardingTarget(0x4E), -1);
  EXPECT_EQ(cpu::PortIn8(0x2E), 0xFF);
  EXPECT_EQ(Trace().back().device, "target3");
}

// The report's table of every port is built register by register; it must
// be ForwardingTarget at each port, whichever registers and targets are on.
TEST(ForwardingTargets, TheTableIsForwardingTargetAtEveryPort) {
  namespace lpc = hw::lpc;
  const auto generic = [](uint32_t raw) { return lpc::GenericRange::FromRaw(raw); };
  const auto enables = [](uint16_t raw) { return lpc::IoEnables::FromRaw(raw); };
  sim::LpcState every{};  // each register of each target opens something
  // Serial A code 0, serial B code 1, parallel code 2 and floppy code 1, so the codes are not all
  // at their zero setting.
  every.ioDecodeRanges = lpc::IoDecodeRanges::FromRaw(0x1210);
  every.ioEnables = {enables(0x3F0F), enables(0x1001), enables(0x0408), enables(0x2300)};
  every.genericRanges0 = {generic(0x00040069), generic(0x003C02E1), generic(0x00FCE301),
                          generic(0x000C0A01)};
  // Some windows overlap target 0's on purpose: target 1 repeats 0x68..0x6F, and target 2 takes
  // 0xE300..0xE303 out of 0xE300..0xE3FF. The table must settle these ports as ForwardingTarget
  // does.
  every.genericRangesTarget = {generic(0), generic(0x00040069), generic(0x00000E301),
                               generic(0x00FC0A01)};
  sim::LpcState oddMasks = every;  // masks that are not runs of low ones
  // Mask 0x28 frees address bits 5 and 3 but not bit 4, so the window at 0x200 is four separate
  // blocks of 4 ports: 0x200, 0x208, 0x220 and 0x228. Code that treats a window as one run from
  // base to end fails here.
  oddMasks.genericRanges0 = {generic(0x00280201), generic(0x00A00601), generic(0), generic(0)};
  oddMasks.genericRangesTarget[3] = generic(0x00540C01);
  const std::array<bool, 4> enabledSets[] = {{true, false, false, false},
                                             {true, true, true, true},
                                             {true, false, true, false},
                                             {true, true, false, true}};
  for (const sim::LpcState& s : {every, oddMasks}) {
    for (const auto& on : enabledSets) {
      const sim::PortTargets table = sim::ForwardingTargets(s, on);
      // The counter is 32 bits wide because a 16-bit one would wrap to 0 after port 0xFFFF and the
      // loop would not end.
      for (uint32_t port = 0; port < sim::kPortSpace; ++port) {
        ASSERT_EQ(table[static_cast<uint16_t>(port)],
                  sim::ForwardingTarget(static_cast<uint16_t>(port), s, on))
            << std::hex << "port " << port << " targets " << on[1] << on[2] << on[3];
      }
    }
  }
}

}  // namespace
