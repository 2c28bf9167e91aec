// Interleaved rounds for `make bench`: every figure measured once per round,
// in turn, so that figures compared meet the same load; each figure and each
// ratio of two figures is the median over the rounds, with its spread (the
// lowest and highest round). A ratio is taken round by round, from two
// figures of the same round.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Seconds per call of `call`, over about `seconds` (at least one call).
inline double SecondsPerCall(double seconds, const std::function<void()>& call) {
  using Clock = std::chrono::steady_clock;
  uint64_t n = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    call();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return elapsed / static_cast<double>(n);
}

// After one untimed call of each, `rounds` rounds of every call in turn, each
// for `secondsEach`: result[i][round] is call i's seconds per call.
inline std::vector<std::vector<double>> Interleaved(
    int rounds, double secondsEach, const std::vector<std::function<void()>>& calls) {
  for (const auto& call : calls) call();
  std::vector<std::vector<double>> out(calls.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < calls.size(); ++i)
      out[i].push_back(SecondsPerCall(secondsEach, calls[i]));
  }
  return out;
}

// a[round] / b[round], round by round.
inline std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

inline std::string Shown(const Spread& s, const char* format = "%.3f") {
  char m[32], lo[32], hi[32], text[112];
  std::snprintf(m, sizeof m, format, s.median);
  std::snprintf(lo, sizeof lo, format, s.low);
  std::snprintf(hi, sizeof hi, format, s.high);
  std::snprintf(text, sizeof text, "%s (%s..%s)", m, lo, hi);
  return text;
}

// One goal of the closing line: its name, the median ratio and its bound.
struct Goal {
  std::string name;
  Spread ratio;
  double bound;
  bool Met() const { return ratio.median <= bound; }
};

inline void PrintGoals(const char* tool, const std::vector<Goal>& goals) {
  std::string line;
  for (const Goal& g : goals) {
    char part[160];
    std::snprintf(part, sizeof part, "%s%s %.3f <= %.3g %s", line.empty() ? "" : "; ",
                  g.name.c_str(), g.ratio.median, g.bound, g.Met() ? "met" : "NOT met");
    line += part;
  }
  std::printf("%s goals: %s\n", tool, line.c_str());
}

}  // namespace bench
