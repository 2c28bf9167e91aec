/*
 * Boots a scenario on a fresh emulator engine and tallies the accesses in a trace. RunEmu lets
 * exceptions through, while TryRunEmu wraps it in Outcome, which turns them into an error text.
 * The counting functions need only a finished trace and share no state with the boot.
 */
#include "Emu.h"

#include <exception>
#include <sstream>

#include "Engine.h"

namespace emu {

sim::RunResult RunEmu(const sim::Scenario& scenario, const EmuOptions& options) {
  // A new engine for each boot: the one a patched image needs, and the cold
  // boot a single run makes.
  Engine engine(options.image ? *options.image : LoadTeImage(options.imagePath), options.patches,
                sim::PeiWorld::ArenaBytes(scenario), options.map);
  return engine.Run(scenario, options.instructionLimit, options.accessLimit);
}

EmuOutcome Outcome(const std::function<sim::RunResult()>& boot) {
  EmuOutcome out;
  try {
    out.result = boot();
  } catch (const ImageError& e) {
    // Handlers are tried in order, so the one for std::exception stays last.
    out.error = e.what();
    out.badImage = true;
  } catch (const EmuError& e) {
    out.error = e.what();
  } catch (const std::exception& e) {
    out.error = std::string("emulator: ") + e.what();
  }
  return out;
}

EmuOutcome TryRunEmu(const sim::Scenario& scenario, const EmuOptions& options) {
  return Outcome([&] { return RunEmu(scenario, options); });
}

AccessCounts CountAccesses(const std::vector<sim::TraceEntry>& trace) {
  AccessCounts c;
  for (const sim::TraceEntry& e : trace) {
    const bool read = e.op == sim::Op::Read;
    if (e.space == sim::Space::Io) {
      (read ? c.ioReads : c.ioWrites) += e.count;
    } else {
      (read ? c.memReads : c.memWrites) += e.count;
      // Only memory is tallied by width: an entry of width 4 and count 3 adds 3 to memByWidth[4].
      c.memByWidth[e.width] += e.count;
    }
    // Counted on top of the read or write above, so Total() leaves it out.
    if (e.Flagged()) c.flagged += e.count;
    c.byRegion[e.region] += e.count;
  }
  return c;
}

std::string FormatAccessCounts(const AccessCounts& c) {
  std::ostringstream o;
  o << "io reads " << c.ioReads << ", io writes " << c.ioWrites << ", memory reads " << c.memReads
    << ", memory writes " << c.memWrites << ", flagged " << c.flagged << "\n";
  for (const auto& [region, n] : c.byRegion)
    o << "  " << sim::RegionName(region) << ": " << n << "\n";
  // The product is an int and prints as a number, 32 for width 4; a bare uint8_t would print as a
  // character.
  for (const auto& [width, n] : c.memByWidth)
    o << "  memory " << 8 * width << "-bit: " << n << "\n";
  return o.str();
}

}  // namespace emu
