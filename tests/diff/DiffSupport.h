// Shared by the differential tests: the two executors and the comparison.
#pragma once

#include <string>

#include "HostRun.h"
#include "emu/Emu.h"

namespace difftest {

inline const char* ImagePath() { return BIOP_TE_IMAGE; }

sim::RunResult RunHostBuild(const sim::Scenario& scenario);
sim::RunResult RunEmulated(const sim::Scenario& scenario);

// "" when the two runs agree on the entry status, the callback, the final
// device state, the tracking HOB, the PEI calls and the ordered trace; else
// what differs first, in each field.
std::string Differences(const sim::RunResult& a, const sim::RunResult& b);

}  // namespace difftest
