// A board model per test, installed as the active board for its life so that
// module code and the processor primitives reach it, and the addresses of the
// default board's configuration window and MCHBAR, written once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ProcessorPrimitives.h"
#include "sim/BoardModel.h"
#include "sim/Registers.h"
#include "sim/Trace.h"
#include "sim/internal/BoardProbe.h"
#include "support/Accesses.h"

namespace testsupport {

// The default board's configuration window and MCHBAR block (host bridge
// register 0x48 reads the base with its enable bit set).
inline constexpr uint32_t kCfgWindow = 0xC0000000;
inline constexpr uint32_t kMchbar = 0xFED10000;
inline constexpr uint32_t kMchbarReg = kMchbar | hw::host::MchbarLow::Enable::kMask;

// Window address of register `offset` of the LPC/eSPI bridge on `bus`.
constexpr uint32_t LpcOn(uint32_t bus, uint32_t offset = 0) {
  return kCfgWindow + hw::cfgwindow::Offset(bus, hw::lpc::kDevice, hw::lpc::kFunction, offset);
}
// Window addresses of the LPC/eSPI bridge, the P2SB bridge and the host
// bridge on bus 0.
inline constexpr uint32_t kLpc = LpcOn(0);
inline constexpr uint32_t kP2sb =
    kCfgWindow + hw::cfgwindow::Offset(0, hw::p2sb::kDevice, hw::p2sb::kFunction);
inline constexpr uint32_t kHost = kCfgWindow + hw::cfgwindow::Offset(0, 0, 0);

class BoardTest : public ::testing::Test {
 protected:
  // Starts a fresh board with an empty trace.
  sim::BoardModel& Boot(const sim::BoardConfig& config = sim::DefaultBoardConfig()) {
    active_.reset();
    board_.emplace(config);
    active_.emplace(&*board_);
    board_->AccessTrace().Clear();
    return *board_;
  }

  sim::BoardModel& Board() { return *board_; }
  sim::internal::BoardProbe Probe() { return sim::internal::BoardProbe(*board_); }
  const std::vector<sim::TraceEntry>& Trace() { return board_->AccessTrace().Entries(); }
  void ClearTrace() { board_->AccessTrace().Clear(); }

  std::optional<sim::BoardModel> board_;
  std::optional<sim::ScopedActiveBoard> active_;  // after board_: gone before it
};

}  // namespace testsupport
