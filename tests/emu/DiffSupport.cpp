#include "DiffSupport.h"

#include "cli/Runner.h"

namespace difftest {

std::string ImagePath(const std::string& platform) { return cli::DefaultImagePath(platform); }

sim::RunResult RunHostBuild(const sim::Scenario& scenario, const std::string& platform) {
  return sim::RunHost(scenario, cli::HostEntry(platform));
}

sim::RunResult RunEmulated(const sim::Scenario& scenario, const std::string& platform) {
  emu::EmuOptions options;
  options.imagePath = ImagePath(platform);
  return emu::RunEmu(scenario, options);
}

}  // namespace difftest
