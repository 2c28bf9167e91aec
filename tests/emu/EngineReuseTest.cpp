// One emulator engine reused for boot after boot must answer every boot as a
// new engine does: every example board, and boards that fail in different
// places (before the first instruction, in the middle of the entry, inside
// the callback, at the end), run one after another in both orders, on one
// engine per platform, each against a boot on a new engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "BootCompare.h"
#include "DiffSupport.h"
#include "cli/BoardFile.h"
#include "emu/Engine.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  sim::Scenario scenario;
  std::string platform = "default";
  uint64_t instructionLimit = emu::kDefaultInstructionLimit;
  std::string error;  // what the boot's error says; "" for a boot that completes
};

sim::Scenario Edited(const std::function<void(sim::Scenario&)>& edit) {
  sim::Scenario s;
  edit(s);
  return s;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const fs::directory_entry& e : fs::directory_iterator(BIOP_BOARDS_DIR)) {
    if (e.path().extension() != ".json") continue;
    Case c;
    c.name = e.path().filename().string();
    c.scenario = cli::LoadBoardFile(e.path().string(), &c.platform);
    cases.push_back(c);
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  // The failures: each leaves the engine in another state.
  cases.push_back({"mchbar on the stack",
                   Edited([](sim::Scenario& s) { s.board.mchbarReg = emu::kStackBase | 1; }),
                   "default", emu::kDefaultInstructionLimit, "puts the 0x8000-byte MCHBAR block"});
  cases.push_back({"instruction bound inside the entry", {}, "default", 1500, "bound of 1500"});
  cases.push_back({"instruction bound inside the callback", Edited([](sim::Scenario& s) {
                     s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
                   }),
                   "default", 4000, "bound of 4000"});
  cases.push_back({"trace bound", Edited([](sim::Scenario& s) { s.traceLimit = 20; }), "default",
                   emu::kDefaultInstructionLimit, "trace passed its bound"});
  cases.push_back({"service call bound",
                   Edited([](sim::Scenario& s) { s.pei.maxServiceCalls = 3; }), "default",
                   emu::kDefaultInstructionLimit, "calls"});
  cases.push_back({"little HOB room, CreateHob failing", Edited([](sim::Scenario& s) {
                     s.pei.hobSpace = 0x200;
                     s.pei.createHobFails = true;
                   }),
                   "default", emu::kDefaultInstructionLimit, ""});
  return cases;
}

// "" when the two outcomes are the same in full: the error, or the boot's
// result with its cost.
std::string Mismatch(const emu::EmuOutcome& fresh, const emu::EmuOutcome& reused) {
  if (fresh.error != reused.error)
    return "error:\n  new:    " + fresh.error + "\n  reused: " + reused.error;
  if (!fresh.result || !reused.result) return fresh.result || reused.result ? "result" : "";
  std::string out = sim::BootDifferences(*fresh.result, *reused.result, "new", "reused");
  if (fresh.result->instructions != reused.result->instructions) out += "instructions differ\n";
  if (fresh.result->stackBytes != reused.result->stackBytes) out += "stack bytes differ\n";
  return out;
}

TEST(EngineReuse, AReusedEngineAnswersEveryBootAsANewOne) {
  const std::vector<Case> cases = Cases();
  ASSERT_GE(cases.size(), 10u);
  std::map<std::string, std::unique_ptr<emu::Engine>> engines;
  // Forward, then backward, then the even cases and then the odd ones: every
  // case follows several others, failures included.
  std::vector<size_t> order;
  for (size_t i = 0; i < cases.size(); ++i) order.push_back(i);
  for (size_t i = cases.size(); i-- > 0;) order.push_back(i);
  for (size_t parity : {0, 1})
    for (size_t i = parity; i < cases.size(); i += 2) order.push_back(i);

  std::string previous = "nothing";
  for (size_t i : order) {
    const Case& c = cases[i];
    emu::EmuOptions options;
    options.imagePath = difftest::ImagePath(c.platform);
    options.instructionLimit = c.instructionLimit;
    const emu::EmuOutcome fresh = emu::TryRunEmu(c.scenario, options);
    if (c.error.empty()) {
      ASSERT_TRUE(fresh.result.has_value()) << c.name << ": " << fresh.error;
    } else {
      ASSERT_NE(fresh.error.find(c.error), std::string::npos) << c.name << ": " << fresh.error;
    }
    auto& engine = engines[c.platform];
    if (!engine) engine = std::make_unique<emu::Engine>(emu::LoadTeImage(options.imagePath));
    const emu::EmuOutcome reused = engine->TryRun(c.scenario, c.instructionLimit);
    EXPECT_EQ(Mismatch(fresh, reused), "") << c.name << ", after " << previous;
    previous = c.name;
  }
}

}  // namespace
