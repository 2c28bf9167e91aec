/*
 * Answers where the bridge sends an I/O port in two ways that have to agree: for one port at a
 * time, and as a table of the whole port space. Both turn the registers into a set of DecodeHit
 * bits and leave the choice between targets to TargetOfHits. Fixed decodes come from
 * FixedDecodeBlocks and generic ones from GenericRangeCovers on either path, so a change to a
 * decode rule belongs there. The run functions mark the same decodes in a byte-per-port set, which
 * MemberRuns turns into intervals.
 */
#include "PortDecode.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

namespace lpc = hw::lpc;
using Ranges = hw::lpc::IoDecodeRanges;
using Enables = hw::lpc::IoEnables;
using Generic = hw::lpc::GenericRange;

// The generic range registers of `s`, by GenericRange::Index.
std::array<Generic::Value, Generic::kInstances> GenericRegisters(const LpcState& s) {
  // Target 0 fills one entry for each of its slots, the other targets one each;
  // genericRangesTarget[0] is never read.
  std::array<Generic::Value, Generic::kInstances> out{};
  for (uint32_t slot = 0; slot < lpc::kTarget0Slots; ++slot)
    out[Generic::Index(0, slot)] = s.genericRanges0[slot];
  for (uint32_t t = 1; t < lpc::kTargets; ++t) out[Generic::Index(t, 0)] = s.genericRangesTarget[t];
  return out;
}

// Each port of `block` (clipped to the port space) gains `bits` in `hits`.
template <typename T>
void Mark(std::vector<T>& hits, const PortBlock& block, T bits) {
  // The sum is taken in 32 bits: a block of 2 from 0xFFFF ends at 0x10001 and is clipped to
  // 0x10000, so only port 0xFFFF is marked. In 16 bits the end would wrap to 1 and mark nothing.
  const uint32_t end = std::min<uint32_t>(uint32_t{block.first} + block.count, kPortSpace);
  for (uint32_t port = block.first; port < end; ++port) hits[port] |= bits;
}

}  // namespace

FixedBlocks FixedDecodeBlocks(Enables::Value on, Ranges::Value r) {
  FixedBlocks out;  // at most 15 blocks: every bit on, two for each pair and the floppy
  // The index is not checked against kMost, so a new decode has to be counted into the bound
  // above.
  const auto add = [&out](uint16_t first, uint16_t count) {
    out.block[out.size++] = {first, count};
  };
  const auto addPair = [&add](const lpc::PortPair& pair) {
    add(pair[0], 1);
    add(pair[1], 1);
  };
  if (Enables::SerialA::On(on))
    add(lpc::kSerialAddress[Ranges::SerialA::Get(r)], lpc::kSerialPorts);
  if (Enables::SerialB::On(on))
    add(lpc::kSerialAddress[Ranges::SerialB::Get(r)], lpc::kSerialPorts);
  // A selector past the address table opens no parallel block, and neither table is then indexed.
  const unsigned lpt = Ranges::Parallel::Get(r);
  if (Enables::Parallel::On(on) && lpt < lpc::kParallelAddress.size())
    add(lpc::kParallelAddress[lpt], lpc::kParallelPorts[lpt]);
  if (Enables::Floppy::On(on)) {
    // Its ports but the one another device owns.
    const uint16_t fdc = lpc::kFloppyAddress[Ranges::Floppy::Get(r)];
    // Were the foreign port at offset 6 of 8, these blocks would hold offsets 0..5 and offset 7.
    add(fdc, lpc::kFloppyForeignPort);
    add(fdc + lpc::kFloppyForeignPort + 1, lpc::kFloppyPorts - lpc::kFloppyForeignPort - 1);
  }
  if (Enables::GameLow::On(on)) add(lpc::kGameLow, lpc::kGamePorts);
  if (Enables::GameHigh::On(on)) add(lpc::kGameHigh, lpc::kGamePorts);
  if (Enables::Keyboard::On(on)) addPair(lpc::kKeyboardPorts);
  if (Enables::Microcontroller::On(on)) addPair(lpc::kMicrocontrollerPorts);
  if (Enables::SuperIo2E::On(on)) addPair(lpc::kSuperIo2EPorts);
  if (Enables::SuperIo4E::On(on)) addPair(lpc::kSuperIo4EPorts);
  return out;
}

bool FixedDecodeCovers(uint16_t port, Enables::Value on, Ranges::Value r) {
  for (const PortBlock& block : FixedDecodeBlocks(on, r))
    if (block.Holds(port)) return true;
  return false;
}

