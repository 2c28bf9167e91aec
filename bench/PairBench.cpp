// The differential run's costs for `make bench`, on the cores it is given:
// for each example board, on its own platform, a cold emulated boot (a new
// engine, as `boardsim run` makes one) and a differential pair (the host
// build on a reused arena, the image on a reused engine, the two boots
// compared), and the same on a board of 256 Super I/O logical devices of 208
// registers each. Each pair's cost over the cold boot's is taken round by
// round on the same board and platform, from interleaved rounds, as a median
// with its spread. Goals: at most 0.1 on each example board, at most 0.2 on
// the 256-device board.
//
// biop-pairs --boards DIR --images DIR --seconds S --out pairs.json
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlagValue.h"
#include "LargeBoards.h"
#include "Rounds.h"
#include "cli/BoardFile.h"
#include "cli/Runner.h"
#include "emu/Engine.h"
#include "sim/BootCompare.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "biop-pairs: %s\n", message.c_str());
  std::exit(1);
}

struct Board {
  std::string name, platform;
  sim::Scenario scenario;
  double bound;  // the goal for a pair over a cold boot
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path boards = biop::FlagValue(argc, argv, "--boards", "boards");
  const fs::path images = biop::FlagValue(argc, argv, "--images", "build/image");
  const double seconds = std::stod(biop::FlagValue(argc, argv, "--seconds", "1"));
  const std::string out = biop::FlagValue(argc, argv, "--out", "");
  constexpr int kRounds = 7;

  std::vector<Board> list;
  for (const fs::directory_entry& e : fs::directory_iterator(boards)) {
    if (e.path().extension() != ".json") continue;
    Board b{e.path().filename().string(), "", {}, 0.1};
    b.scenario = cli::LoadBoardFile(e.path().string(), &b.platform);
    list.push_back(std::move(b));
  }
  std::sort(list.begin(), list.end(),
            [](const Board& a, const Board& b) { return a.name < b.name; });
  list.push_back({"256 logical devices", cli::DefaultPlatform(), bench::SuperIoBoard(256), 0.2});

  std::map<std::string, emu::TeImage> imageOf;
  std::map<std::string, std::unique_ptr<emu::Engine>> engineOf;
  std::map<std::string, sim::ModuleEntry> entryOf;
  for (const Board& b : list) {
    if (imageOf.count(b.platform)) continue;
    const fs::path dir = b.platform == cli::DefaultPlatform() ? images : images / b.platform;
    imageOf.emplace(b.platform, emu::LoadTeImage((dir / "BoardIoPei.te").string()));
    engineOf.emplace(b.platform, std::make_unique<emu::Engine>(imageOf.at(b.platform)));
    entryOf.emplace(b.platform, cli::HostEntry(b.platform));
  }
  sim::HostRunner host;
  std::vector<std::function<void()>> calls;
  for (const Board& b : list) {
    calls.push_back([&] {
      emu::EmuOptions cold;
      cold.image = imageOf.at(b.platform);
      emu::RunEmu(b.scenario, cold);
    });
    calls.push_back([&] {
      const sim::RunResult h = host.Run(b.scenario, entryOf.at(b.platform));
      const sim::RunResult e = engineOf.at(b.platform)->Run(b.scenario);
      if (!sim::BootDifferences(h, e).empty()) Stop(b.name + ": the two builds differ");
    });
  }
  const std::vector<std::vector<double>> times =
      bench::Interleaved(kRounds, seconds / kRounds / static_cast<double>(calls.size()), calls);

  nlohmann::ordered_json report = nlohmann::ordered_json::array();
  std::vector<bench::Goal> goals;
  std::printf(
      "differential run: a pair's cost over a cold boot's, same board and platform, "
      "median of %d interleaved rounds (low..high)\n",
      kRounds);
  for (size_t i = 0; i < list.size(); ++i) {
    const Board& b = list[i];
    const bench::Spread cold = bench::SpreadOf(times[2 * i]),
                        pair = bench::SpreadOf(times[2 * i + 1]);
    const bench::Spread ratio = bench::SpreadOf(bench::Ratios(times[2 * i + 1], times[2 * i]));
    std::printf("  %-30s %-8s cold %8.1f us  pair %8.1f us  pair/cold %s (goal <= %.1f)\n",
                b.name.c_str(), b.platform.c_str(), cold.median * 1e6, pair.median * 1e6,
                bench::Shown(ratio).c_str(), b.bound);
    report.push_back(
        {{"board", b.name},
         {"platform", b.platform},
         {"coldBootSeconds", cold.median},
         {"pairSeconds", pair.median},
         {"pairOverCold", {{"median", ratio.median}, {"low", ratio.low}, {"high", ratio.high}}},
         {"goal", b.bound}});
    goals.push_back({"pair/cold " + b.name, ratio, b.bound});
  }
  bench::PrintGoals("biop-pairs", goals);
  if (!out.empty()) std::ofstream(out) << report.dump(2) << "\n";
  return 0;
}
