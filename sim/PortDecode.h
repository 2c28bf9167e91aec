// The LPC/eSPI bridge's I/O decode: which target, if any, the bridge
// forwards a port to, from its decode registers as they stand.
#pragma once

#include <array>
#include <cstdint>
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
// Whether the generic range register `reg` decodes `port`. Inline: a report
// asks it of every port for each register.
inline bool GenericRangeCovers(uint16_t port, hw::lpc::GenericRange::Value reg) {
  using Generic = hw::lpc::GenericRange;
  if (!Generic::Enable::On(reg)) return false;
  return ((port ^ reg.Raw()) & Generic::kBaseAddressMask & ~Generic::IgnoredPortBits(reg)) == 0;
}

// A run of consecutive ports, first..last inclusive.
struct PortRun {
  uint16_t first, last;
  uint32_t size;  // last - first + 1
  bool operator==(const PortRun&) const = default;
};
// The runs of ports for which `covers` holds, asked port by port over the
// whole 64 Ki port space, lowest first; none when it holds for no port.
// A template, so that the question is inlined: every report asks it of the
// whole port space for each window.
template <typename Covers>
std::vector<PortRun> RunsWhere(const Covers& covers) {
  constexpr uint32_t kPortSpace = 0x10000;
  std::vector<PortRun> out;
  uint32_t first = kPortSpace;  // none open
  for (uint32_t port = 0; port <= kPortSpace; ++port) {
    const bool on = port < kPortSpace && covers(static_cast<uint16_t>(port));
    if (on && first == kPortSpace) first = port;
    if (!on && first != kPortSpace) {
      out.push_back({static_cast<uint16_t>(first), static_cast<uint16_t>(port - 1), port - first});
      first = kPortSpace;
    }
  }
  return out;
}
// The ports the generic range register `reg` forwards, as GenericRangeCovers
// decides them: one run for a mask of low ones, several for any other mask,
// none when the register is off.
std::vector<PortRun> GenericRangeRuns(hw::lpc::GenericRange::Value reg);
// The ports the I/O enables `enables` open with the decode ranges register
// `ranges`, as FixedDecodeCovers decides them.
std::vector<PortRun> FixedDecodeRuns(hw::lpc::IoEnables::Value enables,
                                     hw::lpc::IoDecodeRanges::Value ranges);

// Where the bridge sends `port`: 0..3, or -1 when nothing decodes it.
// `targetEnabled[t]` says whether target t (1..3) takes cycles at all. Target
// 1..3 windows are looked at first: target 0's enables hold the union of all
// targets' bits, the per-target registers say where a cycle goes.
// targetEnabled[0] is not looked at: target 0 always takes cycles.
int ForwardingTarget(uint16_t port, const LpcState& lpc, const std::array<bool, 4>& targetEnabled);

// Where the bridge sends each port of the port space, ForwardingTarget asked
// once per port: one flat table for every view of the decode to read.
struct PortTargets {
  std::vector<int8_t> target;  // 64 Ki entries, 0..3 or -1
  int operator[](uint16_t port) const { return target[port]; }
};
PortTargets ForwardingTargets(const LpcState& lpc, const std::array<bool, 4>& targetEnabled);

}  // namespace sim
