// One table of boot scenarios, each run by two executors: a platform's host
// build of the module (sim::RunHost with its _ModuleEntryPoint) and that
// platform's IA-32 TE image under the emulator (emu::RunEmu), both on the
// platform's default board with the scenario's edit. The entry status, the
// callback, the final device state, the tracking HOB, the PEI calls and the
// ordered access trace must be identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DiffSupport.h"
#include "ModuleLayouts.h"
#include "board/BoardIo.h"
#include "cli/BoardFile.h"

namespace {

using sim::Scenario;

std::u16string Wide(const char* s) {
  std::u16string w;
  for (; *s != 0; ++s) w += static_cast<char16_t>(*s);
  return w;
}

void DropVariable(Scenario& s, const char* name) {
  auto& v = s.pei.variables;
  const auto it = std::find_if(v.begin(), v.end(),
                               [&](const sim::Variable& x) { return x.name == Wide(name); });
  ASSERT_NE(it, v.end()) << name;
  v.erase(it);
}

void ShortenVariable(Scenario& s, const char* name, size_t size) {
  for (sim::Variable& x : s.pei.variables) {
    if (x.name == Wide(name)) {
      ASSERT_GT(x.data.size(), size) << name;
      x.data.resize(size);
      return;
    }
  }
  FAIL() << "no variable " << name;
}

void SetVariableByte(Scenario& s, const char* name, size_t offset, uint8_t value) {
  for (sim::Variable& x : s.pei.variables) {
    if (x.name == Wide(name)) {
      ASSERT_GT(x.data.size(), offset) << name;
      x.data[offset] = value;
      return;
    }
  }
  FAIL() << "no variable " << name;
}

// A tracking HOB left by an earlier request: 0x2E0..0x2EF open in its
// 32-port block, which the board's first request widens.
void EarlierTrackingHob(Scenario& s) {
  RANGE_TABLE table = {};
  table.Records[0] = {0, 0x2E0, 0x2EF, 0x2E0, 0x2FF, 0x10, 1, 0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&table);
  s.pei.initialHobs.push_back(
      {0x0004, sim::kRangeTrackingHobGuid, std::vector<uint8_t>(bytes, bytes + sizeof table)});
}

void PortBlocksMode3(Scenario& s) {
  for (size_t block : {0xCF1, 0xCF8}) {
    SetVariableByte(s, "Setup", block, 1);
    SetVariableByte(s, "Setup", block + 1, 3);
  }
}

void OtherGuidHobsFirst(Scenario& s) {
  s.pei.initialHobs.push_back({0x0004, sim::kSetupVariableGuid, std::vector<uint8_t>(8)});
  s.pei.initialHobs.push_back({0x0004, sim::kRangeTrackingHobGuid, std::vector<uint8_t>(8, 0xA5)});
}

struct ScenarioCase {
  const char* name;
  std::function<void(Scenario&)> edit;
  const char* platform = "default";
};

const ScenarioCase kScenarios[] = {
    {"DefaultBoard", [](Scenario&) {}},
    {"VariablePpiBeforeEntry",
     [](Scenario& s) { s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry; }},
    {"CreateHobFails", [](Scenario& s) { s.pei.createHobFails = true; }},
    {"SecondBridgeKind4",
     [](Scenario& s) {
       s.board.lpcDeviceId = 0xAE00;
       s.board.socKind = 4;
     }},
    {"SecondBridgeKind0",
     [](Scenario& s) {
       s.board.lpcDeviceId = 0xAE00;
       s.board.socKind = 0;
     }},
    // A device id of no known PCH variant, and the kind without eSPI targets.
    {"LpcOfNoKnownVariant", [](Scenario& s) { s.board.lpcDeviceId = 0x1234; }},
    {"SocKindWithoutEspiTargets", [](Scenario& s) { s.board.socKind = 5; }},
    {"EspiTargetsEnabled",
     [](Scenario& s) {
       s.board.espiTargetEnabled = {true, true, true, true};
     }},
    {"SetupMissing", [](Scenario& s) { DropVariable(s, "Setup"); }},
    {"PchSetupMissing", [](Scenario& s) { DropVariable(s, "PchSetup"); }},
    // Shorter than the buffers, ending before the option bytes the callback uses.
    {"SetupShort", [](Scenario& s) { ShortenVariable(s, "Setup", 0xC00); }},
    {"PchSetupShort", [](Scenario& s) { ShortenVariable(s, "PchSetup", 4); }},
    {"GenericSlotsAllFull",
     [](Scenario& s) {
       s.board.genericRanges0 = {0x000C0A01, 0x000C0B01, 0x000C0C01, 0x000C0D01};
     }},
    // eSPI target 1 already decodes 0x2E0..0x2FF.
    {"RangeClaimedByOtherTarget",
     [](Scenario& s) {
       s.board.espiTargetEnabled[1] = true;
       s.board.genericRangesTarget[1] = 0x001C02E1;
     }},
    // Both port blocks on in mode 3, which writes one data port only.
    {"PortBlocksMode3", PortBlocksMode3},
    {"BoardControlOptionNotBinary", [](Scenario& s) { SetVariableByte(s, "Setup", 0xC6F, 2); }},
    // The HOB list holds another GUID HOB and a tracking HOB too short to
    // hold a table before the module looks for its own.
    {"OtherGuidHobsFirst", OtherGuidHobsFirst},
    {"TrackingHobFromAnEarlierRequest", EarlierTrackingHob},
    {"GetHobListFails", [](Scenario& s) { s.pei.getHobListFails = true; }},
    {"NotifyPpiFails", [](Scenario& s) { s.pei.notifyPpiFails = true; }},
    // q35: one LPC bridge with target 0 alone and no MCHBAR.
    {"Q35DefaultBoard", [](Scenario&) {}, "q35"},
    {"Q35VariablePpiBeforeEntry",
     [](Scenario& s) { s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry; }, "q35"},
    {"Q35CreateHobFails", [](Scenario& s) { s.pei.createHobFails = true; }, "q35"},
    {"Q35SetupMissing", [](Scenario& s) { DropVariable(s, "Setup"); }, "q35"},
    {"Q35GenericSlotsAllFull",
     [](Scenario& s) {
       s.board.genericRanges0 = {0x000C0A01, 0x000C0B01, 0x000C0C01, 0x000C0D01};
     },
     "q35"},
    {"Q35TrackingHobFromAnEarlierRequest", EarlierTrackingHob, "q35"},
    {"Q35PortBlocksMode3", PortBlocksMode3, "q35"},
    {"Q35OtherGuidHobsFirst", OtherGuidHobsFirst, "q35"},
    {"Q35SecondBridge",
     [](Scenario& s) {
       s.board.lpcDeviceId = 0xAE00;
       s.board.socKind = 4;
     },
     "q35"},
};

void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

// The two variable buffers, plus room for the frames around them.
constexpr uint32_t kStackGoal = 9531 + 512;

class Differential : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(Differential, HostBuildAndImageAgree) {
  const std::string platform = GetParam().platform;
  const Scenario platformBoard = cli::PlatformBoard(platform);
  Scenario scenario = platformBoard;
  GetParam().edit(scenario);
  ASSERT_FALSE(HasFatalFailure());

