// What a run costs as a whole, for `make bench`, on the cores it is given:
//   - start-up: `boardsim --help`, `boardsim run --host` and `boardsim run`
//     (emulated) as whole processes (wall time), each over the emulated run,
//     and with --base-boardsim an older boardsim's emulated run against this
//     one's, all in the same interleaved rounds;
//   - a host boot's cost per register as the board grows: (host boot on a
//     board of N Super I/O logical devices - host boot on the default board)
//     / the registers it adds, at 16, 64 and 256 devices and on the largest
//     board file the reader accepts, each over the cost at 16 devices;
//   - reading the largest board file the reader accepts.
// Each figure is the median of interleaved rounds with its spread (lowest and
// highest round), a ratio taken round by round; a closing line says which
// goals are met.
//
// biop-costs --boardsim PATH [--base-boardsim PATH] [--rounds N] [--out costs.json]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlagValue.h"
#include "LargeBoards.h"
#include "Rounds.h"
#include "board/BoardIo.h"
#include "cli/BoardFile.h"
#include "sim/HostRun.h"

extern char** environ;

namespace {

[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "biop-costs: %s\n", message.c_str());
  std::exit(1);
}

// One process's cost: its wall time and its core time (user + system, from
// wait4), its output thrown away; it must exit 0.
struct ProcessCost {
  double wall = 0, core = 0;
};

ProcessCost RunProcess(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    Stop("cannot start " + command[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ProcessCost cost;
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  cost.core = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : command) line += a + " ";
    Stop(line + "did not exit 0");
  }
  return cost;
}

