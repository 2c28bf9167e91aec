// The simulated board: PCI functions behind the configuration window, MCHBAR,
// the sideband window and P2SB messages, a decode-aware I/O space with the
// Super I/O and the board controller. Holds no host pointers: every address
// is a 32-bit physical address or a port.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Trace.h"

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

struct BoardConfig {
  // Chipset.
  uint16_t lpcDeviceId = 0x7E00;
  uint8_t socKind = 0;              // host bridge 0xFC
  uint32_t mchbarReg = 0xFED10001;  // host bridge 0x48 as read (bit 0 enable)
  uint8_t secondaryBusByte = 0x80;  // MCHBAR + 0x6DA8
  std::array<bool, 4> espiTargetEnabled = {true, false, false, false};  // [1..3] used
  // Initial LPC/eSPI registers (primary bridge; the second bridge starts at 0).
  uint16_t ioDecodeRanges = 0;
  std::array<uint16_t, 4> ioEnables = {};
  std::array<uint32_t, 4> genericRanges0 = {};       // target 0 slots 0..3
  std::array<uint32_t, 4> genericRangesTarget = {};  // [1..3]: single slot of targets 1..3
  P2sbConfig p2sb;
  // Further functions, by segment address (segment in bit 32, bus, device and
  // function in bits 27:12, the rest 0), present with nothing implemented:
  // every configuration register reads 0 and ignores writes. The functions
  // above take precedence at the same address.
  std::vector<uint64_t> blankFunctions;
  // Super I/O.
  std::map<uint8_t, uint8_t> superIoChip = [] {
    std::map<uint8_t, uint8_t> chip;
    chip[0x23] = 0x80;
    return chip;
  }();
  std::map<uint8_t, std::map<uint8_t, uint8_t>> superIoLdn;  // ldn -> reg -> value
  // Further private registers behind the sideband: port -> dword offset ->
  // initial value, and bits that ignore writes. Port 0x6D always exists.
  std::map<uint8_t, std::map<uint32_t, uint32_t>> privateRegs;
  std::map<uint8_t, std::map<uint32_t, uint32_t>> privateReadOnly;
  // Board controller, index = port - 0xE300.
  std::array<uint8_t, 256> boardController = [] {
    std::array<uint8_t, 256> r{};
    r[0x4A] = 0xA4;
    return r;
  }();
};

BoardConfig DefaultBoardConfig();

struct LpcState {
  uint16_t ioDecodeRanges;
  std::array<uint16_t, 4> ioEnables;
  std::array<uint32_t, 4> genericRanges0;
  std::array<uint32_t, 4> genericRangesTarget;  // [1..3]
};

struct SuperIoLdnState {
  std::map<uint8_t, uint8_t> regs;
  bool selected = false;  // ever selected through register 0x07
};

// "" when the description is usable, else what is wrong and where.
std::string ValidateBoardConfig(const BoardConfig& config);

class BoardModel {
 public:
  // Throws std::invalid_argument with ValidateBoardConfig's message.
  explicit BoardModel(const BoardConfig& config = DefaultBoardConfig());
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // Memory-mapped accesses (width 1, 2 or 4) and port I/O (byte-wide).
  uint32_t Load(uint32_t address, uint8_t width);
  void Store(uint32_t address, uint8_t width, uint32_t value);
  uint8_t PortIn(uint16_t port);
  void PortOut(uint16_t port, uint8_t value);

  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  const BoardConfig& config() const { return config_; }

  // State, read without tracing.
  LpcState Lpc() const;
  std::optional<LpcState> SecondaryLpc() const;  // when the variant has one
  std::optional<uint8_t> SecondaryBus() const;   // where the model put it
  uint32_t MchbarBase() const;
  uint32_t Mchbar32(uint32_t offset) const;  // mirror registers
  uint32_t EspiReg(uint32_t offset) const;   // port 0x6D private register
  uint32_t PrivateReg(uint8_t portId, uint32_t offset) const;
  uint8_t SuperIoChipReg(uint8_t reg) const;
  std::map<uint8_t, SuperIoLdnState> SuperIoLdns() const;
  uint8_t BoardControllerReg(uint16_t port) const;
  // True when the primary bridge forwards `port` to target 0's devices.
  bool DecodesOnTarget0(uint16_t port) const;
  // Where the bridge sends `port`: 0..3, or -1 when nothing decodes it.
  int DecodeTarget(uint16_t port) const;
  // P2SB message protocol, for tests of the model.
  bool P2sbBusy() const;
  uint32_t P2sbMessagesCompleted() const;

 private:
  struct Impl;
  BoardConfig config_;
  Trace trace_;
  // Implementation state lives in the .cpp's Impl; see BoardModel.cpp.
  std::shared_ptr<Impl> impl_;
};

// The host backend of the processor primitives routes to this board; tests
// install one for the duration of a run.
void SetActiveBoard(BoardModel* board);
BoardModel* ActiveBoard();

}  // namespace sim
