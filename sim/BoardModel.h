// The simulated board: the devices of its description, reached the way the
// hardware routes accesses. Memory-mapped accesses go by physical address to
// the configuration window, the sideband window or MCHBAR; port accesses go
// where the primary LPC/eSPI bridge's decode registers send them. Every
// access is recorded in the trace. Holds no host pointers: every address is
// a 32-bit physical address or a port.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "ActiveBoard.h"
#include "BoardConfig.h"
#include "FaultPlan.h"
#include "PciFunction.h"
#include "PortDecode.h"
#include "SuperIo.h"
#include "Trace.h"

namespace sim {

namespace internal {
class BoardProbe;
}

class BoardModel {
 public:
  // Builds the board `config` describes. Throws std::invalid_argument with
  // the Describe text of ValidateBoardConfig's error when it is not usable.
  //   std::invalid_argument  "board description: " + Describe(error)
  explicit BoardModel(const BoardConfig& config = DefaultBoardConfig());
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // Memory-mapped accesses (width 1, 2 or 4; any other width aborts with a
  // message) and port I/O (byte-wide), routed and traced. What no device
  // answers reads all ones and drops writes.
  // Precondition: width is 1, 2 or 4 (the process aborts otherwise). Nothing
  // else fails: a trace past its bound drops the entry and marks it Full().
  uint32_t Load(uint32_t address, uint8_t width);
  void Store(uint32_t address, uint8_t width, uint32_t value);
  uint8_t PortIn(uint16_t port);
  void PortOut(uint16_t port, uint8_t value);

  Trace& AccessTrace() { return trace_; }
  const Trace& AccessTrace() const { return trace_; }
  const BoardConfig& Config() const { return config_; }

  // State, read without tracing.
  LpcState Lpc() const;
  // The primary bridge's whole configuration space as stored, read without
  // tracing; on a chipset without eSPI targets 1..3 the bytes from 0x100 up
  // are not the bridge's (the window reads all ones there).
  const ConfigSpace& LpcConfig() const;
  std::optional<LpcState> SecondaryLpc() const;  // when the variant has one
  std::optional<uint8_t> SecondaryBus() const;   // where the model put it
  uint32_t MchbarBase() const;
  bool TargetTakesCycles(unsigned target) const;  // eSPI target enabled; target 0 always
  uint8_t SuperIoChipReg(uint8_t reg) const;
  template <typename R>
  requires(R::kSpace == hw::RegSpace::SuperIoChip) typename R::Value SuperIoChip() const {
    static_assert(hw::kAtSpaceWidth<R>, "a register of a width its space does not have");
    return R::FromRaw(SuperIoChipReg(R::Offset()));
  }
  std::map<uint8_t, SuperIoLdnState> SuperIoLdns() const;
  uint8_t BoardControllerReg(uint16_t port) const;  // 0xFF outside the block
  // The access faults of `plan` apply from the next access on: a read fault
  // changes the value the module reads (the trace shows that value), a lost
  // write reaches no device (the trace shows the write as made).
  void PlanFaults(const FaultPlan& plan);
  const FaultEffect& Faults() const;
  // The first access the module made that SplitAccess names, in words
  // (kSplitAccessWords); "" when none. It is routed and traced as made.
  const std::string& SplitAccessMade() const;

 private:
  // Raw registers and test-only views: sim/internal/BoardProbe.h.
  friend class internal::BoardProbe;
  struct Impl;
  BoardConfig config_;
  Trace trace_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
