#include "DiffSupport.h"

#include <sstream>

#include "board/BoardIo.h"

namespace difftest {

sim::RunResult RunHostBuild(const sim::Scenario& scenario) {
  return sim::RunHost(scenario, &_ModuleEntryPoint);
}

sim::RunResult RunEmulated(const sim::Scenario& scenario) {
  emu::EmuOptions options;
  options.imagePath = ImagePath();
  return emu::RunEmu(scenario, options);
}

namespace {

std::string Hex(uint64_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << std::uppercase << v;
  return o.str();
}

std::string Lpc(const sim::LpcState& s) {
  std::ostringstream o;
  o << "ioDecodeRanges " << Hex(s.ioDecodeRanges) << " ioEnables";
  for (auto v : s.ioEnables) o << " " << Hex(v);
  o << " genericRanges0";
  for (auto v : s.genericRanges0) o << " " << Hex(v);
  o << " genericRangesTarget";
  for (auto v : s.genericRangesTarget) o << " " << Hex(v);
  return o.str();
}

std::string Ldns(const std::map<uint8_t, sim::SuperIoLdnState>& ldns) {
  std::ostringstream o;
  for (const auto& [ldn, st] : ldns) {
    o << "[ldn " << int(ldn) << (st.selected ? " selected" : "");
    for (const auto& [r, v] : st.regs) o << " " << Hex(r) << "=" << Hex(v);
    o << "]";
  }
  return o.str();
}

std::string Status(const std::optional<EFI_STATUS>& s) { return s ? Hex(*s) : "none"; }

std::string Calls(const std::vector<sim::ServiceCall>& calls) {
  std::ostringstream o;
  for (const auto& c : calls) o << c.service << "(" << c.detail << ")=" << Hex(c.status) << " ";
  return o.str();
}

std::string Bytes(const std::optional<std::array<uint8_t, 56>>& t) {
  if (!t) return "none";
  std::ostringstream o;
  for (auto b : *t) o << Hex(b) << " ";
  return o.str();
}

}  // namespace

std::string Differences(const sim::RunResult& a, const sim::RunResult& b) {
  std::ostringstream o;
  auto field = [&](const char* name, const std::string& x, const std::string& y) {
    if (x != y) o << name << ":\n  host:     " << x << "\n  emulated: " << y << "\n";
  };
  field("entry status", Hex(a.entryStatus), Hex(b.entryStatus));
  field("callback ran", a.callbackRan ? "yes" : "no", b.callbackRan ? "yes" : "no");
  field("callback status", Status(a.callbackStatus), Status(b.callbackStatus));
  field("LPC/eSPI bridge", Lpc(a.lpc), Lpc(b.lpc));
  field("second bridge", a.secondaryLpc ? Lpc(*a.secondaryLpc) : "none",
        b.secondaryLpc ? Lpc(*b.secondaryLpc) : "none");
  field("Super I/O register 0x23", Hex(a.superIoChip23), Hex(b.superIoChip23));
  field("Super I/O logical devices", Ldns(a.superIoLdns), Ldns(b.superIoLdns));
  for (size_t i = 0; i < a.boardController.size(); ++i) {
    if (a.boardController[i] != b.boardController[i]) {
      field(("board controller port " + Hex(0xE300 + i)).c_str(), Hex(a.boardController[i]),
            Hex(b.boardController[i]));
    }
  }
  field("tracking HOB table", Bytes(a.trackingTable), Bytes(b.trackingTable));
  field("PEI core calls", Calls(a.calls), Calls(b.calls));
  const size_t n = std::min(a.trace.size(), b.trace.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(a.trace[i] == b.trace[i])) {
      field(("trace entry " + std::to_string(i)).c_str(), sim::FormatEntry(a.trace[i]),
            sim::FormatEntry(b.trace[i]));
      break;
    }
  }
  if (a.trace.size() != b.trace.size())
    field("trace length", std::to_string(a.trace.size()), std::to_string(b.trace.size()));
  return o.str();
}

}  // namespace difftest
