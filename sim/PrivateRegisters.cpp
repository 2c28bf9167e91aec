/*
 * Keeps the private registers as sparse dwords in hash maps keyed by port and aligned offset.
 * After construction, dword and lane accesses are all built from ReadByte and WriteByte, which is
 * where unwritten dwords become 0 and read-only bits are held. EspiTargetEnabled reads the stored
 * registers, not the constructor's flags, so later writes to them change its answer.
 */
#include "PrivateRegisters.h"

#include <cstdio>

#include "Registers.h"

namespace sim {

namespace {

constexpr unsigned kLanes = 4;
constexpr unsigned kPortKeyShift = 20;

// The four bytes of a dword share a key: port 0x6D with offset 0x1234 or 0x1236 gives 0x06D01234.
uint32_t Key(uint8_t port, uint32_t offset) {
  return (uint32_t{port} << kPortKeyShift) | (offset & hw::sbwindow::kPrivateOffsetMask & ~3u);
}

}  // namespace

// "sb:XX" of every port, written once for every board.
const std::array<std::string, 256>& PortNames() {
  // Built on the first call and kept for the program's life, so returned references stay valid.
  static const std::array<std::string, 256> kNames = [] {
    std::array<std::string, 256> all;
    for (unsigned port = 0; port < all.size(); ++port) {
      char text[8];
      std::snprintf(text, sizeof text, "sb:%02X", port);
      all[port] = text;
    }
    return all;
  }();
  return kNames;
}

PrivateRegisters::PrivateRegisters(const std::map<uint8_t, std::map<uint32_t, uint32_t>>& values,
                                   const std::map<uint8_t, std::map<uint32_t, uint32_t>>& readOnly,
                                   const std::array<bool, 4>& espiTargetEnabled) {
  exists_[hw::espi::kPort] = true;
  for (unsigned t = 1; t < hw::espi::kTargetEnable.size(); ++t) {
    const hw::espi::TargetEnable& reg = hw::espi::kTargetEnable[t];
    // Stored before `values` is applied, so an entry there for the same dword replaces it.
    values_[Key(hw::espi::kPort, reg.offset)] = espiTargetEnabled[t] ? reg.bit : 0;
  }
  for (const auto& [port, regs] : values) {
    exists_[port] = true;
    // Initial values are stored whole, read-only bits included.
    for (const auto& [offset, value] : regs) values_[Key(port, offset)] = value;
  }
  for (const auto& [port, regs] : readOnly) {
    exists_[port] = true;
    for (const auto& [offset, mask] : regs) readOnly_[Key(port, offset)] = mask;
  }
}

uint8_t PrivateRegisters::ReadByte(uint8_t port, uint32_t offset) const {
  // Uses find, so reading adds no entry.
  const auto it = values_.find(Key(port, offset));
  const uint32_t dword = it == values_.end() ? 0 : it->second;
  return static_cast<uint8_t>(dword >> (8 * (offset & 3)));
}

void PrivateRegisters::WriteByte(uint8_t port, uint32_t offset, uint8_t value) {
  const uint32_t key = Key(port, offset);
  const unsigned shift = 8 * (offset & 3);
  const auto ro = readOnly_.find(key);
  // `fixed` holds the bits to keep: read-only ones and the other three bytes. Writing 0x34 at
  // offset 1 over 0x1200, with read-only mask 0xF000, leaves 0x1400.
  const uint32_t fixed = (ro == readOnly_.end() ? 0 : ro->second) | ~(0xFFu << shift);
  uint32_t& dword = values_[key];
  dword = (dword & fixed) | ((uint32_t{value} << shift) & ~fixed);
}

uint32_t PrivateRegisters::ReadDword(uint8_t port, uint32_t offset) const {
  uint32_t v = 0;
  // Each byte finds its own dword, so an offset ending in 2 takes two bytes from the next one.
  for (unsigned i = 0; i < kLanes; ++i) v |= uint32_t{ReadByte(port, offset + i)} << (8 * i);
  return v;
}

uint32_t PrivateRegisters::ReadLanes(uint8_t port, uint32_t offset, uint8_t byteEnables) const {
  uint32_t v = 0;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    if (byteEnables & (1u << lane))
      v |= uint32_t{ReadByte(port, (offset & ~3u) + lane)} << (8 * lane);
  }
  return v;
}

void PrivateRegisters::WriteLanes(uint8_t port, uint32_t offset, uint32_t data,
                                  uint8_t byteEnables) {
  // Data stays in its lane: with byteEnables 0b0100, 0xAABBCCDD writes 0xBB to byte 2.
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    if (byteEnables & (1u << lane))
      WriteByte(port, (offset & ~3u) + lane, static_cast<uint8_t>(data >> (8 * lane)));
  }
}

bool PrivateRegisters::EspiTargetEnabled(unsigned target) const {
  namespace espi = hw::espi;
  if (target == 1) return espi::Target1Config::Enable::On(Read<espi::Target1Config>(espi::kPort));
  // Has to come before the subtraction below, which would wrap for target 0; targets 2 and 3
  // become instances 0 and 1.
  if (target == 0 || target >= espi::kTargetEnable.size()) return true;
  return espi::Target23Config::Enable::On(Read<espi::Target23Config>(espi::kPort, target - 2));
}

}  // namespace sim
