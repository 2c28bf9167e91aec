// The chipset check of the QEMU boot: what a predicted boot (the JSON report
// of `boardsim run BOARD --json --trace`) says QEMU must hold at the
// firmware's shell, the monitor commands that read it, and the comparison
// with what the monitor printed and with QEMU's trace of port writes.
//
// What is predicted:
//   - LPC/eSPI bridge registers 0x80..0x93 (decode ranges, target 0's
//     enables, target 0's four generic ranges), from the report's state;
//   - every other configuration register the module read and never wrote,
//     at the value it read (the board file's description of the machine);
//   - no memory store outside the configuration window: the machine
//     decodes nothing else of the module's (a store there would land in
//     memory somebody else owns), so that list must be empty;
//   - where the callback's first board controller write falls against the
//     Super I/O script's first write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qemucheck {

// A report or a file that cannot be used; the message names what and where.
class CheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Expected {
  std::string what;  // "00:1F.0 0x84", "memory 0x00007A30"
  uint32_t address;  // physical
  unsigned width;    // bytes: 1, 2 or 4
  uint32_t value;
};

// Where the callback's board controller writes fall.
enum class CallbackPlace {
  BeforeScript,  // before the Super I/O script: inside the entry's NotifyPpi
  AfterScript,   // after it: once the entry had returned
  None,          // no board controller write at all
};
std::string PlaceName(CallbackPlace place);

struct Prediction {
  std::vector<Expected> values;
  std::vector<Expected> strayStores;  // memory stores outside the window, last value of each
  CallbackPlace callback = CallbackPlace::None;
};

// Throws CheckError when the report lacks its "lpc" state or its "trace".
Prediction Predict(const nlohmann::json& report);

// One `xp` command per predicted value, each on its own line.
std::string MonitorCommands(const Prediction& prediction);

// The monitor's answers: (address, width) -> value; nullopt where the
// monitor could not read the address (then stored with width 0).
using MonitorValues = std::map<std::pair<uint32_t, unsigned>, std::optional<uint32_t>>;
MonitorValues ParseMonitor(const std::string& text);

// The callback's place in QEMU's trace of memory-region writes
// (`-trace memory_region_ops_write`): ports 0xE300..0xE3FF against port 0x6E.
CallbackPlace PlaceInQemuTrace(const std::string& trace);

// "" when the two reports agree apart from "cost", else the first difference.
std::string ReportDifference(nlohmann::json host, nlohmann::json emulated);

struct Outcome {
  bool passed;
  // One line per value, then one per stray store (or one saying there is
  // none), then the callback's place.
  std::string text;
};
Outcome Compare(const Prediction& prediction, const MonitorValues& monitor, CallbackPlace observed);

}  // namespace qemucheck
