// The board controller: 256 byte registers at ports hw::boardctl::kFirstPort
// to kLastPort that read back what was last written.
#pragma once

#include <array>
#include <cstdint>

#include "Registers.h"

namespace sim {

class BoardController {
 public:
  using Registers = std::array<uint8_t, hw::boardctl::kPorts>;  // index = port - kFirstPort

  explicit BoardController(const Registers& initial) : regs_(initial) {}

  static bool Holds(uint16_t port) {
    return port >= hw::boardctl::kFirstPort && port <= hw::boardctl::kLastPort;
  }
  // One register, read back as last written.
  // Precondition: Holds(port).
  uint8_t Read(uint16_t port) const { return regs_[port - hw::boardctl::kFirstPort]; }
  void Write(uint16_t port, uint8_t value) { regs_[port - hw::boardctl::kFirstPort] = value; }

 private:
  Registers regs_;
};

// Register R of the block's registers (instance `index` of a register with
// several). Never fails.
// Precondition: index < R::kInstances.
template <typename R>
requires(R::kSpace == hw::RegSpace::Port) typename R::Value
    Read(const BoardController::Registers& regs, size_t index = 0) {
  static_assert(hw::kAtSpaceWidth<R>, "a register of a width its space does not have");
  return R::FromRaw(regs[R::Offset(index) - hw::boardctl::kFirstPort]);
}
template <typename R>
requires(R::kSpace == hw::RegSpace::Port) void Write(BoardController::Registers& regs,
                                                     typename R::Value value, size_t index = 0) {
  static_assert(hw::kAtSpaceWidth<R>, "a register of a width its space does not have");
  regs[R::Offset(index) - hw::boardctl::kFirstPort] = value.Raw();
}

}  // namespace sim
