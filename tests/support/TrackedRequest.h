// A tracked range request as a caller packs it: the base port in bits 15:0,
// the length in bits 23:16. Written here, apart from the module's own
// packing, so that tests and benchmarks build their inputs independently.
#pragma once

#include <cstdint>

constexpr uint32_t TrackedRequest(uint16_t base, uint8_t length) {
  return base | (uint32_t{length} << 16);
}
