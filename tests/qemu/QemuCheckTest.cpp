// The QEMU chipset check: what it predicts from a report, how it reads the
// monitor's answers and QEMU's trace, and that each kind of difference fails.
#include <gtest/gtest.h>

#include "QemuCheck.h"

namespace {

using json = nlohmann::json;
using namespace qemucheck;

// Builds one trace entry in the report's JSON form. Address and value are hex strings, not
// numbers, because Predict parses them itself and refuses text such as "zero". The device stays
// empty for an access that no device took, such as a store to an unmapped address.
json Access(const char* space, const char* op, int width, const char* address, const char* value,
            const char* region, const char* device = "") {
  return {{"space", space}, {"op", op},         {"width", width},  {"address", address},
          {"value", value}, {"region", region}, {"device", device}};
}

// A q35-like boot: the window at 0xB0000000, no store outside it, the
// callback inside NotifyPpi.
json Report() {
  json generic = json::array();
  // These are target 0's four slots, which sit four bytes apart from 0x84, so slot 1 is expected
  // at 0x88 and slot 3 at 0x90.
  const char* values[] = {"0x00040069", "0x001C02E1", "0x00000000", "0x00000000"};
  for (int slot = 0; slot < 4; ++slot)
    generic.push_back({{"target", 0}, {"slot", slot}, {"value", values[slot]}});
  generic.push_back({{"target", 1}, {"slot", 0}, {"value", "0x00000000"}});
  // The order of the trace entries carries meaning: the board controller's write stands before the
  // Super I/O one, which makes the callback BeforeScript. Window addresses are base + device << 15
  // + register, so 0xB00F8084 is 00:1F.0 register 0x84. Other tests pick entries by index, so a
  // new entry has to keep positions 0, 3 and 7 valid.
  return {{"lpc",
           {{"ioDecodeRanges", "0x0000"},
            {"ioEnables", {"0x0001", "0x0000", "0xFFFF", "0xFFFF"}},
            {"genericRanges", generic}}},
          {"cost", {{"io", 2}}},
          {"trace",
           {Access("mem", "read", 4, "0xB00F8084", "0x00000000", "pciConfig", "00:1F.0"),
            Access("mem", "read", 4, "0xB00F80A4", "0x00000000", "pciConfig", "00:1F.0"),
            Access("mem", "read", 4, "0xB0000048", "0x00000000", "pciConfig", "00:00.0"),
            Access("mem", "write", 4, "0xB00F8084", "0x00040069", "pciConfig", "00:1F.0"),
            Access("mem", "read", 2, "0xB00F8002", "0x2918", "pciConfig", "00:1F.0"),
            Access("mem", "read", 4, "0xB00F80A8", "0x00000000", "pciConfig", "00:1F.0"),
            Access("mem", "write", 4, "0xB00F80A8", "0x00000001", "pciConfig", "00:1F.0"),
            Access("io", "write", 1, "0xE316", "0x01", "boardController", "boardctl"),
            Access("io", "write", 1, "0x006E", "0x23", "superIo", "superio")}}};
}

// What the monitor prints for `xp /1wx ADDR` and friends, after the echo of
// the command line (full of cursor escapes).
std::string Answer(uint32_t address, const std::string& value) {
  char line[96];
  // The echo says /1wx even for a 2-byte register, so the parser has to work from the answer line,
  // where the address is padded to 16 digits.
  std::snprintf(line, sizeof line, "(qemu) xp[K[D /1wx\r\n%016x: %s\r\n", address, value.c_str());
  return line;
}

// Prints two digits per byte, so value 1 with width 2 gives 0x0001. The cast is needed because the
// * in the format takes an int.
std::string Hex(uint32_t value, unsigned width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", static_cast<int>(2 * width), value);
  return text;
}

// Builds the answers from the prediction itself, so they agree by construction and a test can then
// spoil exactly one. The banner in front is text the parser has to skip.
std::string MatchingMonitor(const Prediction& p) {
  std::string text = "QEMU 7.2.22 monitor - type 'help' for more information\r\n";
  for (const Expected& e : p.values) text += Answer(e.address, Hex(e.value, e.width));
  return text;
}

// The same boot with a mirror store planted where a build that does not know
// the machine lacks MCHBAR would make it (MCHBAR reads 0): twice, the last
// value kept.
json ReportWithMirrorStore() {
  json report = Report();
  json& trace = report["trace"];
  trace.insert(trace.begin() + 3,
               Access("mem", "write", 4, "0x00007A30", "0x11111111", "unmapped"));
  // Index 6 counts the entry inserted just above: this store lands after the read of register
  // 0x02. Taking begin() again matters, since the first insertion can invalidate older iterators.
  trace.insert(trace.begin() + 6,
               Access("mem", "write", 4, "0x00007A30", "0x00040069", "unmapped"));
  return report;
}

TEST(QemuCheck, PredictsBridgeStateRegistersReadAndNoStrayStore) {
  const Prediction p = Predict(Report());
  // The first six come from the report's bridge state, the last three from registers the trace
  // reads but does not write. Register 0x84 is therefore expected as 0x00040069, not as the 0 read
  // before the write, and 0xA8, read as 0 and later written, is left out.
  const std::vector<std::tuple<std::string, uint32_t, unsigned, uint32_t>> want = {
      {"00:1F.0 0x80", 0xB00F8080, 2, 0x0000},     {"00:1F.0 0x82", 0xB00F8082, 2, 0x0001},
      {"00:1F.0 0x84", 0xB00F8084, 4, 0x00040069}, {"00:1F.0 0x88", 0xB00F8088, 4, 0x001C02E1},
      {"00:1F.0 0x8C", 0xB00F808C, 4, 0},          {"00:1F.0 0x90", 0xB00F8090, 4, 0},
      {"00:1F.0 0xA4", 0xB00F80A4, 4, 0},          {"00:00.0 0x48", 0xB0000048, 4, 0},
      {"00:1F.0 0x02", 0xB00F8002, 2, 0x2918},
  };
  // Flattening to tuples lets one comparison check order, address, width and value together.
  std::vector<std::tuple<std::string, uint32_t, unsigned, uint32_t>> got;
  for (const Expected& e : p.values) got.emplace_back(e.what, e.address, e.width, e.value);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(p.strayStores.empty());
  EXPECT_EQ(p.callback, CallbackPlace::BeforeScript);
  const std::string commands = MonitorCommands(p);
  // Each command takes 19 characters with its newline, so 40 characters cover two commands and the
  // start of a third. The h asks for two bytes, matching the width of 0x80 and 0x82.
  EXPECT_EQ(commands.substr(0, 40), "xp /1hx 0xb00f8080\nxp /1hx 0xb00f8082\nxp");

  const Prediction planted = Predict(ReportWithMirrorStore());
  EXPECT_EQ(planted.values.size(), p.values.size());
  // Two stores to one address become a single entry holding the later value.
  ASSERT_EQ(planted.strayStores.size(), 1u);
  EXPECT_EQ(planted.strayStores[0].address, 0x7A30u);
  EXPECT_EQ(planted.strayStores[0].value, 0x00040069u);
  // Stray stores add no monitor commands; they count against the outcome without being looked up.
  EXPECT_EQ(MonitorCommands(planted), commands);
}

TEST(QemuCheck, EachKindOfDifferenceFails) {
  const Prediction p = Predict(Report());
  const std::string good = MatchingMonitor(p);
  // Swaps one register's whole answer for another, or removes it when the new value is empty. The
  // old value must match the text exactly, lower-case digits included: otherwise find returns npos
  // and replace throws.
  const auto replaced = [&](uint32_t address, const std::string& was, const std::string& now) {
    std::string text = good;
    const std::string from = Answer(address, was);
    text.replace(text.find(from), from.size(), now.empty() ? "" : Answer(address, now));
    return text;
  };
  const Prediction planted = Predict(ReportWithMirrorStore());
  // Each failing case departs from the first in one respect only, so its shown line can be tied to
  // that difference. The prediction is held by reference, which works because p and planted
  // outlive the table.
  const struct {
    const char* name;
    const Prediction& prediction;
    std::string monitor;
    CallbackPlace observed;
    bool passes;
    const char* line;  // a line the outcome shows
  } kCases[] = {
      {"all agree", p, good, CallbackPlace::BeforeScript, true,
       "stores outside the configuration window: none (none) ok"},
      {"a store outside the window", planted, good, CallbackPlace::BeforeScript, false,
       "memory 0x00007A30    0x00040069   (no store) MISMATCH"},
      {"a generic range differs", p, replaced(0xB00F8088, "0x001c02e1", "0x00000000"),
       CallbackPlace::BeforeScript, false,
       "00:1F.0 0x88         0x00000000   (0x001C02E1) MISMATCH"},
      {"a read-only register differs", p, replaced(0xB00F8002, "0x2918", "0x2919"),
       CallbackPlace::BeforeScript, false, "00:1F.0 0x02         0x2919       (0x2918) MISMATCH"},
      {"a register cannot be read", p, replaced(0xB00F8002, "0x2918", "Cannot access memory"),
       CallbackPlace::BeforeScript, false, "00:1F.0 0x02         unreadable"},
      {"the monitor gave no answer", p, replaced(0xB0000048, "0x00000000", ""),
       CallbackPlace::BeforeScript, false, "00:00.0 0x48         no answer"},
      {"the callback ran elsewhere", p, good, CallbackPlace::AfterScript, false,
       "callback: after the Super I/O script (after the entry returned) (before"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Compare(c.prediction, ParseMonitor(c.monitor), c.observed);
    EXPECT_EQ(o.passed, c.passes) << o.text;
    EXPECT_NE(o.text.find(c.line), std::string::npos) << o.text;
    // One line is printed per expected value, one per stray store or a single "none" line, and one
    // for the callback. Both predictions here give 9 + 1 + 1 = 11 lines.
    const size_t storeLines = std::max<size_t>(c.prediction.strayStores.size(), 1);
    EXPECT_EQ(std::count(o.text.begin(), o.text.end(), '\n'),
              c.prediction.values.size() + storeLines + 1);
  }
}

// Only the order of the 0xE316 and 0x6E writes decides the place. Both lines carry the name
// 'isa-debugcon', so the address has to tell them apart, and the window and pci_cfg_write lines
// must not count as either.
TEST(QemuCheck, CallbackPlaceInQemuTrace) {
  const std::string mmcfg =
      "memory_region_ops_write cpu 0 mr 0x5 addr 0xb00f8090 value 0xfce301 size 4 name "
      "'pcie-mmcfg-mmio'\n";
  const std::string board =
      "memory_region_ops_write cpu 0 mr 0x6 addr 0xe316 value 0xe9 size 1 name 'isa-debugcon'\n";
  const std::string script =
      "memory_region_ops_write cpu 0 mr 0x7 addr 0x6e value 0x23 size 1 name 'isa-debugcon'\n";
  const std::string other = "pci_cfg_write ICH9-LPC 00:1f.0 @0x90 <- 0xfce301\n";
  EXPECT_EQ(PlaceInQemuTrace(mmcfg + other + board + script), CallbackPlace::BeforeScript);
  EXPECT_EQ(PlaceInQemuTrace(mmcfg + script + other + board), CallbackPlace::AfterScript);
  // Without a write to the board port there is no sign of the callback, even though the script
  // ran.
  EXPECT_EQ(PlaceInQemuTrace(mmcfg + script), CallbackPlace::None);
}

TEST(QemuCheck, HostAndEmulatedReportsMustAgreeApartFromCost) {
  json host = Report();
  json emulated = Report();
  // The whole cost object is replaced, with a key the host report lacks, and the reports still
  // have to compare equal.
  emulated["cost"] = {{"io", 2}, {"instructions", 3079}};
  EXPECT_EQ(ReportDifference(host, emulated), "");
  emulated["lpc"]["ioEnables"][0] = "0x0000";
  // The message leads to the differing element by its path, array index included, with the host's
  // value first.
  EXPECT_EQ(ReportDifference(host, emulated),
            "the host build and the emulated image disagree at /lpc/ioEnables/0: \"0x0001\" and "
            "\"0x0000\"");
}

TEST(QemuCheck, UnusableReportsAreRefused) {
  json noTrace = Report();
  noTrace.erase("trace");
  json noBridge = Report();
  // Entry 7 is the port write at 0xE316, so the trace exists and is well formed but never touches
  // the bridge.
  noBridge["trace"] = json::array({noBridge["trace"][7]});
  json badValue = Report();
  badValue["trace"][0]["value"] = "zero";
  const struct {
    json report;
    const char* message;
  } kCases[] = {
      {noTrace, "report: the report has no \"trace\""},
      {noBridge, "report: the trace has no access to the LPC/eSPI bridge 00:1F.0"},
      {badValue, "report: trace[0].value: \"zero\" is not a 32-bit hex value"},
  };
  for (const auto& c : kCases) {
    try {
      // Predict has to throw here. A normal return reaches ADD_FAILURE, and an exception of
      // another type is not caught below, so it fails the test too.
      Predict(c.report);
      ADD_FAILURE() << "accepted; expected: " << c.message;
    } catch (const CheckError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
