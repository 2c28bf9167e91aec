// The PCH's private registers behind the sideband: dwords by port and
// 20-bit offset, with bits that ignore writes. Reached byte by byte through
// the sideband window and dword-wide, by byte lanes, through P2SB messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "Registers.h"

namespace sim {

// The name of each sideband port in traces, "sb:XX".
const std::array<std::string, 256>& PortNames();

class PrivateRegisters {
 public:
  // Ports exist from the start: `values` and `readOnly` map port -> dword
  // offset -> initial value / bits that ignore writes. Port 0x6D always
  // exists, with the target enables `espiTargetEnabled` ([1..3] used).
  PrivateRegisters(const std::map<uint8_t, std::map<uint32_t, uint32_t>>& values,
                   const std::map<uint8_t, std::map<uint32_t, uint32_t>>& readOnly,
                   const std::array<bool, 4>& espiTargetEnabled);

  // Whether a port answers at all.
  bool Exists(uint8_t port) const { return exists_[port]; }
  // "sb:PP", the device name of a port in the trace.
  const std::string& Name(uint8_t port) const { return PortNames()[port]; }

  // One byte at `offset` (0 where nothing was written); the write keeps the
  // dword's read-only bits.
  // Precondition of every access: Exists(port); the callers ask first, and a
  // port that does not exist is not refused here.
  uint8_t ReadByte(uint8_t port, uint32_t offset) const;
  void WriteByte(uint8_t port, uint32_t offset, uint8_t value);
  // The four bytes from `offset` up.
  uint32_t ReadDword(uint8_t port, uint32_t offset) const;

  // Message access: offset bits 1:0 play no part; a lane whose byte enable
  // is clear is neither read (reads 0) nor written.
  uint32_t ReadLanes(uint8_t port, uint32_t offset, uint8_t byteEnables) const;
  void WriteLanes(uint8_t port, uint32_t offset, uint32_t data, uint8_t byteEnables);

  // Private register R of `port` (instance `index`).
  // Precondition: Exists(port), index < R::kInstances.
  template <typename R>
  requires(R::kSpace == hw::RegSpace::Private) typename R::Value
      Read(uint8_t port, size_t index = 0) const {
    static_assert(hw::kAtSpaceWidth<R>, "a register of a width its space does not have");
    return R::FromRaw(ReadDword(port, R::Offset(index)));
  }

  // Whether the eSPI port enables target 1..3; target 0 always is.
  // Precondition: target < 4 (a larger one reads as enabled).
  bool EspiTargetEnabled(unsigned target) const;

 private:
  std::array<bool, 256> exists_{};
  std::unordered_map<uint32_t, uint32_t> values_;    // key -> dword
  std::unordered_map<uint32_t, uint32_t> readOnly_;  // key -> bits that ignore writes
};

}  // namespace sim
