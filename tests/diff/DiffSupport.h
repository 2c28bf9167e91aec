// Shared by the differential tests: the two executors (the comparison is
// sim::BootDifferences).
#pragma once

#include <string>

#include "BootCompare.h"
#include "HostRun.h"
#include "emu/Emu.h"

namespace difftest {

inline const char* ImagePath() { return BIOP_TE_IMAGE; }

sim::RunResult RunHostBuild(const sim::Scenario& scenario);
sim::RunResult RunEmulated(const sim::Scenario& scenario);

}  // namespace difftest
