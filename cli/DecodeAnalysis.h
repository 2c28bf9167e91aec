// What the decode windows mean for the boot: the effective decode port by
// port, each tracked request's outcome, and whether each device the boot set
// up can be reached. All of it asks the bridge model (sim::ForwardingTarget, read
// from the table sim::ForwardingTargets fills, and the windows' own runs);
// nothing here reads a port range from a register.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "DecodeWindows.h"
#include "ModuleLayouts.h"
#include "sim/HostRun.h"

namespace cli {

// A run of ports that the same windows claim and the bridge sends to the
// same target.
struct DecodeRun {
  std::string bridge;
  PortSpan ports;
  int target;                   // where the bridge model sends them; -1: nowhere
  std::vector<size_t> windows;  // indices into the windows given, those claiming the run
  bool overlap;                 // two or more windows claim it
};
// The decode of `bridge` (where it sends each port: `targets`), port by port
// over the whole port space, as runs; ports that no window claims and the
// bridge sends nowhere are left out.
std::vector<DecodeRun> EffectiveDecode(const std::vector<DecodeWindow>& windows,
                                       const sim::PortTargets& targets, const std::string& bridge);

enum class Outcome { OpenedNow, OpenBefore, Claimed, NoFreeSlot, RefusedBase, NotOpened };
// "opened by this boot", "open before", "claimed by another target", "no free slot",
// "refused base", "not opened".
const char* OutcomeName(Outcome outcome);

// One span the board asked for (a record of the tracking HOB) and what the
// bridge does with it after the boot.
struct RequestRow {
  size_t record;
  PortSpan requested;
  Outcome outcome;
  std::vector<size_t> windows;  // the windows forwarding its ports to target 0
  std::string why;              // the reason it is not open, or why the window is larger
};
// Each record in use of `table`, against the primary bridge's windows, where
// it sends each port (`targets`) and its registers after the boot (`lpc`).
std::vector<RequestRow> RequestOutcomes(const RANGE_TABLE& table,
                                        const std::vector<DecodeWindow>& windows,
                                        const sim::PortTargets& targets, const sim::LpcState& lpc);

// A device the boot set up and whether the primary bridge forwards its ports
// to target 0, where it sits.
struct DeviceCheck {
  std::string device;  // "Super I/O index and data", "serial port (ldn 1)", "board controller"
  PortSpan ports;
  bool spanKnown;                      // false: only the base port is known and checked
  std::vector<PortSpan> notForwarded;  // runs the bridge sends nowhere
  std::vector<std::pair<PortSpan, int>> elsewhere;  // runs sent to another target
  bool Reachable() const { return notForwarded.empty() && elsewhere.empty(); }
  std::string Warning() const;  // "" when reachable
};
// The Super I/O's index and data ports, each active logical device of
// `ldns` with a base, and the board controller's block; `targets`: where the
// primary bridge sends each port.
std::vector<DeviceCheck> CheckDevices(const std::map<uint8_t, sim::SuperIoLdnState>& ldns,
                                      const sim::PortTargets& targets);

}  // namespace cli
