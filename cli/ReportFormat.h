// How the report writes numbers, ports and accesses, the same in the text,
// the JSON and the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DecodeWindows.h"
#include "HexText.h"
#include "sim/RegisterTypes.h"
#include "sim/Trace.h"

namespace cli {

// "0x" and upper-case hex digits, padded to `digits`.
using biop::Hex;
// A register's value at the register's own width: "0x0009" for a 16-bit one.
template <typename R, typename T>
std::string Hex(hw::RegValue<R, T> value) {
  return biop::Hex(value.Raw(), R::kHexDigits);
}
// What a register of a part the chipset lacks reads as, in every form.
inline constexpr const char* kAbsent = "absent";
// "0x0068..0x006F".
std::string PortsText(const PortSpan& ports);
// Runs of ports as text, comma apart: "0x0054..0x0057, 0x0074..0x0077"; "off" for none.
std::string RunsText(const std::vector<PortSpan>& runs);
// An access's address (4 digits for a port, 8 for memory) and its value (by width).
std::string Address(const sim::TraceEntry& e);
std::string Value(const sim::TraceEntry& e);
// Bytes as two hex digits each, one space apart: "00 05 0A".
std::string TableBytes(const uint8_t* bytes, size_t n);

}  // namespace cli
