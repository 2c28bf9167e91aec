// The report's decode windows against the bridge model's forwarding, port by
// port over the whole port space, on boards whose registers put the two
// apart if the report used a rule of its own.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <filesystem>

#include "cli/BoardFile.h"
#include "cli/Report.h"
#include "cli/Runner.h"
#include "sim/BoardModel.h"
#include "sim/PortDecode.h"

namespace {

using ojson = nlohmann::ordered_json;
namespace lpc = hw::lpc;
using Ports = std::bitset<0x10000>;

uint32_t HexOf(const ojson& text) { return std::stoul(text.get<std::string>(), nullptr, 16); }

// The ports the report lists for one window (all its runs) of the primary bridge.
Ports ListedPorts(const ojson& report, const std::string& kind, const std::string& name,
                  unsigned target) {
  Ports p;
  for (const ojson& w : report["windows"]) {
    if (w["bridge"] != "primary" || w["kind"] != kind || w["name"] != name || w["target"] != target)
      continue;
    for (uint32_t port = HexOf(w["ports"]["first"]); port <= HexOf(w["ports"]["last"]); ++port)
      p.set(port);
  }
  return p;
}

std::string FirstDifference(const Ports& listed, const Ports& forwarded) {
  for (uint32_t port = 0; port < 0x10000; ++port) {
    if (listed[port] != forwarded[port]) {
      return cli::Hex(port, 4) +
             (listed[port] ? " listed, not forwarded" : " forwarded, not listed");
    }
  }
  return "";
}

// A board whose bridge holds the registers `s` ended with.
sim::BoardConfig AfterBoot(const sim::Scenario& s, const sim::RunResult& r) {
  sim::BoardConfig c = s.board;
  c.ioDecodeRanges = r.after.lpc.ioDecodeRanges.Raw();
  for (unsigned t = 0; t < lpc::kTargets; ++t) {
    c.ioEnables[t] = r.after.lpc.ioEnables[t].Raw();
    c.genericRanges0[t] = r.after.lpc.genericRanges0[t].Raw();
    c.genericRangesTarget[t] = r.after.lpc.genericRangesTarget[t].Raw();
  }
  return c;
}

// Every generic range and fixed decode of the primary bridge: the ports the
// report lists for it are the ports the model forwards for it, and an access
// to any listed port is forwarded.
void ExpectWindowsAreTheModels(const sim::Scenario& s,
                               const std::string& platform = cli::DefaultPlatform()) {
  const cli::RunOutcome run = cli::RunScenario(s, cli::Mode::Host, "", platform);
  const sim::RunResult& r = run.result;
  const ojson report = cli::ReportJson(r, {}, false);
  const auto& on = r.before.targetsEnabled;
  for (unsigned t = 0; t < lpc::kTargets; ++t) {
    for (unsigned slot = 0; slot < (t == 0 ? lpc::kTarget0Slots : 1); ++slot) {
      const lpc::GenericRange::Value reg =
          t == 0 ? r.after.lpc.genericRanges0[slot] : r.after.lpc.genericRangesTarget[t];
      Ports forwarded;
      for (uint32_t port = 0; port < 0x10000 && on[t]; ++port)
        forwarded[port] = sim::GenericRangeCovers(static_cast<uint16_t>(port), reg);
      const std::string name =
          "target " + std::to_string(t) + (t == 0 ? " slot " + std::to_string(slot) : "");
      EXPECT_EQ(FirstDifference(ListedPorts(report, "generic", name, t), forwarded), "")
          << name << " " << cli::Hex(reg.Raw(), 8);
    }
    for (const cli::EnableBit& bit : cli::EnableBits()) {
      Ports forwarded;
      const bool set = on[t] && (r.after.lpc.ioEnables[t].Raw() & bit.mask);
      for (uint32_t port = 0; port < 0x10000 && set; ++port) {
        forwarded[port] =
            sim::FixedDecodeCovers(static_cast<uint16_t>(port), lpc::IoEnables::FromRaw(bit.mask),
                                   r.after.lpc.ioDecodeRanges);
      }
      EXPECT_EQ(FirstDifference(ListedPorts(report, "fixed", bit.name, t), forwarded), "")
          << bit.name << " target " << t;
    }
  }
  // The effective decode: each port's target is where the model sends it,
  // and a port two windows claim is flagged.
  std::vector<int> target(0x10000, -1);
  std::vector<size_t> claims(0x10000, 0);
  Ports overlap;
  for (const ojson& run : report["effectiveDecode"]) {
    if (run["bridge"] != "primary") continue;
    for (uint32_t port = HexOf(run["ports"]["first"]); port <= HexOf(run["ports"]["last"]);
         ++port) {
      target[port] = run["target"].is_null() ? -1 : run["target"].get<int>();
      claims[port] = run["windows"].size();
      overlap[port] = run["overlap"].get<bool>();
    }
  }
  std::vector<size_t> listed(0x10000, 0);
  for (const ojson& w : report["windows"]) {
    if (w["bridge"] != "primary") continue;
    for (uint32_t port = HexOf(w["ports"]["first"]); port <= HexOf(w["ports"]["last"]); ++port)
      ++listed[port];
  }
  for (uint32_t port = 0; port < 0x10000; ++port) {
    ASSERT_EQ(target[port], sim::ForwardingTarget(static_cast<uint16_t>(port), r.after.lpc, on))
        << cli::Hex(port, 4);
    ASSERT_EQ(claims[port], listed[port]) << cli::Hex(port, 4);
    ASSERT_EQ(overlap[port], listed[port] > 1) << cli::Hex(port, 4);
  }
  sim::BoardModel board(AfterBoot(s, r));
  for (const ojson& w : report["windows"]) {
    if (w["bridge"] != "primary") continue;
    for (uint32_t port = HexOf(w["ports"]["first"]); port <= HexOf(w["ports"]["last"]); ++port) {
      board.PortIn(static_cast<uint16_t>(port));
      ASSERT_NE(board.AccessTrace().Entries().back().region, sim::Region::NotForwarded)
          << cli::Hex(port, 4) << " of " << w.dump();
    }
  }
}

// A board whose target 0 has the generic ranges `target0` and whose target
// 1, enabled when it has one, the range `target1`.
sim::Scenario WithRanges(const std::array<uint32_t, 4>& target0, uint32_t target1) {
  sim::Scenario s;
  s.board.genericRanges0 = target0;
  s.board.genericRangesTarget[1] = target1;
  s.board.espiTargetEnabled[1] = target1 != 0;
  return s;
}

TEST(Windows, ReportedPortsAreTheBridgesOnBoardsThatSetThemApart) {
  const struct {
    const char* what;
    std::array<uint32_t, 4> target0;
    uint32_t target1;
  } kBoards[] = {
      {"aligned", {0x000C0301, 0, 0, 0}, 0},
      {"base not aligned to the size", {0x001C0055, 0, 0, 0}, 0},
      {"size not a power of two (mask 2)", {0x00080301, 0, 0, 0}, 0},
      {"mask not a run of low ones", {0x00140E01, 0, 0, 0}, 0},
      {"across 0xFFFF", {0x003CFFF1, 0, 0, 0}, 0},
      {"two windows overlapping", {0x000C0061, 0x003C02E1, 0, 0}, 0x00040069},
  };
  for (const auto& b : kBoards) {
    SCOPED_TRACE(b.what);
    sim::Scenario s = WithRanges(b.target0, b.target1);
    s.board.ioEnables[0] = 0x3C0F;  // every fixed decode of target 0 but the game ports
    ExpectWindowsAreTheModels(s);
  }
}

TEST(Windows, ExampleBoardsListWhatTheBridgeForwards) {
  for (const auto& e : std::filesystem::directory_iterator(BIOP_BOARDS_DIR)) {
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().string());
    std::string platform;
    const sim::Scenario s = cli::LoadBoardFile(e.path().string(), &platform);
    ExpectWindowsAreTheModels(s, platform);
  }
}

