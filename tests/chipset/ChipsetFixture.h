// A board model per test, routed to the processor primitives for its life.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "sim/BoardModel.h"
#include "sim/Trace.h"
#include "support/Accesses.h"

class ChipsetTest : public ::testing::Test {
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
  const std::vector<sim::TraceEntry>& Trace() { return board_->AccessTrace().Entries(); }
  void ClearTrace() { board_->AccessTrace().Clear(); }

  std::optional<sim::BoardModel> board_;
  std::optional<sim::ScopedActiveBoard> active_;  // after board_: gone before it
};