// Alternates two searches, for the next 1 and then for the next 0, so members have to be exactly
// 1. Bytes 0 1 1 0 1 give the runs 1..2 and 4..4. Once `at` reaches the end, the search over zero
// bytes finds nothing and the loop stops.
std::vector<PortRun> MemberRuns(const PortSet& set) {
  std::vector<PortRun> out;
  const uint8_t* const begin = set.data();
  const uint8_t* const end = begin + set.size();
  const uint8_t* at = begin;
  while (const void* found = std::memchr(at, 1, static_cast<size_t>(end - at))) {
    const uint8_t* first = static_cast<const uint8_t*>(found);
    const void* gap = std::memchr(first, 0, static_cast<size_t>(end - first));
    // With no 0 left, the run reaches the last port.
    at = gap != nullptr ? static_cast<const uint8_t*>(gap) : end;
    const auto firstPort = static_cast<uint32_t>(first - begin);
    const auto size = static_cast<uint32_t>(at - first);
    // A full set has size 0x10000, which needs the 32-bit field; its last port, 0xFFFF, still fits
    // 16 bits.
    out.push_back(
        {static_cast<uint16_t>(firstPort), static_cast<uint16_t>(firstPort + size - 1), size});
  }
  return out;
}

std::vector<PortRun> GenericRangeRuns(Generic::Value reg) {
  if (!Generic::Enable::On(reg)) return {};
  return RunsWhere([reg](uint16_t port) { return GenericRangeCovers(port, reg); });
}

std::vector<PortRun> FixedDecodeRuns(Enables::Value on, Ranges::Value ranges) {
  PortSet set(kPortSpace);
  // Marking first puts the blocks in port order and merges those that touch or overlap: 0x10..0x17
  // and 0x18..0x1F come out as one run.
  for (const PortBlock& block : FixedDecodeBlocks(on, ranges)) Mark(set, block, uint8_t{1});
  return MemberRuns(set);
}

DecodeHit::Bits DecodeHitsAt(uint16_t port, const LpcState& s) {
  DecodeHit::Bits hits = 0;
  // Each target has its own enables, but all share the one decode ranges register.
  for (uint32_t t = 0; t < lpc::kTargets; ++t)
    if (FixedDecodeCovers(port, s.ioEnables[t], s.ioDecodeRanges)) hits |= DecodeHit::Fixed(t);
  const auto generic = GenericRegisters(s);
  for (size_t i = 0; i < generic.size(); ++i)
    if (GenericRangeCovers(port, generic[i])) hits |= DecodeHit::Generic(i);
  return hits;
}

// The lowest-numbered enabled target among 1..3 wins. Hits of a disabled target are ignored rather
// than blocking the port: with target 2 disabled, Fixed(2) | Fixed(0) gives 0, and Fixed(2) alone
// gives -1.
int TargetOfHits(DecodeHit::Bits hits, const std::array<bool, 4>& targetEnabled) {
  for (uint32_t t = 1; t < lpc::kTargets; ++t) {
    const DecodeHit::Bits own = DecodeHit::Fixed(t) | DecodeHit::Generic(Generic::Index(t, 0));
    if (targetEnabled[t] && (hits & own) != 0) return static_cast<int>(t);
  }
  DecodeHit::Bits target0 = DecodeHit::Fixed(0);
  for (uint32_t slot = 0; slot < lpc::kTarget0Slots; ++slot)
    target0 |= DecodeHit::Generic(Generic::Index(0, slot));
  return (hits & target0) != 0 ? 0 : -1;
}

int ForwardingTarget(uint16_t port, const LpcState& s, const std::array<bool, 4>& targetEnabled) {
  return TargetOfHits(DecodeHitsAt(port, s), targetEnabled);
}

PortTargets ForwardingTargets(const LpcState& s, const std::array<bool, 4>& targetEnabled) {
  std::vector<DecodeHit::Bits> hits(kPortSpace, 0);
  for (uint32_t t = 0; t < lpc::kTargets; ++t) {
    for (const PortBlock& block : FixedDecodeBlocks(s.ioEnables[t], s.ioDecodeRanges))
      Mark(hits, block, DecodeHit::Fixed(t));
  }
  const auto generic = GenericRegisters(s);
  for (size_t i = 0; i < generic.size(); ++i) {
    // A register that is off covers no port, so its pass over the port space can be skipped.
    if (!Generic::Enable::On(generic[i])) continue;
    const DecodeHit::Bits bit = DecodeHit::Generic(i);
    for (uint32_t port = 0; port < kPortSpace; ++port)
      hits[port] |= GenericRangeCovers(static_cast<uint16_t>(port), generic[i]) ? bit : 0;
  }
  // TargetOfHits of every set of hits, once; each port's target is then a look-up.
  std::array<int8_t, DecodeHit::kValues> byHits;
  // The array starts uninitialized, and this loop fills every entry. Hits carry only bits below
  // kTargets + kInstances, so they always index inside it.
  for (uint32_t v = 0; v < DecodeHit::kValues; ++v)
    byHits[v] = static_cast<int8_t>(TargetOfHits(static_cast<DecodeHit::Bits>(v), targetEnabled));
  PortTargets out{std::vector<int8_t>(kPortSpace)};
  for (uint32_t port = 0; port < kPortSpace; ++port) out.target[port] = byHits[hits[port]];
  return out;
}

}  // namespace sim
