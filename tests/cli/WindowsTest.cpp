// The report's decode windows against the bridge model's forwarding, port by
// port over the whole port space, on boards whose registers put the two
// apart if the report used a rule of its own.
#include <gtest/gtest.h>

#include <bitset>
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
  c.ioDecodeRanges = r.lpc.ioDecodeRanges.Raw();
  for (unsigned t = 0; t < lpc::kTargets; ++t) {
    c.ioEnables[t] = r.lpc.ioEnables[t].Raw();
    c.genericRanges0[t] = r.lpc.genericRanges0[t].Raw();
    c.genericRangesTarget[t] = r.lpc.genericRangesTarget[t].Raw();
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
          t == 0 ? r.lpc.genericRanges0[slot] : r.lpc.genericRangesTarget[t];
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
      const bool set = on[t] && (r.lpc.ioEnables[t].Raw() & bit.mask);
      for (uint32_t port = 0; port < 0x10000 && set; ++port) {
        forwarded[port] = sim::FixedDecodeCovers(
            static_cast<uint16_t>(port), lpc::IoEnables::FromRaw(bit.mask), r.lpc.ioDecodeRanges);
      }
      EXPECT_EQ(FirstDifference(ListedPorts(report, "fixed", bit.name, t), forwarded), "")
          << bit.name << " target " << t;
    }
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
    sim::Scenario s;
    s.board.genericRanges0 = b.target0;
    s.board.genericRangesTarget[1] = b.target1;
    s.board.espiTargetEnabled[1] = b.target1 != 0;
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

}  // namespace
