// A board model per test, routed to the processor primitives for its life.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "sim/BoardModel.h"
#include "sim/Trace.h"

class ChipsetTest : public ::testing::Test {
 protected:
  void TearDown() override { sim::SetActiveBoard(nullptr); }

  // Starts a fresh board with an empty trace.
  sim::BoardModel& Boot(const sim::BoardConfig& config = sim::DefaultBoardConfig()) {
    sim::SetActiveBoard(nullptr);
    board_.emplace(config);
    sim::SetActiveBoard(&*board_);
    board_->AccessTrace().Clear();
    return *board_;
  }

  sim::BoardModel& Board() { return *board_; }
  const std::vector<sim::TraceEntry>& Trace() { return board_->AccessTrace().Entries(); }
  void ClearTrace() { board_->AccessTrace().Clear(); }

  std::optional<sim::BoardModel> board_;
};

inline constexpr sim::Space kMem = sim::Space::Mem;
inline constexpr sim::Op kRd = sim::Op::Read;
inline constexpr sim::Op kWr = sim::Op::Write;

// Success when `entries` are exactly `expected`, in order; else the first
// difference and the accesses seen.
inline ::testing::AssertionResult Accesses(const std::vector<sim::TraceEntry>& entries,
                                           const std::vector<sim::Expect>& expected) {
  std::string diff = sim::MatchSequence(entries, expected);
  if (diff.empty()) return ::testing::AssertionSuccess();
  sim::Trace seen;
  for (const sim::TraceEntry& e : entries) seen.Record(e);
  return ::testing::AssertionFailure() << diff << "\n" << seen.Dump();
}
