/*
 * Answers port accesses in two steps: a write to the index port latches a register number, and
 * later data port accesses go to the chip's array or, from 0x30 up, to the register map of the
 * device chosen through register 0x07.
 */
#include "SuperIo.h"

namespace sim {

namespace sio = hw::superio;

SuperIo::SuperIo(const std::map<uint8_t, uint8_t>& chip,
                 const std::map<uint8_t, LdnRegisters>& ldns) {
  for (const auto& [r, value] : chip) chip_[r] = value;
  ldn_ = chip_[sio::LdnSelect::Offset()];
  for (const auto& [ldn, regs] : ldns) ldns_[ldn].regs = regs;
}

uint8_t SuperIo::Read(uint16_t port) const {
  if (port == sio::kIndexPort) return index_;
  if (index_ == sio::LdnSelect::Offset()) return ldn_;
  if (index_ < sio::kFirstLdnReg) return chip_[index_];
  const auto ldn = ldns_.find(ldn_);
  // A device or register never given reads 0 and is not added to the map.
  if (ldn == ldns_.end()) return 0;
  const auto r = ldn->second.regs.find(index_);
  return r == ldn->second.regs.end() ? 0 : r->second;
}

void SuperIo::Write(uint16_t port, uint8_t value) {
  if (port == sio::kIndexPort) {
    index_ = value;
  } else if (index_ == sio::LdnSelect::Offset()) {
    ldn_ = chip_[sio::LdnSelect::Offset()] = value;
    // Creates the entry if it is missing, so Ldns() lists even a selected device without
    // registers.
    ldns_[value].selected = true;
  } else if (index_ < sio::kFirstLdnReg) {
    chip_[index_] = value;
  } else {
    ldns_[ldn_].regs[index_] = value;
  }
}

uint8_t SuperIo::ChipReg(uint8_t r) const {
  if (r == sio::LdnSelect::Offset()) return ldn_;
  return r < sio::kFirstLdnReg ? chip_[r] : 0;
}

}  // namespace sim
