// The fault campaign's costs for `make bench`, on one core: campaign boots
// per second (a faulted boot in the host build and in the image on its
// reused engine, compared and judged), and the ratio of such a boot's cost
// to a fault-free boot's in both builds on the same reused runners, over the
// same board (the default platform's) in the same run. Rounds of the two
// alternate; the median round of each counts.
//
// biop-faultbench --boards DIR --seconds S --out faults.json
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlagValue.h"
#include "Rounds.h"
#include "cli/BoardFile.h"
#include "tests/faults/campaign/Campaign.h"

int main(int argc, char** argv) {
  try {
    const std::string boardsDir = biop::FlagValue(argc, argv, "--boards", "boards");
    const double seconds = std::stod(biop::FlagValue(argc, argv, "--seconds", "1"));
    const std::string out = biop::FlagValue(argc, argv, "--out", "");
    const std::vector<faults::CampaignBoard> all = faults::CampaignBoards(boardsDir);
    const auto board = std::find_if(all.begin(), all.end(), [](const faults::CampaignBoard& b) {
      return b.name == "platform " + cli::DefaultPlatform();
    });
    if (board == all.end()) throw std::runtime_error("no default platform board");
    faults::Campaign campaign;
    faults::WriteSet allowed;
    for (const faults::CampaignBoard& b : all) {
      const faults::WriteSet w = faults::WritesOf(campaign.Clean(b));
      allowed.insert(w.begin(), w.end());
    }
    const sim::RunResult clean = campaign.Clean(*board);
    std::vector<std::pair<faults::Point, sim::FaultPlan>> boots;
    for (const faults::Point& p : faults::PointsOf(clean))
      for (const sim::FaultPlan& plan : faults::KindsAt(p)) boots.emplace_back(p, plan);
    size_t next = 0;
    const std::function<void()> faulted = [&] {
      const auto& [point, plan] = boots[next++ % boots.size()];
      campaign.Run(*board, point, plan, clean, allowed);
    };
    const std::function<void()> faultFree = [&] {
      campaign.HostBoot(*board, board->scenario);
      campaign.EmulatedBoot(*board, board->scenario);
    };
    // Interleaved rounds; the ratio is taken round by round.
    const auto rounds = bench::Interleaved(5, seconds / 5, {faulted, faultFree});
    const bench::Spread cost = bench::SpreadOf(bench::Ratios(rounds[0], rounds[1]));
    const double perSecond = 1 / bench::SpreadOf(rounds[0]).median;
    const double freePerSecond = 1 / bench::SpreadOf(rounds[1]).median;
    const double ratio = cost.median;
    std::printf("fault campaign boots/s (both builds)   %10.0f\n", perSecond);
    std::printf("fault-free boots/s (both builds)       %10.0f\n", freePerSecond);
    std::printf("faulted boot cost / fault-free boot's  %s   (%s, %zu planted faults)\n",
                bench::Shown(cost, "%.2f").c_str(), board->name.c_str(), boots.size());
    if (!out.empty()) {
      nlohmann::ordered_json j;
      j["board"] = board->name;
      j["campaignBootsPerSecond"] = perSecond;
      j["faultFreeBootsPerSecond"] = freePerSecond;
      j["faultedOverFaultFreeCost"] = ratio;
      std::ofstream(out) << j.dump(2) << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "biop-faultbench: %s\n", e.what());
    return 1;
  }
}
