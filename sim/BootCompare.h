// The comparison of two boots of one scenario (host build and image, or two
// runs of one build): the entry status, the callback, the final device state
// (LPC/eSPI bridges, Super I/O, board controller), the tracking HOB's bytes,
// the PEI core calls and the ordered trace. The cost (instructions, stack) is
// left out: only the emulator measures it.
#pragma once

#include <string>

#include "HostRun.h"

namespace sim {

// "" when the two boots agree; else each field that differs, with both
// values labelled `aName` and `bName`, and the first differing trace entry.
// Values are written out only for the fields that differ. Throws nothing.
//   ""         the boots agree on every compared field
//   otherwise  each differing field in turn, named, with both values; the
//              trace by its first differing entry and its length
std::string BootDifferences(const RunResult& a, const RunResult& b,
                            const std::string& aName = "host",
                            const std::string& bName = "emulated");

}  // namespace sim
