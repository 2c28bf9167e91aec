// The LPC/eSPI bridge's I/O decode: which target, if any, the bridge
// forwards a port to, from its decode registers as they stand.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Registers.h"

namespace sim {

// The decode registers of one bridge.
struct LpcState {
  hw::lpc::IoDecodeRanges::Value ioDecodeRanges;
  std::array<hw::lpc::IoEnables::Value, hw::lpc::kTargets> ioEnables;
  std::array<hw::lpc::GenericRange::Value, hw::lpc::kTarget0Slots> genericRanges0;
  std::array<hw::lpc::GenericRange::Value, hw::lpc::kTargets> genericRangesTarget;  // [1..3]
  bool operator==(const LpcState&) const = default;
};

// Whether the I/O enables `enables`, with the decode ranges register
// `ranges`, open a fixed decode covering `port`.
bool FixedDecodeCovers(uint16_t port, hw::lpc::IoEnables::Value enables,
                       hw::lpc::IoDecodeRanges::Value ranges);
// Whether the generic range register `reg` decodes `port`.
bool GenericRangeCovers(uint16_t port, hw::lpc::GenericRange::Value reg);

// A run of consecutive ports, first..last inclusive.
struct PortRun {
  uint16_t first, last;
  uint32_t size;  // last - first + 1
  bool operator==(const PortRun&) const = default;
};
// The runs of ports for which `covers` holds, asked port by port over the
// whole 64 Ki port space, lowest first; none when it holds for no port.
std::vector<PortRun> RunsWhere(const std::function<bool(uint16_t)>& covers);
// The ports the generic range register `reg` forwards, as GenericRangeCovers
// decides them: one run for a mask of low ones, several for any other mask,
// none when the register is off.
std::vector<PortRun> GenericRangeRuns(hw::lpc::GenericRange::Value reg);

// Where the bridge sends `port`: 0..3, or -1 when nothing decodes it.
// `targetEnabled[t]` says whether target t (1..3) takes cycles at all. Target
// 1..3 windows are looked at first: target 0's enables hold the union of all
// targets' bits, the per-target registers say where a cycle goes.
// targetEnabled[0] is not looked at: target 0 always takes cycles.
int DecodeTarget(uint16_t port, const LpcState& lpc, const std::array<bool, 4>& targetEnabled);

}  // namespace sim
