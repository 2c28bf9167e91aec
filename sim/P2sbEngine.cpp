/*
 * Runs sideband messages on behalf of a configuration space whose status byte starts them. A
 * caller notes Busy before a store, passes the bytes to WriteByte and then, if the status byte was
 * touched, calls AfterStore, which may lead to Start. Start takes a copy of the message registers,
 * and StatusRead counts down until Complete carries the message out. ReadByte does not move the
 * countdown, so status reads have to be reported through StatusRead.
 */
#include "P2sbEngine.h"

#include <algorithm>

namespace sim {

namespace reg = hw::p2sb;

namespace {

bool IsWriteOpcode(reg::Opcode::Value op) {
  return std::find(reg::op::kWrites.begin(), reg::op::kWrites.end(), op) != reg::op::kWrites.end();
}

}  // namespace

P2sbEngine::P2sbEngine(const P2sbConfig& config, PciFunction& function, PrivateRegisters& registers)
    : config_(config), function_(function), registers_(registers) {
  Write<reg::Status>(function_.cfg,
                     reg::Status::Kept::Set(reg::Status::Value{}, config.statusKeptBits));
  // Busy here has no pending message behind it, so when the countdown ends Complete just clears
  // busy. A stuck start takes precedence over busyReads.
  if (config.stuck == P2sbStuck::BeforeStart) {
    busy_ = stuck_ = true;
  } else if (config.busyReads > 0) {
    busy_ = true;
    busyLeft_ = config.busyReads;
  }
}

uint8_t P2sbEngine::ReadByte(uint32_t offset) const {
  const uint8_t value = function_.cfg[offset];
  if (offset != reg::Status::Offset()) return value;
  // The busy bit shown comes from busy_, whatever the stored byte holds.
  return reg::Status::Busy::Set(reg::Status::FromRaw(value), busy_ ? 1 : 0).Raw();
}

void P2sbEngine::WriteByte(uint32_t offset, uint8_t value) {
  uint8_t& stored = function_.cfg[offset];
  if (offset == reg::Status::Offset()) {
    stored = static_cast<uint8_t>((stored & reg::Status::kHardwareBits) |
                                  (value & ~reg::Status::kHardwareBits));
  } else {
    stored = value;
  }
}

bool P2sbEngine::TouchesStatus(uint32_t offset, uint8_t width) {
  return reg::Status::Offset() >= offset && reg::Status::Offset() < offset + width;
}

void P2sbEngine::AfterStore(uint32_t offset, uint32_t value, bool wasBusy) {
  // Needs an access that TouchesStatus accepts, or the subtraction wraps. A store beginning two
  // bytes below the status byte gives lane 2, so the byte is taken from value >> 16.
  const unsigned lane = reg::Status::Offset() - offset;
  const auto stored = reg::Status::FromRaw(static_cast<uint8_t>(value >> (8 * lane)));
  if (reg::Status::Busy::On(stored) && !wasBusy) Start();
}

void P2sbEngine::SetResponse(uint8_t response) {
  Write<reg::Status>(function_.cfg,
                     reg::Status::Response::Set(Read<reg::Status>(function_.cfg), response));
}

void P2sbEngine::StatusRead() {
  if (!busy_ || stuck_) return;
  // With busyReads 2 the first call leaves 1, and the second reaches 0 and completes.
  if (busyLeft_ > 0) --busyLeft_;
  if (busyLeft_ == 0) Complete();
}

void P2sbEngine::Start() {
  const ConfigSpace& cfg = function_.cfg;
  const reg::Address::Value address = Read<reg::Address>(cfg);
  const uint32_t ext = Read<reg::ExtAddress>(cfg).Raw();
  // Copied now, so that register writes made while the engine is busy do not change the message.
  pending_ = Message{static_cast<uint8_t>(reg::Address::Port::Get(address)), Read<reg::Opcode>(cfg),
                     (ext << reg::ExtAddress::kShift) | reg::Address::OffsetLow::Get(address),
                     static_cast<uint8_t>(reg::Routing::ByteEnables::Get(Read<reg::Routing>(cfg))),
                     Read<reg::Data>(cfg).Raw()};
  // Clears the previous response first, since Complete may set the new one before this method
  // returns.
  SetResponse(0);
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
  SetResponse(response);
  // A nonzero response still counts as completed, but the target is not accessed and the data
  // register keeps its old contents.
  if (response != 0) return;
  if (IsWriteOpcode(m.opcode)) {
    if (m.opcode == reg::op::kPrivateWrite && registers_.Exists(m.port))
      registers_.WriteLanes(m.port, m.offset, m.data, m.byteEnables);
    return;
  }
  uint32_t data = reg::Data::kAllOnes;  // nothing behind memory and PCI opcodes, nor unknown ports
  if (m.opcode == reg::op::kPrivateRead && registers_.Exists(m.port)) {
    data = registers_.ReadLanes(m.port, m.offset, m.byteEnables);
  }
  // Configured data replaces even what a private read has just fetched.
  if (config_.data) data = *config_.data;
  Write<reg::Data>(function_.cfg, reg::Data::FromRaw(data));
}

}  // namespace sim
