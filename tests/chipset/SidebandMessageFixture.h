// What the sideband message tests share: the P2SB message registers' window
// addresses, the exchange one message makes, and a board per test with the
// eSPI port's access object switched to messages.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SidebandOps.h"
#include "chipset/Sideband.h"
#include "support/BoardFixture.h"

namespace sbitest {

using sim::Expect;

// Window addresses of the P2SB function's registers.
inline constexpr uint32_t kVendor = 0xC00F9000;
inline constexpr uint32_t kAddr = 0xC00F90D0;
inline constexpr uint32_t kData = 0xC00F90D4;
inline constexpr uint32_t kStat = 0xC00F90D8;
inline constexpr uint32_t kRoute = 0xC00F90DA;
inline constexpr uint32_t kExt = 0xC00F90DC;
inline constexpr uint32_t kKind = 0xC00000FC;

// Window addresses of the message registers for one P2SB address.
struct P2sbRegisters {
  uint32_t vendor, address, data, status, routing, extended;
};
inline constexpr P2sbRegisters kP2sbRegs = {kVendor, kAddr, kData, kStat, kRoute, kExt};

struct Message {
  uint32_t address;
  uint32_t extended;
  uint16_t command;  // ORed into the kept status bits 6:0
  uint16_t routing;
  uint32_t data;
};

// The full exchange of one message that completes at once. Status values are
// checked separately (KeepsLowBits); readBack adds the data read on success.
inline std::vector<Expect> Exchange(const Message& m, bool readBack,
                                    const P2sbRegisters& r = kP2sbRegs) {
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
inline std::vector<StatusWrite> StatusWrites(const std::vector<sim::TraceEntry>& trace) {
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
  // The default board of SoC kind `socKind` whose eSPI port (0x6D) holds
  // `value` in its private register 0x4000.
  sim::BoardModel& BootWithEspi4000(uint8_t socKind, uint32_t value) {
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.socKind = socKind;
    config.privateRegs[0x6D][0x4000] = value;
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

}  // namespace sbitest
