/*
 * Short text forms, built on Hex, that the report and the port map share for port spans, trace
 * entries and raw bytes.
 */
#include "ReportFormat.h"

namespace cli {

std::string PortsText(const PortSpan& ports) {
  return Hex(ports.first, 4) + ".." + Hex(ports.last, 4);
}

std::string RunsText(const std::vector<PortSpan>& runs) {
  std::string out;
  for (const PortSpan& r : runs) out += (out.empty() ? "" : ", ") + PortsText(r);
  return out.empty() ? "off" : out;
}

std::string Address(const sim::TraceEntry& e) {
  return Hex(e.address, e.space == sim::Space::Io ? 4 : 8);
}
// `width` is in bytes, at two hex digits each: a 2-byte access prints four.
std::string Value(const sim::TraceEntry& e) { return Hex(e.value, e.width * 2u); }

std::string TableBytes(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += Hex(bytes[i], 2).substr(2);
  }
  return s;
}

}  // namespace cli
