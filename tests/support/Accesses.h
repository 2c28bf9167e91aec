// Trace matching for tests that check the exact accesses a step makes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Trace.h"

inline constexpr sim::Space kMem = sim::Space::Mem;
inline constexpr sim::Op kRd = sim::Op::Read;
inline constexpr sim::Op kWr = sim::Op::Write;

// Success when `entries` are exactly `expected`, in order; else the first
// difference and the accesses seen.
inline ::testing::AssertionResult Accesses(const std::vector<sim::TraceEntry>& entries,
                                           const std::vector<sim::Expect>& expected) {
  const std::string diff = sim::MatchSequence(entries, expected);
  if (diff.empty()) return ::testing::AssertionSuccess();
  sim::Trace seen;
  for (const sim::TraceEntry& e : entries) seen.Record(e);
  return ::testing::AssertionFailure() << diff << "\n" << seen.Dump();
}
