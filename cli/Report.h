// The report of one run: what the module programmed, as aligned text tables
// or as one JSON object. Both forms are built from the RunResult alone, so
// they can be checked without running anything.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DecodeAnalysis.h"
#include "DecodeWindows.h"
#include "HexText.h"
#include "ModuleLayouts.h"
#include "ReportFormat.h"
#include "StatusNames.h"
#include "sim/HostRun.h"
#include "sim/Registers.h"

namespace cli {

// How the run was made; shown in the report's heading and cost.
struct RunInfo {
  std::string board;                   // board file, or "" for the built-in default board
  bool emulated = false;               // TE image under the emulator, else the host build
  std::string image;                   // image path when emulated
  std::optional<uint64_t> imageBytes;  // image size when emulated
};

// Accesses the module made, by kind; a collapsed run of reads counts each read.
struct Cost {
  uint64_t io = 0;
  uint64_t pciConfig = 0;
  uint64_t mmio = 0;  // MCHBAR, sideband window and unmapped memory
};

// What the report says, taken from a RunResult once; the text and the JSON
// printers only format it.
struct GenericRangeRow {
  unsigned target, slot;
  hw::lpc::GenericRange::Value value;
  uint32_t offset;              // the register's configuration offset on the bridge
  std::vector<PortSpan> ports;  // as the bridge forwards them; none when off
};
struct BridgeReport {
  std::array<bool, hw::lpc::kTargets> present;  // false: the chipset lacks the target's registers
  hw::lpc::IoDecodeRanges::Value ioDecodeRanges;
  std::array<hw::lpc::IoEnables::Value, hw::lpc::kTargets> ioEnables;
  std::vector<GenericRangeRow> genericRanges;  // target 0's four slots, then targets 1..3
};
// The logical devices listed: each selected or with a non-zero register, and
// always 1 and 6, in order.
struct LogicalDeviceRow {
  uint8_t ldn;
  bool selected, active;
  uint16_t base;
  sim::LdnRegisters regs;
};
// The board controller registers listed: each port block's control and data
// registers, then the option bits (0xE316..0xE31A, 0xE326..0xE32A, 0xE34A).
struct BoardControllerRow {
  uint16_t port;
  uint8_t value;
};
// The model's view of the tracking HOB and the module's stored layout meet here.
static_assert(sizeof(RANGE_TABLE) == sizeof(sim::RangeTrackingTable));
struct TrackingReport {
  sim::RangeTrackingTable bytes;  // the HOB payload as stored
  RANGE_TABLE table;              // the same bytes, by field
};
// A register or port whose value the boot changed.
struct RegisterChange {
  std::string device;  // the report's section: "lpc", "secondaryLpc", "superIo", "boardController"
  std::string name;    // "genericRange target 0 slot 0", "ldn 1 register 0x30", "port 0xE34A", ...
  std::string
      at;  // the device and offset: "00:1F.0 0x084", "Super I/O 0x6E/0x6F index 0x30 of ldn 1", ...
  unsigned digits;  // hex digits of the register's width
  uint32_t before, after;
};
// A run of consecutive trace entries of one phase of the boot.
enum class Phase { Decodes, SuperIo, Callback };
struct TracePhase {
  Phase phase;
  size_t firstEntry, lastEntry;  // trace indices
  uint64_t accesses;             // collapsed reads counted each
};
const char* PhaseName(Phase phase);
// The fixed devices the module programs through the windows it opens.
struct DeviceWindow {
  std::string name;  // "Super I/O", "board controller"
  PortSpan ports;
};
const std::vector<DeviceWindow>& DeviceWindows();
// One line: the statuses, the windows this boot opened, the flagged
// accesses, and a warning for each device the bridge does not forward.
struct Verdict {
  std::string text;
  size_t windowsOpened, windowsBefore, flagged;
  std::vector<std::string> warnings;
};
struct Report {
  RunInfo info;
  EFI_STATUS entryStatus;
  bool callbackRan;
  std::optional<EFI_STATUS> callbackStatus;
  BridgeReport primary;
  std::optional<BridgeReport> secondary;
  uint8_t superIoChip23;
  std::vector<LogicalDeviceRow> logicalDevices;
  std::vector<BoardControllerRow> boardController;
  std::optional<TrackingReport> tracking;
  Cost cost;
  std::optional<uint64_t> instructions;
  std::optional<uint32_t> stackBytes;
  std::vector<sim::TraceEntry> flagged;       // accesses nothing answered, in order
  const std::vector<sim::TraceEntry>* trace;  // the whole trace, of the RunResult
  sim::DeviceState before;                    // the registers as the boot found them
  std::vector<RegisterChange> changes;        // every register the boot changed, by section
  std::vector<DecodeWindow> windows;          // both bridges' windows after the boot
  std::vector<TracePhase> phases;             // the trace in its phases, in order
  std::vector<DecodeRun> effective;           // both bridges' decode, port by port, as runs
  std::vector<RequestRow> requests;           // each tracked request and its outcome
  std::vector<DeviceCheck> devices;           // each device the boot set up, against the decode
  std::vector<sim::ServiceCall> calls;        // the PEI services the module called, in order
  bool espiTargetsPresent;                    // false: targets 1..3's registers are absent
  const sim::ConfigSpace* lpcConfigBefore;    // the bridge's space before and after, of the
  const sim::ConfigSpace* lpcConfigAfter;     // RunResult
  Verdict verdict;
};
// A configuration space's first 256 bytes as `lspci -xxx` prints them:
// sixteen lines "00: 86 80 ...", lower-case hex, so that it compares with a
// real machine's with diff.
std::string LspciDump(const sim::ConfigSpace& space);
// The LPC/eSPI bridge's PCI name, "00:1F.0".
std::string LpcFunctionName();
// The report of `result`; it refers to the result's trace, which must outlive it.
Report BuildReport(const sim::RunResult& result, const RunInfo& info);

// The report as one JSON object, or as aligned text tables; with the whole
// access trace when `withTrace`.
nlohmann::ordered_json ReportJson(const sim::RunResult& result, const RunInfo& info,
                                  bool withTrace);
std::string ReportText(const sim::RunResult& result, const RunInfo& info, bool withTrace);
// The report's JSON or text from a built report (ReportJson and ReportText
// are BuildReport then these): one report serves the page and the output.
nlohmann::ordered_json JsonOf(const Report& report, bool withTrace);
std::string TextOf(const Report& report, bool withTrace);
// What each tracking record column means, column by column.
const std::vector<std::pair<std::string, std::string>>& TrackingLegend();
// Record `i`'s columns as the report shows them, in the legend's order.
// Precondition: i < kRangeRecordCount.
std::vector<std::string> RecordColumns(const TrackingReport& tracking, size_t i);
// The ordered access trace as a text table.
std::string TraceText(const std::vector<sim::TraceEntry>& trace);

}  // namespace cli
