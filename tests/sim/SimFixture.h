// A board model installed as the active board, for driving it through the
// processor primitives the way module code does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "BoardModel.h"
#include "ProcessorPrimitives.h"
#include "Registers.h"

namespace simtest {

inline constexpr uint32_t kCfg = 0xC0000000;
inline constexpr uint32_t kLpc =
    kCfg + hw::cfgwindow::Offset(0, hw::lpc::kDevice, hw::lpc::kFunction);
inline constexpr uint32_t kP2sb =
    kCfg + hw::cfgwindow::Offset(0, hw::p2sb::kDevice, hw::p2sb::kFunction);
inline constexpr uint32_t kHost = kCfg + hw::cfgwindow::Offset(0, 0, 0);
inline constexpr uint32_t kMchbar = 0xFED10000;

class BoardTest : public ::testing::Test {
 protected:
  sim::BoardModel& Boot(const sim::BoardConfig& config = sim::DefaultBoardConfig()) {
    active_.reset();
    board_ = std::make_unique<sim::BoardModel>(config);
    active_.emplace(board_.get());
    return *board_;
  }
  sim::BoardModel& Board() { return *board_; }
  const std::vector<sim::TraceEntry>& Trace() { return board_->AccessTrace().Entries(); }

  std::unique_ptr<sim::BoardModel> board_;
  std::optional<sim::ScopedActiveBoard> active_;  // after board_: gone before it
};

}  // namespace simtest
