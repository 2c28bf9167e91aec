#include "DiffSupport.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "cli/Runner.h"

namespace difftest {

namespace {

// Under make coverage (BIOP_COVERAGE_DIR set), every emulated boot of the
// differential tables adds to one execution map per platform, written at
// exit as DIR/test_emu-<platform>.info (lcov) and .counts.
struct CoverageMaps {
  std::map<std::string, emu::ExecutionMap> byPlatform;
  ~CoverageMaps() {
    const char* dir = std::getenv("BIOP_COVERAGE_DIR");
    if (!dir) return;
    for (const auto& [platform, map] : byPlatform) {
      const std::string image = ImagePath(platform);
      const std::string base = std::string(dir) + "/test_emu-" + platform;
      const auto list = emu::ReadLineMap(emu::LineMapPath(image));
      std::ofstream(base + ".info") << emu::LcovTrace(map, list, "test_emu");
      std::ofstream(base + ".counts") << emu::InstructionCounts(map, list);
    }
  }
};

emu::ExecutionMap* CoverageMap(const std::string& platform) {
  static CoverageMaps maps;
  return std::getenv("BIOP_COVERAGE_DIR") ? &maps.byPlatform[platform] : nullptr;
}

}  // namespace

std::string ImagePath(const std::string& platform) { return cli::DefaultImagePath(platform); }

sim::RunResult RunHostBuild(const sim::Scenario& scenario, const std::string& platform) {
  return sim::RunHost(scenario, cli::HostEntry(platform));
}

sim::RunResult RunEmulated(const sim::Scenario& scenario, const std::string& platform) {
  emu::EmuOptions options;
  options.imagePath = ImagePath(platform);
  options.map = CoverageMap(platform);
  return emu::RunEmu(scenario, options);
}

}  // namespace difftest
