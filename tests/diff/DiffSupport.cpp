/*
 * Boots one scenario through either a platform's host entry or its image under emulation, and
 * returns both outcomes as the same result type.
 */
#include "DiffSupport.h"

#include "cli/BoardFile.h"
#include "cli/Runner.h"

namespace difftest {

sim::Scenario PlatformBoard(const std::string& platform) { return cli::PlatformBoard(platform); }

sim::RunResult RunHostBuild(const sim::Scenario& scenario, const std::string& platform) {
  return sim::RunHost(scenario, cli::HostEntry(platform));
}

sim::RunResult RunEmulated(const sim::Scenario& scenario, const std::string& platform) {
  emu::EmuOptions options;
  // The default platform boots the image ImagePath() names; another platform's path comes from
  // cli.
  options.imagePath = platform == cli::DefaultPlatform() ? std::string(ImagePath())
                                                         : cli::DefaultImagePath(platform);
  return emu::RunEmu(scenario, options);
}

}  // namespace difftest
