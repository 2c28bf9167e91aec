// Runs the IA-32 TE image of the module on the Unicorn CPU emulator, against
// the same board model and PEI core model as the host build (sim/), so that
// both builds can be compared scenario by scenario.
//
// Guest memory (4 GiB, 32-bit protected mode, flat segments). The emulator's
// own memory lies at fixed addresses from sim::kFirmwareMemoryBase up, where
// no board may put a device:
//   - a guard below the stack, which no access may touch;
//   - a cache-as-RAM stack at kStackBase, pattern-filled for the high-water
//     mark; ESP must stay inside it whenever the image touches a device;
//   - a page of PEI core entry points (kStubBase) that the runner serves;
//   - the PEI core's memory (the arena) at kArenaBase (read + write): the
//     32-bit services table, the services pointer cell, the IDT with the
//     cell's address in the 4 bytes below its base, the HOB list, the variable
//     PPI and its descriptor;
//   - the flash, its top 1 MiB from kFlashVolumeBase, read + execute only,
//     holding the firmware volume as built: volume header, FFS file header,
//     TE section header, then the image executed in place, its TE header at
//     kTeHeaderPlace: its ImageBase must say so (an image based elsewhere has
//     to be rebased through its relocations first). Any write into the flash
//     ends the run with an EmuError naming the address.
// The processor is in flat 32-bit protected mode: a GDT of one code and one
// data descriptor (base 0, 4 GiB), their selectors loaded. A segment load
// that leaves them, and a privileged instruction the machine does not back,
// end the run naming the instruction and its eip. A PEI service writes only
// into memory the image owns: its stack and the HOB memory.
// Everything else is memory-mapped I/O routed to the BoardModel, one trace
// entry per guest access at its width; an access that the CPU would split
// into several (8- and 16-byte, or unaligned across the device's words) ends
// the run naming the instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ExecutionMap.h"
#include "Ffs.h"
#include "Fv.h"
#include "HostRun.h"
#include "TeImage.h"

namespace emu {

inline constexpr uint32_t kStackGuardBase = sim::kFirmwareMemoryBase;
inline constexpr uint32_t kStackGuardSize = 0x10000;
inline constexpr uint32_t kStackBase = kStackGuardBase + kStackGuardSize;  // cache-as-RAM
inline constexpr uint32_t kStackSize = 0x10000;
inline constexpr uint32_t kStackTop = kStackBase + kStackSize;
inline constexpr uint32_t kStubBase = kStackTop;  // PEI core entry points
inline constexpr uint32_t kStubSize = 0x1000;
inline constexpr uint32_t kArenaBase = 0xFF000000;  // the PEI core's memory
// The flash holds a firmware volume at kFlashVolumeBase whose first file
// holds the TE section: after the volume header, the file header and the
// section header come the TE image's bytes, where the build links the image
// to run. The build links the image for the same base.
inline constexpr uint32_t kFlashVolumeBase = BIOP_FV_BASE;
inline constexpr uint32_t kTeHeaderPlace = kFlashVolumeBase + imgtool::kFvHeaderSize +
                                           imgtool::kFfsHeaderSize + imgtool::kSectionHeaderSize;
static_assert(kTeHeaderPlace - kFlashVolumeBase == 0x64);
inline constexpr uint32_t kArenaLimit = kFlashVolumeBase - kArenaBase;  // bytes at most
inline constexpr uint64_t kFlashSize = (uint64_t{1} << 32) - kFlashVolumeBase;
static_assert(kStubBase + kStubSize <= kArenaBase);
static_assert(kStackGuardBase >= sim::kFirmwareMemoryBase);
// A runaway image meets one of these within seconds, whatever it loops on:
// plain instructions, or device accesses (a port or memory-mapped access
// costs the emulator far more than an instruction, and one `rep insb` makes
// many). The default boot takes about 4,400 instructions and 90 accesses.
inline constexpr uint64_t kDefaultInstructionLimit = 50'000'000;
inline constexpr uint64_t kDefaultAccessLimit = 1'000'000;

struct EmuOptions {
  std::string imagePath;                                 // the TE image file
  std::optional<TeImage> image;                          // used instead of imagePath when set
  uint64_t instructionLimit = kDefaultInstructionLimit;  // guest instructions, whole boot
  uint64_t accessLimit = kDefaultAccessLimit;  // port and memory-mapped accesses, whole boot
  // The trace and PEI core bounds are the scenario's (sim::Scenario::traceLimit,
  // sim::PeiConfig::maxNotifyDepth, maxServiceCalls).
  // Bytes written over the loaded image before the run: (guest address,
  // bytes). Each patch must lie inside the image. For tests that plant faults.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
  // When set, the boot adds what it executes to this map (ExecutionMap.h).
  ExecutionMap* map = nullptr;
};

// The whole boot on a new engine (see Engine.h for one reused between
// boots), as sim::RunHost does it: the variable PPI before the entry
// when the scenario asks, the entry, then the variable PPI after it. Fills
// every RunResult field, including instructions (guest instructions executed
// in the image) and stackBytes (high-water mark below kStackTop).
// Throws ImageError for a missing, unreadable or malformed image or one based
// elsewhere, and EmuError for a bad scenario or a run that ends abnormally
// (write into the image, execution outside it, a CPU exception, a bound
// passed, a broken calling convention, ESP outside its stack, ...).
//   ImageError  the image is missing, unreadable, malformed or based elsewhere
//   EmuError    the scenario is refused, a patch lies outside the image, or
//               the run ends abnormally
sim::RunResult RunEmu(const sim::Scenario& scenario, const EmuOptions& options);

// Same, without exceptions: either a result or the error message.
//   result set        the boot ran to its end
//   error, badImage   RunEmu's ImageError
//   error alone       RunEmu's EmuError, or another exception ("emulator: ...")
struct EmuOutcome {
  std::optional<sim::RunResult> result;
  std::string error;
  bool badImage = false;  // the error is the image's (ImageError)
};
EmuOutcome TryRunEmu(const sim::Scenario& scenario, const EmuOptions& options);
// Runs `boot`, its ImageError, EmuError or other exception turned into the
// outcome's error, as TryRunEmu lists them. Throws nothing of its own.
EmuOutcome Outcome(const std::function<sim::RunResult()>& boot);

// Accesses by kind, from a trace (collapsed reads counted in full).
struct AccessCounts {
  uint64_t ioReads = 0, ioWrites = 0, memReads = 0, memWrites = 0;
  uint64_t flagged = 0;                      // unmapped memory, ports not forwarded or unanswered
  std::map<sim::Region, uint64_t> byRegion;  // every access, by region
  std::map<uint8_t, uint64_t> memByWidth;    // memory accesses by width in bytes
  uint64_t Total() const { return ioReads + ioWrites + memReads + memWrites; }
};
AccessCounts CountAccesses(const std::vector<sim::TraceEntry>& trace);
std::string FormatAccessCounts(const AccessCounts& counts);  // one line per kind

}  // namespace emu
