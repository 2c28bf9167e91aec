// Runs the IA-32 TE image of the module on the Unicorn CPU emulator, against
// the same board model and PEI core model as the host build (sim/), so that
// both builds can be compared scenario by scenario.
//
// Guest memory (4 GiB, 32-bit protected mode, flat segments):
//   - the image at its image base, executed in place, read + execute only;
//     any write into it ends the run with an EmuError naming the address;
//   - a cache-as-RAM stack at kStackBase, pattern-filled for the high-water mark;
//   - the LowArena of the PEI core mapped at its own addresses (read + write):
//     the 32-bit services table, the services pointer cell, the IDT with the
//     cell's address in the 4 bytes below its base, the HOB list, the variable
//     PPI and its descriptor;
//   - a page of PEI core entry points (kStubBase) that the runner serves;
//   - everything else is memory-mapped I/O routed to the BoardModel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostRun.h"
#include "TeImage.h"

namespace emu {

inline constexpr uint32_t kStackBase = 0xFEF00000;  // cache-as-RAM
inline constexpr uint32_t kStackSize = 0x10000;
inline constexpr uint32_t kStackTop = kStackBase + kStackSize;
inline constexpr uint32_t kStubBase = 0xFEF20000;  // PEI core entry points
inline constexpr uint32_t kStubSize = 0x1000;
inline constexpr uint64_t kDefaultInstructionLimit = 500'000'000;

struct EmuOptions {
  std::string imagePath;                                 // the TE image file
  std::optional<TeImage> image;                          // used instead of imagePath when set
  uint64_t instructionLimit = kDefaultInstructionLimit;  // guest instructions, whole boot
  // Bytes written over the loaded image before the run: (guest address,
  // bytes). Each patch must lie inside the image. For tests that plant faults.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
};

// The whole boot, as sim::RunHost does it: the variable PPI before the entry
// when the scenario asks, the entry, then the variable PPI after it. Fills
// every RunResult field, including instructions (guest instructions executed
// in the image) and stackBytes (high-water mark below kStackTop).
// Throws EmuError for a missing or malformed image, a bad scenario, or a run
// that ends abnormally (write into the image, execution outside it, a CPU
// exception, the instruction limit, a broken calling convention, ...).
sim::RunResult RunEmu(const sim::Scenario& scenario, const EmuOptions& options);

// Same, without exceptions: either a result or the error message.
struct EmuOutcome {
  std::optional<sim::RunResult> result;
  std::string error;
};
EmuOutcome TryRunEmu(const sim::Scenario& scenario, const EmuOptions& options);

// Accesses by kind, from a trace (collapsed reads counted in full).
struct AccessCounts {
  uint64_t ioReads = 0, ioWrites = 0, memReads = 0, memWrites = 0;
  uint64_t flagged = 0;                      // unmapped memory, undecoded ports
  std::map<sim::Region, uint64_t> byRegion;  // every access, by region
  std::map<uint8_t, uint64_t> memByWidth;    // memory accesses by width in bytes
  uint64_t Total() const { return ioReads + ioWrites + memReads + memWrites; }
};
AccessCounts CountAccesses(const std::vector<sim::TraceEntry>& trace);
std::string FormatAccessCounts(const AccessCounts& counts);  // one line per kind

}  // namespace emu
