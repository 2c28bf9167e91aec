#include "P2sbEngine.h"

namespace sim {

namespace reg = hw::p2sb;

namespace {

bool IsWriteOpcode(uint8_t op) {
  return op == reg::kOpMemoryWrite || op == reg::kOpPciWrite || op == reg::kOpPrivateWrite ||
         op == reg::kOpOtherWrite;
}

}  // namespace

P2sbEngine::P2sbEngine(const P2sbConfig& config, PciFunction& function, PrivateRegisters& registers)
    : config_(config), function_(function), registers_(registers) {
  function_.cfg[reg::kStatus] = reg::StatusKept::Set(0, config.statusKeptBits);
  if (config.stuck == P2sbStuck::BeforeStart) {
    busy_ = stuck_ = true;
  } else if (config.busyReads > 0) {
    busy_ = true;
    busyLeft_ = config.busyReads;
  }
}

uint8_t P2sbEngine::ReadByte(uint32_t offset) const {
  const uint8_t value = function_.cfg[offset];
  if (offset != reg::kStatus) return value;
  return reg::StatusBusy::Set(value, busy_ ? 1 : 0);
}

void P2sbEngine::WriteByte(uint32_t offset, uint8_t value) {
  uint8_t& stored = function_.cfg[offset];
  if (offset == reg::kStatus) {
    stored = static_cast<uint8_t>((stored & reg::kStatusHardwareBits) |
                                  (value & ~reg::kStatusHardwareBits));
  } else {
    stored = value;
  }
}

bool P2sbEngine::TouchesStatus(uint32_t offset, uint8_t width) {
  return reg::kStatus >= offset && reg::kStatus < offset + width;
}

void P2sbEngine::AfterStore(uint32_t offset, uint32_t value, bool wasBusy) {
  const unsigned lane = reg::kStatus - offset;
  if (reg::StatusBusy::On(static_cast<uint8_t>(value >> (8 * lane))) && !wasBusy) Start();
}

void P2sbEngine::StatusRead() {
  if (!busy_ || stuck_) return;
  if (busyLeft_ > 0) --busyLeft_;
  if (busyLeft_ == 0) Complete();
}

void P2sbEngine::Start() {
  const ConfigSpace& cfg = function_.cfg;
  const uint32_t address = GetConfig(cfg, reg::kAddress, 4);
  const uint32_t ext = GetConfig(cfg, reg::kExtAddress, 4);
  const auto routing = static_cast<uint16_t>(GetConfig(cfg, reg::kRouting, 2));
  pending_ = Message{static_cast<uint8_t>(reg::AddressPort::Get(address)), cfg[reg::kOpcode],
                     (ext << reg::kExtAddressShift) | reg::AddressOffsetLow::Get(address),
                     static_cast<uint8_t>(reg::RoutingByteEnables::Get(routing)),
                     GetConfig(cfg, reg::kData, 4)};
  function_.cfg[reg::kStatus] = reg::StatusResponse::Set(function_.cfg[reg::kStatus], 0);
  busy_ = true;
  if (config_.stuck == P2sbStuck::AfterStart) {
    stuck_ = true;
  } else if (config_.busyReads > 0) {
    busyLeft_ = config_.busyReads;
  } else {
    Complete();
  }
}

// Executes the pending message: the response, the data register, and for
// private configuration opcodes the same registers the window reaches.
void P2sbEngine::Complete() {
  busy_ = false;
  if (!pending_) return;
  const Message m = *pending_;
  pending_.reset();
  ++completed_;
  const uint8_t response = config_.response;
  function_.cfg[reg::kStatus] = reg::StatusResponse::Set(function_.cfg[reg::kStatus], response);
  if (response != 0) return;
  if (IsWriteOpcode(m.opcode)) {
    if (m.opcode == reg::kOpPrivateWrite && registers_.Exists(m.port))
      registers_.WriteLanes(m.port, m.offset, m.data, m.byteEnables);
    return;
  }
  uint32_t data = 0xFFFFFFFF;  // nothing behind memory and PCI opcodes, nor unknown ports
  if (m.opcode == reg::kOpPrivateRead && registers_.Exists(m.port)) {
    data = registers_.ReadLanes(m.port, m.offset, m.byteEnables);
  }
  if (config_.data) data = *config_.data;
  PutConfig(function_.cfg, reg::kData, data, 4);
}

}  // namespace sim
