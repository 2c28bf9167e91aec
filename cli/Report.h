// The report of one run: what the module programmed, as aligned text tables
// or as one JSON object. Both forms are built from the RunResult alone, so
// they can be checked without running anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/HostRun.h"

namespace cli {

// How the run was made; shown in the report's heading and cost.
struct RunInfo {
  std::string board;                   // board file, or "" for the built-in default board
  bool emulated = false;               // TE image under the emulator, else the host build
  std::string image;                   // image path when emulated
  std::optional<uint64_t> imageBytes;  // image size when emulated
};

// "0x" and upper-case hex digits, padded to `digits`.
std::string Hex(uint64_t value, unsigned digits);
// "EFI_SUCCESS", "EFI_UNSUPPORTED", ...; an unknown code gets a generic name.
std::string StatusName(EFI_STATUS status);

// Accesses the module made, by kind; a collapsed run of reads counts each read.
struct Cost {
  uint64_t io = 0;
  uint64_t pciConfig = 0;
  uint64_t mmio = 0;  // MCHBAR, sideband window and unmapped memory
};
Cost CountCost(const std::vector<sim::TraceEntry>& trace);

// A generic I/O range register's ports; nullopt when the range is off.
struct PortSpan {
  uint16_t first, last;
  uint32_t size;
};
std::optional<PortSpan> GenericRangePorts(uint32_t value);

// The logical devices the report lists: each selected or with a non-zero
// register, and always 1 and 6, in order.
std::vector<uint8_t> ReportedLogicalDevices(const sim::RunResult& result);
// The board controller registers the report lists.
std::vector<uint16_t> ReportedBoardControllerPorts();

nlohmann::ordered_json ReportJson(const sim::RunResult& result, const RunInfo& info,
                                  bool withTrace);
std::string ReportText(const sim::RunResult& result, const RunInfo& info, bool withTrace);
// The ordered access trace as a text table.
std::string TraceText(const std::vector<sim::TraceEntry>& trace);

}  // namespace cli
