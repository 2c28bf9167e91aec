// The P2SB bridge's sideband message engine. Software fills the address,
// extended address, routing and data registers and sets the busy bit of the
// status byte; the engine then stays busy for a configured number of status
// reads (or for ever), and on completion puts a response code in the status
// and, for reads, the data in the data register. Private-register opcodes
// reach the same registers the sideband window does.
#pragma once

#include <cstdint>
#include <optional>

#include "PciFunction.h"
#include "PrivateRegisters.h"

namespace sim {

enum class P2sbStuck : uint8_t { None, BeforeStart, AfterStart };

struct P2sbConfig {
  bool present = true;     // false: vendor id reads 0xFFFF
  uint32_t busyReads = 0;  // reads with busy set before it clears (both waits)
  P2sbStuck stuck = P2sbStuck::None;
  uint8_t response = 0;          // response code 0..3 put in status bits 2:1
  std::optional<uint32_t> data;  // data returned by reads; default: the target register
  uint8_t statusKeptBits = 0;    // initial value of status bits 6:3 (software-owned)
};

class P2sbEngine {
 public:
  // `function` is the P2SB's configuration space; `registers` what private
  // opcodes reach. Both outlive the engine, and `config` too. Nothing the
  // engine does fails: a message to a port that does not exist, or of a
  // memory or PCI opcode, reads all ones (or the board's `data`) and writes
  // nothing.
  P2sbEngine(const P2sbConfig& config, PciFunction& function, PrivateRegisters& registers);

  // Configuration space byte reads and writes of the P2SB function: the
  // status byte shows the engine's busy bit and keeps its hardware bits.
  uint8_t ReadByte(uint32_t reg) const;
  void WriteByte(uint32_t reg, uint8_t value);

  // Whether an access of `width` bytes at `reg` touches the status byte.
  static bool TouchesStatus(uint32_t reg, uint8_t width);
  // After a store at `reg` of `value`: starts a message when it set busy on
  // an idle engine (`wasBusy` is the state before the store).
  void AfterStore(uint32_t reg, uint32_t value, bool wasBusy);
  // One status read seen: the countdown of a busy engine moves on.
  void StatusRead();

  bool Busy() const { return busy_; }
  // Whether the next status read will still show busy (a repeat poll can
  // then be counted without running the engine).
  bool BusyAfterNextRead() const { return busy_ && (stuck_ || busyLeft_ > 1); }
  // Counts down a status read known to leave the engine busy.
  void RepeatStatusRead() {
    if (!stuck_) --busyLeft_;
  }
  uint32_t Completed() const { return completed_; }

 private:
  struct Message {
    uint8_t port;
    hw::p2sb::Opcode::Value opcode;
    uint32_t offset;
    uint8_t byteEnables;
    uint32_t data;
  };

  void Start();
  void SetResponse(uint8_t response);  // the status byte's response code
  void Complete();

  const P2sbConfig& config_;
  PciFunction& function_;
  PrivateRegisters& registers_;
  bool busy_ = false;
  bool stuck_ = false;     // busy for ever in the current phase
  uint32_t busyLeft_ = 0;  // further status reads that show busy
  std::optional<Message> pending_;
  uint32_t completed_ = 0;
};

}  // namespace sim
