// The host side's one hexadecimal form: "0x", then upper-case digits, at
// least `digits` of them (leading zeros), as many as the value needs. Every
// message, report and comparison of the host tools writes numbers this way.
// Header-only and standard-library-only, so that every host library can use
// it whatever else it links.
#pragma once

#include <cstdint>
#include <string>

namespace biop {

inline std::string Hex(uint64_t value, unsigned digits = 0) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (out.size() < digits) out.insert(0, digits - out.size(), '0');
  return "0x" + out;
}

}  // namespace biop
