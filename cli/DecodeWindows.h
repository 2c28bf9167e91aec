// The I/O decode windows a bridge's registers open: each generic range that
// is on and each fixed decode whose enable bit is set, with the ports the
// bridge model forwards for it, asked port by port, and whether this boot
// opened it.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "sim/PortDecode.h"
#include "sim/Registers.h"

namespace cli {

using PortSpan = sim::PortRun;

enum class WindowKind { Generic, Fixed };

struct DecodeWindow {
  std::string bridge;  // "primary" or "second"
  WindowKind kind;
  std::string name;  // "target 0 slot 1", "serial A", "keyboard", ...
  unsigned target;
  std::string reg;     // the register that opens it: "genericRange", "ioEnables"
  uint32_t offset;     // that register's configuration offset on the bridge
  PortSpan ports;      // one contiguous run
  unsigned run, runs;  // this run's place among the window's runs, 1..runs
  bool openedByBoot;   // not open with these ports before the boot
};

// The name of each I/O enables bit, in bit order ("serial A", ..., "0x4E").
struct EnableBit {
  uint16_t mask;
  const char* name;
};
const std::vector<EnableBit>& EnableBits();

// The ports each decode register forwards, asked of the bridge model once
// per register value (a fixed decode: per enable bit and decode ranges
// value) and kept for every window and table of one report.
// The references it gives stay valid for the object's life.
class DecodeRuns {
 public:
  // sim::GenericRangeRuns(reg).
  const std::vector<PortSpan>& Generic(hw::lpc::GenericRange::Value reg);
  // sim::FixedDecodeRuns of the one enable bit `mask` with `ranges`.
  const std::vector<PortSpan>& Fixed(uint16_t mask, hw::lpc::IoDecodeRanges::Value ranges);

 private:
  std::deque<std::pair<uint32_t, std::vector<PortSpan>>> generic_, fixed_;
};

// The windows `after` opens, generic ranges first (target 0's slots, then
// targets 1..3), then each target's fixed decodes; one row per run of ports
// the bridge model forwards for it. A run that `before` opened too is not
// openedByBoot. Windows of a target that takes no cycles (`targetsEnabled`)
// open nothing and are left out. The runs are asked through `asked`.
std::vector<DecodeWindow> WindowsOf(const sim::LpcState& before, const sim::LpcState& after,
                                    const std::string& bridge,
                                    const std::array<bool, hw::lpc::kTargets>& targetsEnabled,
                                    DecodeRuns& asked);

const char* WindowKindName(WindowKind kind);

}  // namespace cli