nlohmann::ordered_json Json(const bench::Spread& s) {
  return {{"median", s.median}, {"low", s.low}, {"high", s.high}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string boardsim = biop::FlagValue(argc, argv, "--boardsim", "build/bin/boardsim");
  const std::string base = biop::FlagValue(argc, argv, "--base-boardsim", "");
  const int rounds = std::stoi(biop::FlagValue(argc, argv, "--rounds", "9"));
  const std::string out = biop::FlagValue(argc, argv, "--out", "");
  nlohmann::ordered_json report;
  std::vector<bench::Goal> goals;

  // ---- start-up, whole processes, interleaved ----
  // A process's cost is its core time (user + system): what the machine
  // spends on it, which other processes' load changes less than its wall time.
  {
    constexpr int kEach = 10;  // processes of each kind a round, summed
    std::vector<std::vector<std::string>> commands = {
        {boardsim, "--help"}, {boardsim, "run", "--host"}, {boardsim, "run"}};
    if (!base.empty()) commands.push_back({base, "run"});
    std::vector<std::vector<double>> core(commands.size()), wall(commands.size());
    for (const auto& c : commands) RunProcess(c);
    for (int round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < commands.size(); ++i) {
        ProcessCost sum;
        for (int k = 0; k < kEach; ++k) {
          const ProcessCost c = RunProcess(commands[i]);
          sum.core += c.core;
          sum.wall += c.wall;
        }
        core[i].push_back(sum.core / kEach);
        wall[i].push_back(sum.wall / kEach);
      }
    }
    const bench::Spread help = bench::SpreadOf(bench::Ratios(core[0], core[2]));
    const bench::Spread host = bench::SpreadOf(bench::Ratios(core[1], core[2]));
    std::printf(
        "start-up, whole processes, core time, median of %d interleaved rounds (low..high):\n",
        rounds);
    std::printf("  boardsim run (emulated)      %8.2f ms core, %8.2f ms wall\n",
                bench::SpreadOf(core[2]).median * 1e3, bench::SpreadOf(wall[2]).median * 1e3);
    std::printf("  boardsim --help / run        %s (goal <= 0.1; wall %s)\n",
                bench::Shown(help).c_str(),
                bench::Shown(bench::SpreadOf(bench::Ratios(wall[0], wall[2]))).c_str());
    std::printf("  boardsim run --host / run    %s (goal <= 0.3; wall %s)\n",
                bench::Shown(host).c_str(),
                bench::Shown(bench::SpreadOf(bench::Ratios(wall[1], wall[2]))).c_str());
    report["startup"] = {{"runCoreSeconds", Json(bench::SpreadOf(core[2]))},
                         {"runWallSeconds", Json(bench::SpreadOf(wall[2]))},
                         {"helpOverRun", Json(help)},
                         {"hostOverRun", Json(host)}};
    goals.push_back({"--help/run", help, 0.1});
    goals.push_back({"run --host/run", host, 0.3});
    if (!base.empty()) {
      const bench::Spread vsBase = bench::SpreadOf(bench::Ratios(core[2], core[3]));
      std::printf("  run / the base's run         %s (goal <= 0.6; wall %s; base %s)\n",
                  bench::Shown(vsBase).c_str(),
                  bench::Shown(bench::SpreadOf(bench::Ratios(wall[2], wall[3]))).c_str(),
                  base.c_str());
      report["startup"]["runOverBaseRun"] = Json(vsBase);
      goals.push_back({"run/base run", vsBase, 0.6});
    }
  }

  // ---- host boot cost per register ----
  {
    const std::string largestText = bench::LargestBoardText(16u << 20, 0x100000);
    const sim::Scenario largest = cli::ParseBoardText(largestText, "largest.json");
    size_t largestRegisters = 0;
    for (const auto& [ldn, regs] : largest.board.superIoLdn) largestRegisters += regs.size();
    largestRegisters += 256;  // the board controller's ports
    for (const auto& v : largest.pei.variables) largestRegisters += v.data.size();
    struct Size {
      std::string name;
      sim::Scenario scenario;
      size_t registers;
    };
    std::vector<Size> sizes = {{"default board", sim::Scenario{}, 0}};
    for (unsigned n : {16u, 64u, 256u}) {
      sizes.push_back(
          {std::to_string(n) + " devices", bench::SuperIoBoard(n), n * bench::kLdnRegisters});
    }
    sizes.push_back({"largest board file", largest, largestRegisters});
    sim::HostRunner host;
    std::vector<std::function<void()>> calls;
    for (const Size& s : sizes) calls.push_back([&] { host.Run(s.scenario, &_ModuleEntryPoint); });
    const auto times = bench::Interleaved(rounds, 0.05, calls);
    std::vector<std::vector<double>> perRegister(sizes.size());
    for (size_t i = 1; i < sizes.size(); ++i) {
      for (int r = 0; r < rounds; ++r) {
        perRegister[i].push_back((times[i][r] - times[0][r]) /
                                 static_cast<double>(sizes[i].registers));
      }
    }
    std::printf("host boot, cost per register added, median of %d interleaved rounds:\n", rounds);
    std::printf("  %-20s %9.1f us a boot\n", sizes[0].name.c_str(),
                bench::SpreadOf(times[0]).median * 1e6);
    for (size_t i = 1; i < sizes.size(); ++i) {
      const bench::Spread ratio = bench::SpreadOf(bench::Ratios(perRegister[i], perRegister[1]));
      std::printf(
          "  %-20s %9.1f us a boot, %8zu registers, %7.2f ns a register, over 16 devices' %s\n",
          sizes[i].name.c_str(), bench::SpreadOf(times[i]).median * 1e6, sizes[i].registers,
          bench::SpreadOf(perRegister[i]).median * 1e9, bench::Shown(ratio).c_str());
      report["hostBoot"][sizes[i].name] = {{"registers", sizes[i].registers},
                                           {"bootSeconds", Json(bench::SpreadOf(times[i]))},
                                           {"perRegisterOver16Devices", Json(ratio)}};
      if (i > 1) goals.push_back({"per register " + sizes[i].name, ratio, 1.5});
    }

    // ---- reading the largest board ----
    std::vector<double> reads;
    for (int r = 0; r < std::min(rounds, 5); ++r) {
      const auto start = std::chrono::steady_clock::now();
      cli::ParseBoardText(largestText, "largest.json");
      reads.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const bench::Spread read = bench::SpreadOf(reads);
    std::printf("reading the largest board file (%zu bytes): %s s (goal <= 0.5)\n",
                largestText.size(), bench::Shown(read).c_str());
    report["readLargestBoardSeconds"] = Json(read);
    goals.push_back({"read largest (s)", read, 0.5});
  }
  bench::PrintGoals("biop-costs", goals);
  if (!out.empty()) std::ofstream(out) << report.dump(2) << "\n";
  return 0;
}
