#include "LdnRegisters.h"

#include <stdexcept>

namespace sim {

uint8_t LdnRegisters::at(uint8_t reg) const {
  if (!given_.test(reg)) throw std::out_of_range("logical device register not given");
  return values_[reg];
}

bool LdnRegisters::operator==(const LdnRegisters& o) const {
  // Values where nothing is given stay 0, so the blocks compare whole.
  return given_ == o.given_ && values_ == o.values_;
}

}  // namespace sim
