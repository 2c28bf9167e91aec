// The fault campaign's reports, text and JSON; see Campaign.h.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Campaign.h"

namespace faults {

using sim::FaultPlan;

// Turns finished runs into counts, a text table and a JSON record, without running a boot or
// changing the runs. TotalsOf does the counting for both reports, and TotalsLine words its result
// for the text one. Each BoardRun keeps its boots in one flat list, so both reports call KindsAt
// again for every point and move one running index through r.boots. That works only while KindsAt
// gives the same kinds, in the same order, as when the boots were run.
Totals TotalsOf(const std::vector<BoardRun>& runs, const std::string& platform) {
  Totals t;
  for (const BoardRun& r : runs) {
    // An empty platform keeps every board, which is how the "all" line is made.
    if (!platform.empty() && r.board.platform != platform) continue;
    t.points += r.points.size();
    for (const Boot& b : r.boots) {
      ++t.boots;
      // Each bool adds 0 or 1. The outcome is counted apart from the findings, so one boot can
      // raise both unexplained and disagreements.
      t.survived += b.findings.empty();
      t.recorded += !b.recorded.empty();
      t.unexplained += !b.findings.empty() && b.recorded.empty();
      t.disagreements += b.outcome == Outcome::Disagreement;
      t.unbounded += b.outcome == Outcome::Unbounded;
    }
  }
  return t;
}

std::string TotalsLine(const Totals& t, const std::string& label) {
  return "faults " + label + ": " + std::to_string(t.points) + " points, " +
         std::to_string(t.boots) + " boots, " + std::to_string(t.survived) + " survived, " +
         std::to_string(t.recorded) + " recorded findings, " + std::to_string(t.unexplained) +
         " other findings, " + std::to_string(t.disagreements) + " disagreements, " +
         std::to_string(t.unbounded) + " unbounded runs";
}

std::string TextReport(const std::vector<BoardRun>& runs) {
  std::ostringstream o;
  // Points into runs, which outlives this call, so no boot is copied.
  std::vector<const Boot*> found;
  for (const BoardRun& r : runs) {
    o << "board " << r.board.name << " (platform " << r.board.platform << "): " << r.points.size()
      << " points\n";
    // Runs on across the points of one board: if point 0 has three kinds, point 1 starts at
    // boots[3].
    size_t at = 0;
    for (size_t i = 0; i < r.points.size(); ++i) {
      const std::vector<FaultPlan> kinds = KindsAt(r.points[i]);
      char head[80];
      // The 80-byte buffer cuts an overlong place instead of overflowing: with an index of up to
      // three digits, 73 characters of it fit.
      std::snprintf(head, sizeof head, "  %3zu %-34s", i, r.points[i].where.c_str());
      o << head;
      for (size_t k = 0; k < kinds.size(); ++k, ++at) {
        const Boot& b = r.boots[at];
        // "!" a finding; "~" a recorded one.
        const char* mark = b.findings.empty() ? "" : b.recorded.empty() ? "!" : "~";
        o << " " << b.kind << "=" << OutcomeName(b.outcome) << mark;
        if (!b.findings.empty()) found.push_back(&b);
      }
      o << "\n";
    }
  }
  // Recorded findings once per reason; every other finding in full.
  std::map<std::string, uint64_t> reasons;
  o << "findings:\n";
  for (const Boot* b : found) {
    if (!b->recorded.empty()) {
      ++reasons[b->recorded];
      continue;
    }
    o << "  " << b->board << " " << b->point << " " << b->kind << ":\n";
    for (const std::string& f : b->findings) o << "    " << f << "\n";
  }
  // The number counts boots, not findings: a boot with two findings under one reason adds 1.
  for (const auto& [reason, n] : reasons) o << "  recorded, " << n << " boots: " << reason << "\n";
  std::set<std::string> platforms;
  for (const BoardRun& r : runs) platforms.insert(r.board.platform);
  for (const std::string& p : platforms)
    o << TotalsLine(TotalsOf(runs, p), "platform " + p) << "\n";
  o << TotalsLine(TotalsOf(runs), "all") << "\n";
  return o.str();
}

std::string JsonReport(const std::vector<BoardRun>& runs) {
  nlohmann::ordered_json j;
  j["boards"] = nlohmann::ordered_json::array();
  for (const BoardRun& r : runs) {
    nlohmann::ordered_json board;
    board["board"] = r.board.name;
    board["platform"] = r.board.platform;
    board["points"] = r.points.size();
    board["boots"] = nlohmann::ordered_json::array();
    size_t at = 0;
    for (size_t i = 0; i < r.points.size(); ++i) {
      for (const FaultPlan& plan : KindsAt(r.points[i])) {
        // Must step once per kind, even if a field is dropped from the record, or later records
        // would pair a plan with another boot's outcome.
        const Boot& b = r.boots[at++];
        board["boots"].push_back({{"point", i},
                                  {"where", b.point},
                                  {"kind", b.kind},
                                  {"plan", sim::Describe(plan)},
                                  {"outcome", OutcomeName(b.outcome)},
                                  {"findings", b.findings},
                                  {"recorded", b.recorded}});
      }
    }
    j["boards"].push_back(board);
  }
  const Totals t = TotalsOf(runs);
  j["totals"] = {{"points", t.points},
                 {"boots", t.boots},
                 {"survived", t.survived},
                 {"recorded", t.recorded},
                 {"otherFindings", t.unexplained},
                 {"disagreements", t.disagreements},
                 {"unbounded", t.unbounded}};
  return j.dump(2) + "\n";
}

}  // namespace faults
