// A board model and a PEI core per test (the HostPei routes the processor
// primitives to its board while it lives), with the addresses the decode registers appear at.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "pei/Hob.h"
#include "sim/HostRun.h"
#include "sim/Registers.h"
#include "sim/Trace.h"
#include "support/Accesses.h"
#include "support/BoardFixture.h"

namespace decodetest {

using testsupport::kCfgWindow;
using testsupport::kMchbar;
using testsupport::kMchbarReg;
using testsupport::LpcOn;
inline constexpr uint8_t kSecondBus = 0x80;
inline constexpr uint16_t kPchWithSecondBridge = 0xAE00;

// Window addresses of the LPC/eSPI bridge on bus 0, of the second bridge on
// bus 0x80, and of an MCHBAR mirror.
constexpr uint32_t Lpc(uint32_t offset) { return LpcOn(0, offset); }
constexpr uint32_t Lpc2(uint32_t offset) { return LpcOn(kSecondBus, offset); }
constexpr uint32_t Mch(uint32_t offset) { return kMchbar + offset; }

constexpr sim::Expect Wr16(uint32_t address, uint32_t value) {
  return {kMem, kWr, 2, address, value};
}
constexpr sim::Expect Wr32(uint32_t address, uint32_t value) {
  return {kMem, kWr, 4, address, value};
}

// A board with every decode register 0 and eSPI targets 1..3 disabled.
inline sim::BoardConfig EmptyBoard() {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.lpcDeviceId = 0x7E00;
  config.socKind = 0;
  config.mchbarReg = kMchbarReg;
  config.secondaryBusByte = kSecondBus;
  config.espiTargetEnabled = {true, false, false, false};
  config.ioDecodeRanges = 0;
  config.ioEnables = {};
  config.genericRanges0 = {};
  config.genericRangesTarget = {};
  return config;
}

// One platform of the tables that run a request everywhere: host kinds 0, 4
// and 5, one or two bridges, targets 0..3.
struct Platform {
  uint8_t kind;
  bool second;
  uint32_t target;
  // Kind 5 has no eSPI targets; target 0 is never refused.
  bool Refused() const { return kind == 5 && target != 0; }
  // Window address of a second-bridge register: one bus further on kind 4.
  uint32_t SecondBridge(uint32_t offset) const {
    const uint32_t bus = kind == hw::host::kSocKindBusPlusOne ? kSecondBus + 1 : kSecondBus;
    return LpcOn(bus, offset);
  }
};

inline std::vector<Platform> EveryPlatform() {
  std::vector<Platform> all;
  for (uint8_t kind : {0, 4, 5}) {
    for (bool second : {false, true}) {
      for (uint32_t target = 0; target < 4; ++target) all.push_back({kind, second, target});
    }
  }
  return all;
}

// A board of that platform, every eSPI target enabled and every register 0.
inline sim::BoardConfig PlatformBoard(const Platform& p) {
  sim::BoardConfig config = EmptyBoard();
  config.socKind = p.kind;
  config.lpcDeviceId = p.second ? kPchWithSecondBridge : 0x7E00;
  config.espiTargetEnabled = {true, true, true, true};
  return config;
}

class DecodeTest : public ::testing::Test {
 protected:
  // Starts a fresh board and PEI core with an empty trace.
  sim::BoardModel& Boot(const sim::BoardConfig& board = EmptyBoard(),
                        const sim::PeiConfig& pei = sim::DefaultPeiConfig()) {
    pei_.reset();
    sim::Scenario scenario;
    scenario.board = board;
    scenario.pei = pei;
    pei_ = std::make_unique<sim::HostPei>(scenario);
    ClearTrace();
    return pei_->Board();
  }

  sim::BoardModel& Board() { return pei_->Board(); }
  sim::internal::BoardProbe Probe() { return sim::internal::BoardProbe(pei_->Board()); }
  const std::vector<sim::TraceEntry>& Trace() { return Board().AccessTrace().Entries(); }
  std::vector<sim::TraceEntry> Writes() { return Board().AccessTrace().Writes(); }
  void ClearTrace() { Board().AccessTrace().Clear(); }
  // Accesses to the LPC/eSPI bridge's decode and range registers.
  std::vector<sim::TraceEntry> BridgeDecodeAccesses() {
    return Board().AccessTrace().InRange(kMem, Lpc(hw::lpc::IoDecodeRanges::Offset()),
                                         Lpc(hw::cfgwindow::kSpaceBytes - 1));
  }

  std::unique_ptr<sim::HostPei> pei_;
};

}  // namespace decodetest
