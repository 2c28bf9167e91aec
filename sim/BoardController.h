// The board controller: 256 byte registers at ports 0xE300..0xE3FF that
// read back what was last written.
#pragma once

#include <array>
#include <cstdint>

#include "Registers.h"

namespace sim {

class BoardController {
 public:
  using Registers = std::array<uint8_t, hw::boardctl::kPorts>;  // index = port - 0xE300

  explicit BoardController(const Registers& initial) : regs_(initial) {}

  static bool Holds(uint16_t port) {
    return port >= hw::boardctl::kFirstPort && port <= hw::boardctl::kLastPort;
  }
  // A port of the block (Holds(port)).
  uint8_t Read(uint16_t port) const { return regs_[port - hw::boardctl::kFirstPort]; }
  void Write(uint16_t port, uint8_t value) { regs_[port - hw::boardctl::kFirstPort] = value; }

 private:
  Registers regs_;
};

}  // namespace sim