  const sim::RunResult host = difftest::RunHostBuild(scenario, platform);
  sim::RunResult emulated;
  try {
    emulated = difftest::RunEmulated(scenario, platform);
  } catch (const emu::EmuError& e) {
    FAIL() << "emulated run failed: " << e.what();
  }
  EXPECT_EQ(sim::BootDifferences(host, emulated), "");

  // The scenario must change something observable, or it tests nothing new.
  if (std::string(GetParam().name).find("DefaultBoard") == std::string::npos) {
    EXPECT_NE(sim::BootDifferences(difftest::RunHostBuild(platformBoard, platform), host), "")
        << "the scenario behaves exactly like the platform's default board";
  }

  ASSERT_TRUE(emulated.instructions.has_value());
  ASSERT_TRUE(emulated.stackBytes.has_value());
  EXPECT_GT(*emulated.instructions, 0u);
  EXPECT_LE(*emulated.stackBytes, kStackGoal);
  const emu::AccessCounts counts = emu::CountAccesses(emulated.trace);
  RecordProperty("instructions", std::to_string(*emulated.instructions));
  RecordProperty("stackBytes", std::to_string(*emulated.stackBytes));
  std::printf("[ %s ] instructions %llu, stack %u bytes, %s", GetParam().name,
              static_cast<unsigned long long>(*emulated.instructions), *emulated.stackBytes,
              emu::FormatAccessCounts(counts).c_str());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Differential, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
