#include "DiffSupport.h"

#include "board/BoardIo.h"

namespace difftest {

sim::RunResult RunHostBuild(const sim::Scenario& scenario) {
  return sim::RunHost(scenario, &_ModuleEntryPoint);
}

sim::RunResult RunEmulated(const sim::Scenario& scenario) {
  emu::EmuOptions options;
  options.imagePath = ImagePath();
  return emu::RunEmu(scenario, options);
}

}  // namespace difftest
