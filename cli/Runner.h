// Runner selection: the emulated TE image (the default) or the host build.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "BoardFile.h"
#include "Report.h"
#include "sim/HostRun.h"

namespace cli {

enum class Mode { Emulated, Host };

// A run that could not be made. exitCode 2: a problem of the input (a missing,
// unreadable or malformed image); 1: the emulator is absent or failed, or
// the run passed one of its bounds.
class RunError : public std::runtime_error {
 public:
  RunError(const std::string& message, int exitCode)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

struct RunOutcome {
  sim::RunResult result;
  RunInfo info;  // all but `board`
};

// Where the image is looked for when --image is not given: the default
// platform's image, or build/image/<platform>/BoardIoPei.te.
std::string DefaultImagePath(const std::string& platform = DefaultPlatform());
// The command that builds the default image.
std::string ImageBuildCommand();
// True when this boardsim was built with the emulator.
bool EmulatorBuiltIn();

// Bounds of the emulated run beyond the scenario's own.
struct RunBounds {
  // Lowered only, never raised past emu's defaults.
  std::optional<uint64_t> instructions;  // guest instructions of the whole boot
  std::optional<uint64_t> accesses;      // port and memory-mapped accesses of the whole boot
};

// Where an emulated run writes its execution map: an lcov tracefile, and the
// counts per instruction (emu::InstructionCounts); empty: not written.
struct CoverageFiles {
  std::string lcov;
  std::string counts;
};

// The host build's entry for `platform`: the default one linked in, any
// other loaded from build/lib/biop_module_<platform>.so, which stays loaded
// for the life of the process (loading it again hands back the same one).
// RunError when it cannot be loaded.
//   RunError 2  the library cannot be loaded (the message says how to build it)
//   RunError 1  the library has no _ModuleEntryPoint
sim::ModuleEntry HostEntry(const std::string& platform);

// Boots the module on `scenario`; throws RunError. The host build is that of
// `platform`: the default one is linked in, any other is loaded from
// build/lib/biop_module_<platform>.so.
//   RunError 2  HostEntry's; the image is not found, cannot be reached, is
//               not a regular file, or is refused by the emulator
//   RunError 1  HostEntry's; a bound was passed, the emulated run failed, or
//               this boardsim has no emulator; the image's instruction list
//               (BoardIoPei.lines) cannot be read or a coverage file written
// Other exceptions of the host run (a refused scenario) pass through.
RunOutcome RunScenario(const sim::Scenario& scenario, Mode mode, const std::string& image,
                       const std::string& platform = DefaultPlatform(),
                       const RunBounds& bounds = {}, const CoverageFiles& coverage = {});

}  // namespace cli
