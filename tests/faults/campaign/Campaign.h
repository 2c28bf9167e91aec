// The fault campaign: for each board, a fault-free boot lists the injection
// points (every device access, every PEI service call the module makes);
// then one boot per point and fault kind in the host build and in the image
// (on one reused engine per platform), each judged on its own and against
// the other build. What a fault leads to is an outcome class; a boot that
// breaks a rule (the builds disagree, a bound is passed, a register written
// that no fault-free boot writes, a malformed HOB list, a documented failure
// handled otherwise) is a finding.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emu/Engine.h"
#include "sim/FaultPlan.h"
#include "sim/HostRun.h"

namespace faults {

struct CampaignBoard {
  std::string name;      // "default.json", "platform q35"
  std::string platform;  // whose host build and image boot it
  sim::Scenario scenario;
};

// The example boards of `boardsDir` (*.json, by name) and each built
// platform's default board. Throws cli::BoardFileError for a board refused.
std::vector<CampaignBoard> CampaignBoards(const std::string& boardsDir);

enum class Outcome : uint8_t {
  NoEffect,         // the boot ends as the fault-free one
  DevicesChanged,   // Super I/O, board controller or tracking HOB differ; no status
  StatusReported,   // the entry's or the callback's status differs
  WindowNotOpened,  // a port the fault-free boot decodes is not decoded
  BoundHit,         // a stuck register let go at its bound (FaultPlan::stuckReads)
  WindowElsewhere,  // a port is decoded that the fault-free boot does not decode so
  SplitAccess,      // both builds end the boot at one access the board would see as several
  Unbounded,        // a bound of the runners was passed (trace, calls, instructions)
  Disagreement,     // host build and image differ
};
const char* OutcomeName(Outcome outcome);  // "no effect", "status", ...

// One injection point: a plan without kind and span, and its words.
struct Point {
  sim::FaultPlan plan;
  std::string where;                      // "mem R2 0xC00F9000 00:1F.1", "CreateHob call 0"
  std::optional<sim::TraceEntry> access;  // the fault-free boot's access there
};

// The kinds planted at a point: (kind, span, status) as plans.
std::vector<sim::FaultPlan> KindsAt(const Point& point);
// Short name of a planted kind: "ones", "zero", "flip", "lost", "fail",
// "fail NOT_FOUND"; a trailing "*" for from-then-on.
std::string KindLabel(const sim::FaultPlan& plan);

// The points of a fault-free boot: every access of its trace (a collapsed
// entry stands for its count), then every service call the module made.
std::vector<Point> PointsOf(const sim::RunResult& clean);

struct Boot {
  std::string board, point, kind;
  Outcome outcome = Outcome::NoEffect;
  std::vector<std::string> findings;  // rules broken; empty: survived
  std::string recorded;  // the fault catalogue's reason, when every finding is a recorded one
};

// Why a write outside the fault-free boots' registers, after a wrong read at
// `point`, is what the module's documented behaviour makes of it; "" when no
// recorded finding explains it. Each has its row in the fault catalogue.
std::string RecordedReason(const Point& point);

// Registers written: (space, address).
using WriteSet = std::set<std::pair<sim::Space, uint32_t>>;
WriteSet WritesOf(const sim::RunResult& result);

// What `faulted` shows against the fault-free boot `clean` of the same
// board: the outcome class and the findings of the rules that do not need
// the other build (writes outside `allowed`, HOB list, documented failures).
Outcome Classify(const sim::RunResult& clean, const sim::RunResult& faulted);
std::vector<std::string> Findings(const sim::FaultPlan& plan, const sim::RunResult& clean,
                                  const sim::RunResult& faulted, const WriteSet& allowed);

// Runs boots in both builds: one host runner, one engine per platform,
// reused between boots; each platform's image where boardsim finds it.
class Campaign {
 public:
  Campaign();
  ~Campaign();
  // The fault-free boot of `board` in the host build; throws std::runtime_error
  // when it passes a bound or the image disagrees with it.
  sim::RunResult Clean(const CampaignBoard& board);
  // One boot of `board` under `plan` in both builds, judged.
  Boot Run(const CampaignBoard& board, const Point& point, const sim::FaultPlan& plan,
           const sim::RunResult& clean, const WriteSet& allowed);
  // The image's boot alone, for timing.
  void EmulatedBoot(const CampaignBoard& board, const sim::Scenario& scenario);
  void HostBoot(const CampaignBoard& board, const sim::Scenario& scenario);

 private:
  emu::Engine& EngineOf(const std::string& platform);
  sim::HostRunner host_;
  std::map<std::string, std::unique_ptr<emu::Engine>> engines_;
};

struct Totals {
  uint64_t points = 0, boots = 0, survived = 0, recorded = 0, disagreements = 0, unbounded = 0;
  uint64_t unexplained = 0;  // boots with a finding that is not a recorded one
};

struct BoardRun {
  CampaignBoard board;
  std::vector<Point> points;
  std::vector<Boot> boots;  // points × kinds, in order
};

// The fault-free boots of every board in `all` give the registers allowed;
// then every point and kind of each board in `boards`.
std::vector<BoardRun> RunCampaign(Campaign& campaign, const std::vector<CampaignBoard>& all,
                                  const std::vector<CampaignBoard>& boards);
Totals TotalsOf(const std::vector<BoardRun>& runs, const std::string& platform = "");
// The table: per board, one line per point, one column per kind; then each
// finding; then the closing line(s).
std::string TextReport(const std::vector<BoardRun>& runs);
std::string JsonReport(const std::vector<BoardRun>& runs);
std::string TotalsLine(const Totals& totals, const std::string& label);

}  // namespace faults
