// PCI functions behind the configuration window: each one's 4 KiB of
// configuration space, found by its window offset or by its kind. Register
// behaviour beyond plain storage (read-only bytes, the P2SB status byte) is
// the owning device's; this file keeps only what every function shares.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Registers.h"

namespace sim {

enum class FunctionKind : uint8_t { HostBridge, Lpc, SecondaryLpc, P2sb, Blank };

using ConfigSpace = std::array<uint8_t, hw::cfgwindow::kSpaceBytes>;

// Register R of a configuration space (instance `index` of a register with
// several), little-endian, at R's width. Never fails.
// Precondition: index < R::kInstances.
template <typename R>
requires(R::kSpace == hw::RegSpace::Function) typename R::Value
    Read(const ConfigSpace& cfg, size_t index = 0) {
  typename R::Raw value = 0;
  for (unsigned i = 0; i < R::kBytes; ++i)
    value |= static_cast<typename R::Raw>(cfg[R::Offset(index) + i]) << (8 * i);
  return R::FromRaw(value);
}
template <typename R>
requires(R::kSpace == hw::RegSpace::Function) void Write(ConfigSpace& cfg, typename R::Value value,
                                                         size_t index = 0) {
  for (unsigned i = 0; i < R::kBytes; ++i)
    cfg[R::Offset(index) + i] = static_cast<uint8_t>(value.Raw() >> (8 * i));
}

struct PciFunction {
  FunctionKind kind;
  uint32_t windowOffset;  // where its space starts in the configuration window
  std::string name;       // "bb:dd.f", or "s:bb:dd.f" for a blank function
  ConfigSpace cfg{};
};

// The functions of the board, in the order they were added: a function
// added earlier wins an address clash.
class PciFunctions {
 public:
  // A modelled function on segment 0, with its vendor and device id; its
  // other registers 0. The reference holds until the next Add or AddBlank.
  PciFunction& Add(FunctionKind kind, uint8_t bus, uint8_t device, uint8_t function,
                   uint16_t deviceId);
  // A function present with nothing implemented, at a segment address
  // (segment in bit 32, bus, device and function in bits 27:12); other bits
  // are dropped, not refused (ValidateBoardConfig refuses them).
  void AddBlank(uint64_t segmentAddress);

  // The function whose space holds window offset `offset`; nullptr if none.
  // A modelled function wins over a blank one at the same place.
  PciFunction* At(uint32_t offset);
  // The first function of `kind`; nullptr if the board has none.
  PciFunction* Find(FunctionKind kind);
  const PciFunction* Find(FunctionKind kind) const;

 private:
  std::vector<PciFunction> functions_;
};

// A blank function's segment address: segment bit 32, function bits 27:12.
inline constexpr uint64_t kSegmentAddressSegmentBit = uint64_t{1} << 32;
inline constexpr uint64_t kSegmentAddressFunctionBits = 0x0FFFF000;

}  // namespace sim
