// The Super I/O's configuration interface: an index port and a data port.
// Registers below 0x30 are the chip's; register 0x07 selects the logical
// device whose registers 0x30 and up the data port then reaches.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "LdnRegisters.h"
#include "Registers.h"

namespace sim {

struct SuperIoLdnState {
  LdnRegisters regs;
  bool selected = false;  // ever selected through LdnSelect
  bool operator==(const SuperIoLdnState&) const = default;
};

// Register `reg` of one logical device's registers, by index; 0 when it was
// never given.
inline uint8_t LdnReg(const LdnRegisters& regs, uint8_t reg) {
  const auto r = regs.find(reg);
  return r == regs.end() ? 0 : r->second;
}
// Register `reg` of logical device `ldn`; 0 when the device is not in `ldns`.
inline uint8_t LdnReg(const std::map<uint8_t, SuperIoLdnState>& ldns, uint8_t ldn, uint8_t reg) {
  const auto l = ldns.find(ldn);
  return l == ldns.end() ? 0 : LdnReg(l->second.regs, reg);
}
// Register R of one logical device's registers (LdnReg, typed).
template <typename R>
requires(R::kSpace == hw::RegSpace::SuperIoLdn) typename R::Value Read(const LdnRegisters& regs) {
  static_assert(hw::kAtSpaceWidth<R>, "a register of a width its space does not have");
  return R::FromRaw(LdnReg(regs, R::Offset()));
}
// Register R of logical device `ldn` (LdnReg, typed).
template <typename R>
requires(R::kSpace == hw::RegSpace::SuperIoLdn) typename R::Value
    Read(const std::map<uint8_t, SuperIoLdnState>& ldns, uint8_t ldn) {
  static_assert(hw::kAtSpaceWidth<R>, "a register of a width its space does not have");
  return R::FromRaw(LdnReg(ldns, ldn, R::Offset()));
}
// The first port logical device `ldn` decodes, active or not.
inline uint16_t LdnIoBase(const std::map<uint8_t, SuperIoLdnState>& ldns, uint8_t ldn) {
  return hw::superio::IoBase(Read<hw::superio::BaseHigh>(ldns, ldn),
                             Read<hw::superio::BaseLow>(ldns, ldn));
}

class SuperIo {
 public:
  // `chip`: initial chip registers (below 0x30); `ldns`: ldn -> reg -> value.
  SuperIo(const std::map<uint8_t, uint8_t>& chip, const std::map<uint8_t, LdnRegisters>& ldns);

  // An access to the index or the data port.
  // Precondition: `port` is one of the two; any port but the index port acts
  // as the data port.
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  // A chip register (LdnSelect reads the selected device); 0 for the
  // logical devices' indexes.
  uint8_t ChipReg(uint8_t reg) const;
  const std::map<uint8_t, SuperIoLdnState>& Ldns() const { return ldns_; }

 private:
  uint8_t index_ = 0;
  uint8_t ldn_ = 0;
  std::array<uint8_t, hw::superio::kFirstLdnReg> chip_{};
  std::map<uint8_t, SuperIoLdnState> ldns_;
};

}  // namespace sim
