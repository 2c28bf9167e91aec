// What tests and fuzzers of the board model read of it beyond the state the
// runs report: raw MCHBAR and private registers, where the bridge sends a
// port, and the P2SB engine's count. Read without tracing; nothing here is
// for code that boots the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BoardModel.h"
#include "Registers.h"

namespace sim::internal {

class BoardProbe {
 public:
  explicit BoardProbe(const BoardModel& board) : board_(board) {}

  // The MCHBAR dword at `offset`; all ones past the block.
  uint32_t Mchbar32(uint32_t offset) const;
  // MCHBAR register R (instance `index`), typed.
  template <typename R>
  requires(R::kSpace == hw::RegSpace::Mchbar && R::kBytes == 4) typename R::Value
      Mchbar(size_t index = 0) const {
    return R::FromRaw(Mchbar32(R::Offset(index)));
  }
  // Private register `offset` of sideband port `portId` (EspiReg: of the
  // eSPI port 0x6D), as the sideband window reads it.
  uint32_t PrivateReg(uint8_t portId, uint32_t offset) const;
  uint32_t EspiReg(uint32_t offset) const;
  // True when the primary bridge forwards `port` to target 0's devices.
  bool DecodesOnTarget0(uint16_t port) const;
  // Where the bridge sends `port`: 0..3, or -1 when nothing decodes it.
  int DecodeTarget(uint16_t port) const;
  // P2SB messages the engine has executed.
  uint32_t P2sbMessagesCompleted() const;

 private:
  const BoardModel& board_;
};

}  // namespace sim::internal
