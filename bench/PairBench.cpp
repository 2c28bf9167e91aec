// The differential run's costs for `make bench`, measured on one core:
//   - cold emulated boots per second: a new engine for each boot, as
//     `boardsim run` makes one;
//   - differential pairs per second, per platform: the host build on a reused
//     arena, the image on a reused engine, the two boots compared, over the
//     example boards of that platform;
//   - host boots per second, on a reused arena;
//   - a pair's cost over a cold emulated boot's (the goal is at most 0.1).
//
// biop-pairs --boards DIR --images DIR --seconds S --out pairs.json
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/BoardFile.h"
#include "cli/Runner.h"
#include "emu/Engine.h"
#include "sim/BootCompare.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Arg(int argc, char** argv, const std::string& name, const std::string& otherwise) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return otherwise;
}

// Calls per second of one round of `call` lasting about `seconds`.
double RoundPerSecond(double seconds, const std::function<void()>& call) {
  uint64_t n = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 8; ++i) call();
    n += 8;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(n) / elapsed;
}

// Each figure's calls per second: after one untimed call each, five rounds
// of every figure in turn, the best round of each kept, so that the figures
// compared meet the same load and a round another process slowed down does
// not count.
std::vector<double> PerSecond(double seconds, const std::vector<std::function<void()>>& calls) {
  constexpr int kRounds = 5;
  for (const auto& call : calls) call();
  std::vector<double> best(calls.size(), 0);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < calls.size(); ++i)
      best[i] = std::max(best[i], RoundPerSecond(seconds / kRounds, calls[i]));
  }
  return best;
}

[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "biop-pairs: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path boards = Arg(argc, argv, "--boards", "boards");
  const fs::path images = Arg(argc, argv, "--images", "build/image");
  const double seconds = std::stod(Arg(argc, argv, "--seconds", "1"));
  const std::string out = Arg(argc, argv, "--out", "");

  std::map<std::string, std::vector<sim::Scenario>> byPlatform;
  for (const fs::directory_entry& e : fs::directory_iterator(boards)) {
    if (e.path().extension() != ".json") continue;
    std::string platform;
    sim::Scenario s = cli::LoadBoardFile(e.path().string(), &platform);
    byPlatform[platform].push_back(s);
  }
  auto imageOf = [&](const std::string& platform) {
    const fs::path dir = platform == cli::DefaultPlatform() ? images : images / platform;
    return emu::LoadTeImage((dir / "BoardIoPei.te").string());
  };

  const sim::Scenario defaultBoard;
  emu::EmuOptions cold;
  cold.image = imageOf(cli::DefaultPlatform());
  sim::HostRunner host;
  const sim::ModuleEntry defaultEntry = cli::HostEntry(cli::DefaultPlatform());
  std::vector<std::function<void()>> calls = {
      [&] { emu::RunEmu(defaultBoard, cold); },
      [&] { host.Run(defaultBoard, defaultEntry); },
  };
  // A pair: the host boot, the emulated boot on the platform's engine, the
  // comparison; over the platform's boards in turn.
  std::map<std::string, emu::Engine> engines;
  std::map<std::string, size_t> next;
  for (const auto& [platform, scenarios] : byPlatform) {
    emu::Engine& engine = engines.try_emplace(platform, imageOf(platform)).first->second;
    calls.push_back([&, entry = cli::HostEntry(platform), name = platform] {
      const std::vector<sim::Scenario>& boardsOf = byPlatform.at(name);
      const sim::Scenario& s = boardsOf[next[name]++ % boardsOf.size()];
      const sim::RunResult h = host.Run(s, entry);
      const sim::RunResult e = engine.Run(s);
      if (!sim::BootDifferences(h, e).empty()) Stop(name + ": the two builds differ");
    });
  }
  const std::vector<double> rates = PerSecond(seconds, calls);
  const double coldBoots = rates[0], hostBoots = rates[1];

  nlohmann::ordered_json report;
  report["coldEmulatedBootsPerSecond"] = coldBoots;
  report["hostBootsPerSecond"] = hostBoots;
  std::printf("cold emulated boots/s        %10.0f\n", coldBoots);
  std::printf("host boots/s (arena reused)  %10.0f\n", hostBoots);
  double worstRatio = 0;
  size_t i = 2;
  for (const auto& [platform, scenarios] : byPlatform) {
    const double pairs = rates[i++];
    const double ratio = coldBoots / pairs;
    worstRatio = std::max(worstRatio, ratio);
    report["pairsPerSecond"][platform] = pairs;
    report["pairCostOverColdBoot"][platform] = ratio;
    std::printf(
        "differential pairs/s %-8s %10.0f   (a pair costs %.3f of a cold boot, %zu boards)\n",
        platform.c_str(), pairs, ratio, scenarios.size());
  }
  std::printf("pair cost / cold boot cost   %10.3f   (goal: at most 0.1)\n", worstRatio);
  if (!out.empty()) std::ofstream(out) << report.dump(2) << "\n";
  return 0;
}
