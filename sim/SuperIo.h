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
  bool selected = false;  // ever selected through register 0x07
  bool operator==(const SuperIoLdnState&) const = default;
};

class SuperIo {
 public:
  // `chip`: initial chip registers (below 0x30); `ldns`: ldn -> reg -> value.
  SuperIo(const std::map<uint8_t, uint8_t>& chip, const std::map<uint8_t, LdnRegisters>& ldns);

  // An access to the index or the data port.
  // Precondition: `port` is one of the two; any port but the index port acts
  // as the data port.
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  // A chip register (0x07 reads the selected device); 0 for 0x30 and up.
  uint8_t ChipReg(uint8_t reg) const;
  const std::map<uint8_t, SuperIoLdnState>& Ldns() const { return ldns_; }

 private:
  uint8_t index_ = 0;
  uint8_t ldn_ = 0;
  std::array<uint8_t, hw::superio::kFirstLdnReg> chip_{};
  std::map<uint8_t, SuperIoLdnState> ldns_;
};

}  // namespace sim
