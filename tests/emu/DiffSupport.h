// Shared by the differential tests: the two executors (the comparison is
// sim::BootDifferences).
#pragma once

#include <string>

#include "BootCompare.h"
#include "HostRun.h"
#include "emu/Emu.h"

namespace difftest {

// The TE image of `platform`, where boardsim looks for it.
std::string ImagePath(const std::string& platform = "default");

// `platform`'s host build and its TE image, each booting `scenario`.
sim::RunResult RunHostBuild(const sim::Scenario& scenario, const std::string& platform = "default");
sim::RunResult RunEmulated(const sim::Scenario& scenario, const std::string& platform = "default");

}  // namespace difftest
