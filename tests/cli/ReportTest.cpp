// The report, from a hand-made RunResult: JSON keys and formats, the counts
// of the cost, and the text tables with their flags.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/Report.h"

namespace {

using ojson = nlohmann::ordered_json;
using sim::Op;
using sim::Region;
using sim::Space;

// A bridge's decode registers as a board run would report them.
sim::LpcState Bridge(uint16_t ranges, std::array<uint16_t, 4> enables,
                     std::array<uint32_t, 4> generic0, std::array<uint32_t, 4> genericTarget) {
  namespace lpc = hw::lpc;
  sim::LpcState s{lpc::IoDecodeRanges::FromRaw(ranges), {}, {}, {}};
  // The index means a target for `enables` and `genericTarget`, but a slot of target 0 for
  // `generic0`. So 0x00FCE301 at genericTarget[2] is the range of target 2, while 0x001C02E1 at
  // generic0[1] is target 0, slot 1.
  for (size_t i = 0; i < 4; ++i) {
    s.ioEnables[i] = lpc::IoEnables::FromRaw(enables[i]);
    s.genericRanges0[i] = lpc::GenericRange::FromRaw(generic0[i]);
    s.genericRangesTarget[i] = lpc::GenericRange::FromRaw(genericTarget[i]);
  }
  return s;
}

// Shared by the tests below, which change their own copy. Many expected counts are sums over this
// data, so a new trace entry or register here also moves the cost, the flagged total, the phases
// and the list of changes. `before` keeps its defaults until a test fills it.
sim::RunResult SampleResult() {
  sim::RunResult r;
  r.entryStatus = 0x80000003;
  r.callbackRan = false;
  // In a generic range bit 0 enables it, the low half holds the base, and bits 18 to 23 are
  // address bits 2 to 7 to ignore. 0x00040069 ignores bit 2 and the two lowest bits, giving 8
  // ports from 0x0068; 0x001C02E1 gives 32 ports from 0x02E0; 0x00FCE301 gives 256 from 0xE300.
  r.after.lpc =
      Bridge(0x0010, {0x3C01, 0, 0, 0}, {0x00040069, 0x001C02E1, 0, 0}, {0, 0, 0x00FCE301, 0});
  r.after.superIoChip23 = 0x81;
  // Register 0x30 switches the device on, and 0x60 and 0x61 are the high and low byte of its base,
  // here 0x03F8. The trailing bool says that the device was selected, which is separate from being
  // active.
  r.after.superIoLdns[1] = {{{0x30, 0x01}, {0x60, 0x03}, {0x61, 0xF8}}, true};
  r.after.superIoLdns[9] = {{{0x30, 0x00}}, false};     // neither selected nor set: left out
  r.after.superIoLdns[0x0B] = {{{0x70, 0x05}}, false};  // a non-zero register: listed
  r.after.superIoLdns[0x0C] = {{}, true};               // selected: listed
  // Logical device 6 is absent from the model's map and still listed.
  r.after.boardController.fill(0);
  // The index is the offset from port 0xE300, so 0x16 is reported as port 0xE316.
  r.after.boardController[0x16] = 0xF0;
  r.after.boardController[0x2A] = 0x3C;
  r.after.boardController[0x4A] = 0x24;
  r.after.boardController[0x1B] = 0x99;  // outside the listed registers
  std::array<uint8_t, 56> table;
  // The product passes 255 from i = 52 on and the cast keeps the low byte, so the table also holds
  // wrapped values: entry 52 is 260, stored as 0x04.
  for (int i = 0; i < 56; ++i) table[i] = static_cast<uint8_t>(i * 5);
  r.trackingTable = table;
  // The fields are space, operation, width in bytes, address, value, repeat count, region and
  // device. The repeat counts differ on purpose from the number of entries: six entries stand for
  // 13 accesses.
  r.trace = {
      {Space::Io, Op::Read, 1, 0x6F, 0x80, 3, Region::SuperIo, "superio"},
      {Space::Io, Op::Write, 1, 0x80, 0x12, 1, Region::NotForwarded, ""},
      {Space::Mem, Op::Read, 2, 0xC00F8080, 0x0010, 2, Region::PciConfig, "00:1F.0"},
      {Space::Mem, Op::Write, 4, 0xFED17A30, 0x00040069, 1, Region::Mchbar, "mchbar"},
      {Space::Mem, Op::Read, 4, 0xE06D0000, 0x1, 5, Region::Sideband, "sb:6D"},
      {Space::Mem, Op::Read, 1, 0x00001000, 0xFF, 1, Region::Unmapped, ""},
  };
  return r;
}

TEST(Report, HexAndStatusNames) {
  // The second argument is the number of digits, filled up with zeros and without the 0x prefix.
  EXPECT_EQ(cli::Hex(0x40069, 8), "0x00040069");
  EXPECT_EQ(cli::Hex(0x70, 4), "0x0070");
  EXPECT_EQ(cli::Hex(0xab, 2), "0xAB");
  // The top bit of the 32-bit status marks an error, so 0x00000004 is a warning with a name of its
  // own. The last row covers an error code without a name, which is printed as its number with the
  // top bit removed.
  const struct {
    EFI_STATUS status;
    const char* name;
  } kNames[] = {{0, "EFI_SUCCESS"},
                {0x80000002, "EFI_INVALID_PARAMETER"},
                {0x80000003, "EFI_UNSUPPORTED"},
                {0x80000007, "EFI_DEVICE_ERROR"},
                {0x80000009, "EFI_OUT_OF_RESOURCES"},
                {0x8000000E, "EFI_NOT_FOUND"},
                {0x80000010, "EFI_NO_RESPONSE"},
                {0x80000012, "EFI_TIMEOUT"},
                {0x00000004, "EFI_WARN_BUFFER_TOO_SMALL"},
                {0x800000FF, "EFI_ERROR(0xFF)"}};
  for (const auto& n : kNames) EXPECT_EQ(cli::StatusName(n.status), n.name) << std::hex << n.status;
}

TEST(Report, JsonKeysAndFormats) {
  const ojson j = cli::ReportJson(SampleResult(), {}, false);
  // ordered_json keeps its members in insertion order and compares them in that order, so these
  // object comparisons also pin the order of the keys in the report.
  EXPECT_EQ(j["entry"], (ojson{{"status", "0x80000003"}, {"statusName", "EFI_UNSUPPORTED"}}));
  // A callback that never ran has null for its status. A zero here would read as EFI_SUCCESS.
  EXPECT_EQ(j["callback"], (ojson{{"ran", false}, {"status", nullptr}, {"statusName", nullptr}}));

  const ojson& lpc = j["lpc"];
  EXPECT_EQ(lpc["ioDecodeRanges"], "0x0010");
  EXPECT_EQ(lpc["ioEnables"], (ojson{"0x3C01", "0x0000", "0x0000", "0x0000"}));
  // Seven is the four slots of target 0 plus one range for each of the targets 1 to 3. Element 0
  // of genericRangesTarget has no row of its own.
  ASSERT_EQ(lpc["genericRanges"].size(), 7u);
  const int targets[] = {0, 0, 0, 0, 1, 2, 3}, slots[] = {0, 1, 2, 3, 0, 0, 0};
  const char* values[] = {"0x00040069", "0x001C02E1", "0x00000000", "0x00000000",
                          "0x00000000", "0x00FCE301", "0x00000000"};
  for (int i = 0; i < 7; ++i) {
    const ojson& g = lpc["genericRanges"][i];
    // The type is checked apart from the value because a JSON 0.0 would compare equal to the
    // integer 0.
    EXPECT_TRUE(g["target"].is_number_integer());
    EXPECT_EQ(g["target"], targets[i]);
    EXPECT_EQ(g["slot"], slots[i]);
    EXPECT_EQ(g["value"], values[i]);
  }
  // ojson::array spells out the outer list, since braces around a single object can be taken for
  // the object itself. The size counts both ends: 0xE3FF - 0xE300 + 1 = 256.
  EXPECT_EQ(lpc["genericRanges"][5]["ports"],
            (ojson::array({{{"first", "0xE300"}, {"last", "0xE3FF"}, {"size", 256}}})));
  EXPECT_EQ(lpc["genericRanges"][5]["offset"], "0x204");
  // A range that is not enabled has an empty list of ports rather than null, so a reader can loop
  // over it without a check.
  EXPECT_EQ(lpc["genericRanges"][2]["ports"], ojson::array());
  EXPECT_TRUE(j["secondaryLpc"].is_null());

  EXPECT_EQ(j["superIo"]["chip23"], "0x81");
  // Device 12 is listed because it was selected, yet it is not active, since "active" follows
  // register 0x30 and not the selection. Base registers that are absent count as zero, as in the
  // rows for 6, 11 and 12.
  EXPECT_EQ(j["superIo"]["logicalDevices"],
            (ojson{{{"ldn", 1}, {"active", true}, {"base", "0x03F8"}},
                   {{"ldn", 6}, {"active", false}, {"base", "0x0000"}},
                   {{"ldn", 11}, {"active", false}, {"base", "0x0000"}},
                   {{"ldn", 12}, {"active", false}, {"base", "0x0000"}}}));

  const ojson& bc = j["boardController"];
  // The rows come from a fixed set of registers and not from their values: 0xE31A is listed
  // although it is zero, and 0xE31B is left out although it holds 0x99.
  ASSERT_EQ(bc.size(), 11u);
  EXPECT_EQ(bc["0xE316"], "0xF0");
  EXPECT_EQ(bc["0xE32A"], "0x3C");
  EXPECT_EQ(bc["0xE34A"], "0x24");
  EXPECT_EQ(bc["0xE31A"], "0x00");
  EXPECT_FALSE(bc.contains("0xE31B"));
  EXPECT_FALSE(bc.contains("0xE325"));

  const std::string table = j["trackingHob"]["table"];
  // Two digits for each of 56 bytes with one space between neighbours and none at the end: 56 * 3
  // - 1 = 167 characters.
  ASSERT_EQ(table.size(), 56u * 3 - 1);
  EXPECT_EQ(table.substr(0, 15), "00 05 0A 0F 14 ");
  EXPECT_EQ(table.substr(table.size() - 2), "13");  // 55 * 5 = 275 = 0x113, the low byte

  // Every access counts, collapsed reads by their count; plain RAM never appears.
  EXPECT_EQ(j["cost"], (ojson{{"io", 4},
                              {"pciConfig", 2},
                              {"mmio", 7},
                              {"instructions", nullptr},
                              {"stackBytes", nullptr},
                              {"imageBytes", nullptr}}));
  // The flagged entries keep the order of the trace. "region" is the key meant for programs, while
  // "flag" is the wording used for people, which the text report prints too.
  ASSERT_EQ(j["flagged"].size(), 2u);
  EXPECT_EQ(j["flagged"][0]["region"], "notForwarded");
  EXPECT_EQ(j["flagged"][0]["flag"], "not forwarded");
  EXPECT_EQ(j["flagged"][1]["region"], "unmapped");
  // Without the trace option the key is absent altogether, unlike "secondaryLpc", which stays and
  // is null.
  EXPECT_FALSE(j.contains("trace"));
}

TEST(Report, JsonTraceAndEmulatedCost) {
  sim::RunResult r = SampleResult();
  r.callbackRan = true;
  r.callbackStatus = 0x8000000E;
  r.instructions = 1234;
  r.stackBytes = 560;
  // Both bridges get the same state, so the comparison below shows that the second one is reported
  // with the same keys and formats as the first.
  r.after.secondaryLpc = r.after.lpc;
  const ojson j = cli::ReportJson(r, {"", true, "img.te", 4096}, true);
  EXPECT_EQ(j["callback"],
            (ojson{{"ran", true}, {"status", "0x8000000E"}, {"statusName", "EFI_NOT_FOUND"}}));
  EXPECT_EQ(j["secondaryLpc"], j["lpc"]);
  EXPECT_EQ(j["cost"]["instructions"], 1234);
  EXPECT_EQ(j["cost"]["stackBytes"], 560);
  EXPECT_EQ(j["cost"]["imageBytes"], 4096);
  ASSERT_EQ(j["trace"].size(), r.trace.size());
  // An I/O address has four digits and a memory address eight. The value has two digits per byte
  // of width, so the 2-byte read at index 2 shows 0x0010 and the 4-byte write at index 3 shows
  // 0x00040069.
  EXPECT_EQ(j["trace"][0], (ojson{{"space", "io"},
                                  {"op", "read"},
                                  {"width", 1},
                                  {"address", "0x006F"},
                                  {"value", "0x80"},
                                  {"count", 3},
                                  {"device", "superio"},
                                  {"region", "superIo"},
                                  {"flagged", false},
                                  {"flag", nullptr}}));
  EXPECT_EQ(j["trace"][2]["address"], "0xC00F8080");
  EXPECT_EQ(j["trace"][2]["value"], "0x0010");
  EXPECT_EQ(j["trace"][3]["op"], "write");
  EXPECT_EQ(j["trace"][3]["value"], "0x00040069");
  EXPECT_EQ(j["trace"][5]["flagged"], true);
}

// The column where `header` starts in the table line that holds it.
size_t ColumnOf(const std::string& line, const std::string& header) { return line.find(header); }

TEST(Report, TextTablesAreAlignedAndNameFlags) {
  const std::string text = cli::ReportText(SampleResult(), {}, true);
  EXPECT_NE(text.find("EFI_UNSUPPORTED"), std::string::npos);
  EXPECT_NE(text.find("never ran"), std::string::npos);
  EXPECT_NE(text.find("Second bridge: none"), std::string::npos);
  EXPECT_NE(text.find("0x084   0x00040069  0x0068..0x006F (8 ports)"), std::string::npos) << text;
  // 0x3C01 has five bits set, bit 0 and bits 10 to 13, and they give the five names here in bit
  // order.
  EXPECT_NE(text.find("serial A, keyboard, 0x62..0x66, 0x2E, 0x4E"), std::string::npos) << text;
  EXPECT_NE(text.find("Flagged accesses: 2 (1 not forwarded, 0 forwarded, nothing answered, 1 "
                      "unmapped memory)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("** not forwarded"), std::string::npos) << text;
  EXPECT_NE(text.find("** unmapped"), std::string::npos) << text;
  // The search covers the whole text, so a host run must leave out the label as well as the
  // number.
  EXPECT_EQ(text.find("instructions"), std::string::npos) << "host runs have no instruction count";

  // In the board controller table every value starts under the "value" header.
  std::istringstream in(text.substr(text.find("Board controller\n")));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  // Two lines have been read by now, the title and the header, so `line` is the header and the
  // loop below starts at the first row.
  size_t column = ColumnOf(line, "value");
  ASSERT_NE(column, std::string::npos);
  int rows = 0;
  while (std::getline(in, line) && !line.empty()) {
    // The search starts at index 4 to get past the 0x of the port number at the start of the row;
    // from index 0 it would find the port and not the value.
    EXPECT_EQ(line.find("0x", 4), column) << line;
    ++rows;
  }
  // Without this count a table with no rows would pass, because the loop would have checked
  // nothing.
  EXPECT_EQ(rows, 11);

  // The trace table: header and rows share the column of "device".
  std::istringstream t(text.substr(text.find("\nTrace (6 entries)\n") + 1));
  std::getline(t, line);
  std::getline(t, line);
  size_t device = ColumnOf(line, "device");
  ASSERT_NE(device, std::string::npos);
  std::getline(t, line);
  EXPECT_EQ(line.substr(device, 7), "superio") << line;
}

TEST(Report, TextShowsEmulatedCost) {
  sim::RunResult r = SampleResult();
  r.instructions = 4321;
  r.stackBytes = 600;
  // The one entry left is the Super I/O read, which is not flagged. That gives the "none" line
  // below, and the trace heading is then missing because of the option and not because the trace
  // is empty.
  r.trace.resize(1);
  const std::string text = cli::ReportText(r, {"b.json", true, "img.te", 2048}, false);
  EXPECT_NE(text.find("board b.json, emulated image img.te"), std::string::npos) << text;
  EXPECT_NE(text.find("4321"), std::string::npos);
  EXPECT_NE(text.find("600"), std::string::npos);
  EXPECT_NE(text.find("2048"), std::string::npos);
  EXPECT_NE(text.find("Flagged accesses: none"), std::string::npos);
  EXPECT_EQ(text.find("\nTrace"), std::string::npos);
}

// Before and after: the registers the boot changed, the windows it opened
// (a window open before with the same ports is not), the fixed decodes on only
// with their enable bit, the verdict and the phases of the trace.
TEST(Report, BeforeAndAfterWindowsVerdictAndPhases) {
  sim::RunResult r = SampleResult();
  // Picked so that some things stay the same: the decode ranges, serial A (bit 0) and slot 0 match
  // the later state, while slot 1 moves from 0x300 to 0x2E0. Equal registers must not show up
  // among the changes, and neither must chip register 0x23, set alike below.
  r.before.lpc = Bridge(0x0010, {0x0001, 0, 0, 0}, {0x00040069, 0x001C0301, 0, 0}, {0, 0, 0, 0});
  r.before.superIoChip23 = 0x81;
  r.before.boardController[0x4A] = 0xA4;
  const ojson j = cli::ReportJson(r, {}, false);

  // The rows go by device, then by register. A Super I/O register missing from the earlier state
  // counts as 0x00, so the zero in device 9 is no change. Here 0xE31B does appear, since the
  // comparison is not limited to the registers of the board controller table.
  const ojson changes = {{{"device", "lpc"},
                          {"register", "ioEnables target 0"},
                          {"at", "00:1F.0 0x082"},
                          {"before", "0x0001"},
                          {"after", "0x3C01"}},
                         {{"device", "lpc"},
                          {"register", "genericRange target 0 slot 1"},
                          {"at", "00:1F.0 0x088"},
                          {"before", "0x001C0301"},
                          {"after", "0x001C02E1"}},
                         {{"device", "lpc"},
                          {"register", "genericRange target 2"},
                          {"at", "00:1F.0 0x204"},
                          {"before", "0x00000000"},
                          {"after", "0x00FCE301"}},
                         {{"device", "superIo"},
                          {"register", "ldn 1 register 0x30"},
                          {"at", "Super I/O 0x6E/0x6F index 0x30 of ldn 1"},
                          {"before", "0x00"},
                          {"after", "0x01"}},
                         {{"device", "superIo"},
                          {"register", "ldn 1 register 0x60"},
                          {"at", "Super I/O 0x6E/0x6F index 0x60 of ldn 1"},
                          {"before", "0x00"},
                          {"after", "0x03"}},
                         {{"device", "superIo"},
                          {"register", "ldn 1 register 0x61"},
                          {"at", "Super I/O 0x6E/0x6F index 0x61 of ldn 1"},
                          {"before", "0x00"},
                          {"after", "0xF8"}},
                         {{"device", "superIo"},
                          {"register", "ldn 11 register 0x70"},
                          {"at", "Super I/O 0x6E/0x6F index 0x70 of ldn 11"},
                          {"before", "0x00"},
                          {"after", "0x05"}},
                         {{"device", "boardController"},
                          {"register", "port 0xE316"},
                          {"at", "board controller port 0xE316"},
                          {"before", "0x00"},
                          {"after", "0xF0"}},
                         {{"device", "boardController"},
                          {"register", "port 0xE31B"},
                          {"at", "board controller port 0xE31B"},
                          {"before", "0x00"},
                          {"after", "0x99"}},
                         {{"device", "boardController"},
                          {"register", "port 0xE32A"},
                          {"at", "board controller port 0xE32A"},
                          {"before", "0x00"},
                          {"after", "0x3C"}},
                         {{"device", "boardController"},
                          {"register", "port 0xE34A"},
                          {"at", "board controller port 0xE34A"},
                          {"before", "0xA4"},
                          {"after", "0x24"}}};
  EXPECT_EQ(j["changes"], changes);

  // One row per stretch of ports, so a single enable bit can give two rows: keyboard has 0x60 and
  // 0x64. Generic ranges come first, then the fixed decodes. Serial B has no row, because its
  // enable bit is off.
  const struct {
    const char* kind;
    const char* name;
    unsigned target;
    const char* first;
    const char* last;
    bool opened;
  } kWindows[] = {
      {"generic", "target 0 slot 0", 0, "0x0068", "0x006F", false},  // same ports before
      {"generic", "target 0 slot 1", 0, "0x02E0", "0x02FF", true},   // moved from 0x300
      {"generic", "target 2", 2, "0xE300", "0xE3FF", true},
      {"fixed", "serial A", 0, "0x03F8", "0x03FF", false},
      {"fixed", "keyboard", 0, "0x0060", "0x0060", true},
      {"fixed", "keyboard", 0, "0x0064", "0x0064", true},
      {"fixed", "0x62..0x66", 0, "0x0062", "0x0062", true},
      {"fixed", "0x62..0x66", 0, "0x0066", "0x0066", true},
      {"fixed", "0x2E", 0, "0x002E", "0x002F", true},
      {"fixed", "0x4E", 0, "0x004E", "0x004F", true},
  };
  ASSERT_EQ(j["windows"].size(), std::size(kWindows)) << j["windows"].dump();
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    const ojson& w = j["windows"][i];
    EXPECT_EQ(w["bridge"], "primary");
    EXPECT_EQ(w["kind"], kWindows[i].kind) << i;
    EXPECT_EQ(w["name"], kWindows[i].name) << i;
    EXPECT_EQ(w["target"], kWindows[i].target) << i;
    EXPECT_EQ(w["ports"]["first"], kWindows[i].first) << i;
    EXPECT_EQ(w["ports"]["last"], kWindows[i].last) << i;
    EXPECT_EQ(w["openedByBoot"], kWindows[i].opened) << i;
  }
  // The verdict counts windows by name and not by row. Eight rows above are marked as opened, but
  // keyboard and 0x62..0x66 take two each, which leaves 6; slot 0 and serial A are the 2 open
  // before.
  EXPECT_EQ(j["verdict"]["text"],
            "entry EFI_UNSUPPORTED, callback never ran; this boot opened 6 decode windows, 2 open "
            "before; 2 accesses flagged; warning: board controller 0xE300..0xE3FF forwarded to "
            "target 2, where the device is not");
  // "accesses" adds up the repeat counts: entry 0 alone is 3, and entries 1 to 5 are 1 + 2 + 1 + 5
  // + 1 = 10. Together they make the 13 of the cost, 4 + 2 + 7.
  EXPECT_EQ(j["phases"],
            (ojson{{{"phase", "Super I/O"}, {"firstEntry", 0}, {"lastEntry", 0}, {"accesses", 3}},
                   {{"phase", "decodes"}, {"firstEntry", 1}, {"lastEntry", 5}, {"accesses", 10}}}));
  // The low byte comes first: 80 is 0x50 and 85 is 0x55, read as 0x5550.
  EXPECT_EQ(j["trackingHob"]["records"][1]["start"], "0x5550");  // bytes 16, 17: 80, 85
  EXPECT_EQ(j["trackingHob"]["legend"].size(), 10u);

  // A target that takes no cycles opens nothing: its window is left out.
  r.before.targetsEnabled[2] = false;
  const ojson off = cli::ReportJson(r, {}, false);
  // Exactly one row goes, the range at 0xE300, as it is the one window above with target 2. The
  // switch is read from `before`, although the window itself comes from `after`.
  ASSERT_EQ(off["windows"].size(), std::size(kWindows) - 1);
  for (const ojson& w : off["windows"]) EXPECT_NE(w["target"], 2) << w.dump();
  r.before.targetsEnabled[2] = true;

  const std::string text = cli::ReportText(r, {}, false);
  // rfind with position 0 can match nowhere but at the very start, so the verdict has to be the
  // first thing in the report.
  EXPECT_EQ(text.rfind("verdict: entry EFI_UNSUPPORTED, callback never ran;", 0), 0u) << text;
  EXPECT_NE(text.find("serial A 0x3F8 on (target 0); serial B 0x2F8 selected, off"),
            std::string::npos)
      << text;
  // The spaces are part of the check. Columns are as wide as their longest cell plus two:
  // "genericRange target 0 slot 1" has 28 characters, so the register column takes 30. A longer
  // cell in any row of the changes would shift this one.
  EXPECT_NE(text.find("boardController  port 0xE34A                   board controller port 0xE34A"
                      "              0xA4        0x24"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("previousStart: the span's start before it was last widened"),
            std::string::npos)
      << text;
}

}  // namespace
