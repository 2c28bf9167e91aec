#include "Emu.h"

#include <exception>
#include <sstream>

#include "Machine.h"

namespace emu {

sim::RunResult RunEmu(const sim::Scenario& scenario, const EmuOptions& options) {
  const TeImage image = options.image ? *options.image : LoadTeImage(options.imagePath);
  // The host environment owns the arena, the board and the core, and collects
  // the results exactly as for the host build; the emulator presents the same
  // core to the image in its own 32-bit layout.
  std::optional<sim::PeiWorld> pei;
  try {
    pei.emplace(scenario, kArenaBase);
  } catch (const std::exception& e) {
    throw EmuError(std::string("scenario: ") + e.what());
  }
  Machine machine(image, *pei, options);
  pei->Core().SetNotifyInvoker([&machine](uint64_t notify, uint64_t descriptor, uint64_t ppi) {
    return machine.CallNotify(notify, descriptor, ppi);
  });
  if (scenario.pei.variablePpi == sim::VariablePpiWhen::BeforeEntry) machine.InstallVariablePpi();
  const EFI_STATUS entryStatus = machine.CallEntry();
  if (scenario.pei.variablePpi == sim::VariablePpiWhen::AfterEntry) machine.InstallVariablePpi();

  const std::string bound = pei->BoundPassed();
  if (!bound.empty()) throw EmuError(bound);
  sim::RunResult result = pei->Results(entryStatus);
  result.instructions = machine.Instructions();
  result.stackBytes = machine.StackHighWater();
  if (*result.stackBytes >= kStackSize) {
    throw EmuError("the stack reached the bottom of the " + std::to_string(kStackSize) +
                   "-byte cache-as-RAM");
  }
  return result;
}

EmuOutcome TryRunEmu(const sim::Scenario& scenario, const EmuOptions& options) {
  EmuOutcome out;
  try {
    out.result = RunEmu(scenario, options);
  } catch (const ImageError& e) {
    out.error = e.what();
    out.badImage = true;
  } catch (const EmuError& e) {
    out.error = e.what();
  } catch (const std::exception& e) {
    out.error = std::string("emulator: ") + e.what();
  }
  return out;
}

AccessCounts CountAccesses(const std::vector<sim::TraceEntry>& trace) {
  AccessCounts c;
  for (const sim::TraceEntry& e : trace) {
    const bool read = e.op == sim::Op::Read;
    if (e.space == sim::Space::Io) {
      (read ? c.ioReads : c.ioWrites) += e.count;
    } else {
      (read ? c.memReads : c.memWrites) += e.count;
      c.memByWidth[e.width] += e.count;
    }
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
  for (const auto& [width, n] : c.memByWidth)
    o << "  memory " << 8 * width << "-bit: " << n << "\n";
  return o.str();
}

}  // namespace emu