// A tracking HOB as an earlier module left it: records of {start, end}.
sim::InitialHob TrackingHob(std::vector<std::pair<uint16_t, uint16_t>> spans) {
  RANGE_TABLE table{};
  for (size_t i = 0; i < spans.size(); ++i) {
    RANGE_RECORD& r = table.Records[i];
    r.Start = spans[i].first;
    r.End = spans[i].second;
    r.BlockStart = r.Start & 0xFF00;
    r.BlockEnd = r.Start | 0xFF;
    r.Length = static_cast<UINT16>(r.End - r.Start + 1);
    r.InUse = 1;
  }
  sim::InitialHob hob;
  hob.name = sim::kRangeTrackingHobGuid;
  hob.body.resize(sizeof table);
  std::memcpy(hob.body.data(), &table, sizeof table);
  return hob;
}

// Each span the board asked for and what became of it: the outcome, and a
// reason or the window's excess in words.
TEST(Windows, EachRequestHasItsOutcome) {
  const struct {
    const char* what;
    std::array<uint32_t, 4> target0;
    uint32_t target1;
    std::vector<std::pair<uint16_t, uint16_t>> earlier;  // records already in the HOB
    size_t record;
    const char* outcome;
    const char* why;  // a part of the reason
  } kCases[] = {
      {"claimed by target 1",
       {},
       0x000C0061,
       {},
       0,
       "claimed by another target",
       "claimed by target 1's window: 0x0068..0x006F not forwarded to target 0"},
      {"slots full",
       {0x00040A01, 0x00040B01, 0x00040C01, 0x00040D01},
       0,
       {},
       0,
       "no free slot",
       "all 4 generic ranges of target 0 are in use"},
      {"refused base", {}, 0, {{0x401, 0x404}}, 0, "refused base", "0x0401 is not a multiple of 4"},
      {"rounded up",
       {},
       0,
       {},
       2,
       "opened by this boot",
       "window 0x0300..0x031F is 14 ports larger than the request: size rounded up from 18 to 32"},
      {"base aligned down, open before",
       {0x00040405, 0, 0, 0},
       0,
       {{0x404, 0x407}},
       0,
       "open before",
       "base aligned down from 0x0404 to 0x0400"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::Scenario s = WithRanges(c.target0, c.target1);
    if (!c.earlier.empty()) s.pei.initialHobs.push_back(TrackingHob(c.earlier));
    const cli::RunOutcome run = cli::RunScenario(s, cli::Mode::Host, "");
    const ojson report = cli::ReportJson(run.result, {}, false);
    const ojson* row = nullptr;
    for (const ojson& q : report["requests"])
      if (q["record"] == c.record) row = &q;
    ASSERT_NE(row, nullptr) << report["requests"].dump();
    EXPECT_EQ((*row)["outcome"], c.outcome) << row->dump();
    EXPECT_NE((*row)["why"].get<std::string>().find(c.why), std::string::npos) << row->dump();
    // An open request names its window; one that is not open names none.
    const bool open =
        std::string(c.outcome) == "opened by this boot" || std::string(c.outcome) == "open before";
    EXPECT_EQ((*row)["windows"].empty(), !open) << row->dump();
  }
}

// A device the boot set up and the bridge does not forward is a warning in
// the verdict, the devices and the text; one it forwards is not.
TEST(Windows, AnUnforwardedDeviceIsAWarning) {
  const struct {
    const char* what;
    uint16_t enables0;
    bool warned;
  } kCases[] = {{"serial A's decode off (the default board)", 0x0000, true},
                {"serial A's decode on", 0x0001, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::Scenario s;
    s.board.ioEnables[0] = c.enables0;
    const cli::RunOutcome run = cli::RunScenario(s, cli::Mode::Host, "");
    const ojson report = cli::ReportJson(run.result, {}, false);
    const std::string warning = "serial port (ldn 1) 0x03F8..0x03FF not forwarded";
    const ojson* serial = nullptr;
    for (const ojson& d : report["devices"])
      if (d["device"] == "serial port (ldn 1)") serial = &d;
    ASSERT_NE(serial, nullptr) << report["devices"].dump();
    EXPECT_EQ((*serial)["reachable"], !c.warned);
    const std::string verdict = report["verdict"]["text"];
    EXPECT_EQ(verdict.find("warning: " + warning) != std::string::npos, c.warned) << verdict;
    EXPECT_EQ(report["verdict"]["warnings"].size(), c.warned ? 1u : 0u);
    const std::string text = cli::ReportText(run.result, {}, false);
    EXPECT_EQ(text.find("** warning: " + warning) != std::string::npos, c.warned);
  }
}

// A port the bridge sends nowhere and one it sends to a target where nothing
// answers are flagged apart, in the JSON and in the text.
TEST(Windows, FlagKindsAreNamedApart) {
  const struct {
    const char* what;
    bool createHobFails;
    uint32_t target1;
    const char* flag;
  } kCases[] = {
      {"no window: the board controller's ports", true, 0, "not forwarded"},
      {"target 1 holds the Super I/O's ports", false, 0x000C0061, "forwarded, nothing answered"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::Scenario s;
    s.pei.createHobFails = c.createHobFails;
    s.board.genericRangesTarget[1] = c.target1;
    s.board.espiTargetEnabled[1] = c.target1 != 0;
    const cli::RunOutcome run = cli::RunScenario(s, cli::Mode::Host, "");
    const ojson report = cli::ReportJson(run.result, {}, false);
    ASSERT_FALSE(report["flagged"].empty());
    for (const ojson& f : report["flagged"]) EXPECT_EQ(f["flag"], c.flag) << f.dump();
    EXPECT_NE(cli::ReportText(run.result, {}, false).find(std::string("** ") + c.flag),
              std::string::npos);
  }
}

// Registers a chipset lacks read "absent", never as values or as decodes.
TEST(Windows, AbsentRegistersReadAbsent) {
  std::string platform;
  const sim::Scenario s =
      cli::LoadBoardFile(std::string(BIOP_BOARDS_DIR) + "/qemu-q35.json", &platform);
  const cli::RunOutcome run = cli::RunScenario(s, cli::Mode::Host, "", platform);
  const ojson report = cli::ReportJson(run.result, {}, false);
  EXPECT_EQ(report["lpc"]["ioEnables"][2], "absent");
  EXPECT_EQ(report["lpc"]["ioEnables"][3], "absent");
  EXPECT_EQ(report["lpc"]["genericRanges"][5]["value"], "absent");
  EXPECT_EQ(report["lpc"]["genericRanges"][6]["ports"], ojson::array());
  const std::string text = cli::ReportText(run.result, {}, false);
  EXPECT_NE(text.find("serial A 0x3F8 on (target 0);"), std::string::npos) << text;
  EXPECT_NE(text.find("  2       0     0x204   absent      -\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ioEnables target 3  absent  -\n"), std::string::npos) << text;
}

}  // namespace
