// The LPC/eSPI bridge's I/O decode: which target, if any, the bridge
// forwards a port to, from its decode registers as they stand.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Registers.h"

namespace sim {

inline constexpr uint32_t kPortSpace = 0x10000;

// The decode registers of one bridge.
struct LpcState {
  hw::lpc::IoDecodeRanges::Value ioDecodeRanges;
  std::array<hw::lpc::IoEnables::Value, hw::lpc::kTargets> ioEnables;
  std::array<hw::lpc::GenericRange::Value, hw::lpc::kTarget0Slots> genericRanges0;
  std::array<hw::lpc::GenericRange::Value, hw::lpc::kTargets> genericRangesTarget;  // [1..3]
  bool operator==(const LpcState&) const = default;
};

// Consecutive ports, `count` of them from `first`.
struct PortBlock {
  uint16_t first, count;
  bool Holds(uint16_t port) const { return port >= first && port - first < count; }
};
// The ports that the I/O enables `enables` open with the decode ranges
// register `ranges`: a block or two for each enable bit that is on. The one
// statement of the fixed decodes: FixedDecodeCovers asks it of one port, the
// tables of the whole port space mark its blocks.
struct FixedBlocks {
  static constexpr size_t kMost = 16;
  std::array<PortBlock, kMost> block;
  size_t size = 0;
  // NOLINTBEGIN(readability-identifier-naming): the standard's range names
  const PortBlock* begin() const { return block.data(); }
  const PortBlock* end() const { return block.data() + size; }
  // NOLINTEND(readability-identifier-naming)
};
FixedBlocks FixedDecodeBlocks(hw::lpc::IoEnables::Value enables,
                              hw::lpc::IoDecodeRanges::Value ranges);

// Whether the I/O enables `enables`, with the decode ranges register
// `ranges`, open a fixed decode covering `port`.
bool FixedDecodeCovers(uint16_t port, hw::lpc::IoEnables::Value enables,
                       hw::lpc::IoDecodeRanges::Value ranges);
// Whether the generic range register `reg` decodes `port`. Inline and
// without a branch on the port: the tables of the whole port space ask it of
// every port for each register.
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
// A set of ports: one byte a port, 1 for a member.
using PortSet = std::vector<uint8_t>;
// The runs of members of `set`, lowest first; a port is its index.
std::vector<PortRun> MemberRuns(const PortSet& set);
// The runs of ports for which `covers` holds, asked port by port over the
// whole port space; none when it holds for no port. A template, so that the
// question is inlined into the loop.
template <typename Covers>
std::vector<PortRun> RunsWhere(const Covers& covers) {
  PortSet set(kPortSpace);
  for (uint32_t port = 0; port < kPortSpace; ++port)
    set[port] = covers(static_cast<uint16_t>(port)) ? 1 : 0;
  return MemberRuns(set);
}
// The ports the generic range register `reg` forwards, as GenericRangeCovers
// decides them: one run for a mask of low ones, several for any other mask,
// none when the register is off.
std::vector<PortRun> GenericRangeRuns(hw::lpc::GenericRange::Value reg);
// The ports the I/O enables `enables` open with the decode ranges register
// `ranges`: the runs of FixedDecodeBlocks.
std::vector<PortRun> FixedDecodeRuns(hw::lpc::IoEnables::Value enables,
                                     hw::lpc::IoDecodeRanges::Value ranges);

// Which of one bridge's decode registers cover a port, a bit each:
// DecodeHit::Fixed(t) for target t's enables, DecodeHit::Generic(index) for
// the generic range register of that GenericRange::Index.
struct DecodeHit {
  using Bits = uint16_t;
  static constexpr Bits Fixed(uint32_t target) { return Bits(1u << target); }
  static constexpr Bits Generic(size_t index) { return Bits(1u << (hw::lpc::kTargets + index)); }
  static constexpr uint32_t kValues = 1u << (hw::lpc::kTargets + hw::lpc::GenericRange::kInstances);
};
static_assert(hw::lpc::kTargets + hw::lpc::GenericRange::kInstances <= 16,
              "a bit for each decode register");
// The registers of `lpc` that cover `port`.
DecodeHit::Bits DecodeHitsAt(uint16_t port, const LpcState& lpc);
// Where the bridge sends a port whose covering registers are `hits`: 0..3,
// or -1 when nothing decodes it. `targetEnabled[t]` says whether target t
// (1..3) takes cycles at all. Target 1..3 windows are looked at first:
// target 0's enables hold the union of all targets' bits, the per-target
// registers say where a cycle goes. targetEnabled[0] is not looked at:
// target 0 always takes cycles.
int TargetOfHits(DecodeHit::Bits hits, const std::array<bool, 4>& targetEnabled);
// Where the bridge sends `port`: TargetOfHits of DecodeHitsAt.
int ForwardingTarget(uint16_t port, const LpcState& lpc, const std::array<bool, 4>& targetEnabled);

// Where the bridge sends each port of the port space, as ForwardingTarget
// decides it: one flat table for every view of the decode to read. Built
// register by register (each register's hits over the whole space, then
// TargetOfHits of each port's), not port by port.
struct PortTargets {
  std::vector<int8_t> target;  // kPortSpace entries, 0..3 or -1
  int operator[](uint16_t port) const { return target[port]; }
};
PortTargets ForwardingTargets(const LpcState& lpc, const std::array<bool, 4>& targetEnabled);

}  // namespace sim
