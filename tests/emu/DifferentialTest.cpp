// One table of boot scenarios, each run by two executors: a platform's host
// build of the module (sim::RunHost with its _ModuleEntryPoint) and that
// platform's IA-32 TE image under the emulator (emu::RunEmu), both on the
// platform's default board with the scenario's edit. The entry status, the
// callback, the final device state, the tracking HOB, the PEI calls and the
// ordered access trace must be identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "DiffSupport.h"
#include "ModuleLayouts.h"
#include "PeiInterface.h"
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

// A tracking HOB of an earlier request holding `records` (the rest free).
// Changed records are programmed as they stand when the module next merges:
// the HOB list is the earlier modules' word, lengths and targets included.
std::function<void(Scenario&)> TrackingHob(std::vector<RANGE_RECORD> records) {
  return [records](Scenario& s) {
    RANGE_TABLE table = {};
    for (size_t i = 0; i < records.size(); ++i) table.Records[i] = records[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&table);
    s.pei.initialHobs.push_back(
        {0x0004, sim::kRangeTrackingHobGuid, std::vector<uint8_t>(bytes, bytes + sizeof table)});
  };
}

// An in-use record of the span [start, end], left changed or not.
RANGE_RECORD Record(uint16_t start, uint16_t end, bool changed = false, uint16_t length = 0) {
  return {0,
          start,
          end,
          static_cast<uint16_t>(start & 0xFF00),
          static_cast<uint16_t>(start | 0xFF),
          length != 0 ? length : static_cast<uint16_t>(end - start + 1),
          1,
          static_cast<uint8_t>(changed ? 1 : 0)};
}

// The first call of a PEI service fails with `status`; with EFI_SUCCESS it
// returns success having handed back nothing.
std::function<void(Scenario&)> FirstCallFails(uint32_t member, EFI_STATUS status) {
  return [member, status](Scenario& s) {
    s.fault.where = sim::FaultWhere::Service;
    s.fault.member = member;
    s.fault.call = 0;
    s.fault.kind = sim::FaultKind::Fails;
    s.fault.status = status;
  };
}

constexpr uint32_t kLocatePpi = sim::ServicePosition("LocatePpi");
constexpr uint32_t kCreateHob = sim::ServicePosition("CreateHob");

// Four records in use in blocks the board's rows do not touch: no record
// for them.
const auto kTrackingRecordsAllInUse = TrackingHob({Record(0x1000, 0x100F), Record(0x2000, 0x200F),
                                                   Record(0x4000, 0x400F), Record(0x5000, 0x500F)});
// The board's rows already tracked: nothing to widen, nothing programmed.
const auto kTrackingRecordsCoverTheRows =
    TrackingHob({Record(0x68, 0x6F), Record(0x2E0, 0x2FF), Record(0x300, 0x311)});
// In the row's block, one record apart from its span and one it meets from
// above: the second is widened down, and requested at its old start too.
const auto kTrackingRecordsInTheRowsBlock =
    TrackingHob({Record(0x200, 0x203), Record(0x2F0, 0x2FF)});
// Changed records of other modules, each refused or taken by SetGenericIoRangeFor:
// 256 ports on target 0, a length of 0 on target 2, a base off the 4-port grid,
// a low base outside the legal low ranges.
const auto kTrackingRecordsLeftChangedOnTarget0 =
    TrackingHob({Record(0xA00, 0xAFF, true, 0x0100), Record(0xB00, 0xB03, true, 0x0200),
                 Record(0xC01, 0xC04, true)});
const auto kTrackingRecordsLeftChangedLow = TrackingHob(
    {Record(0x30, 0x33, true), Record(0x80, 0x8F, true), Record(0xC00, 0xC03, true, 0x0104)});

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
    // The callback's LocatePpi fails, or succeeds handing back no PPI; the
    // tracking HOB's CreateHob succeeds handing back no HOB.
    {"LocatePpiFails", FirstCallFails(kLocatePpi, EFI_NOT_FOUND)},
    {"LocatePpiFindsNoPpi", FirstCallFails(kLocatePpi, EFI_SUCCESS)},
    {"CreateHobHandsBackNoHob", FirstCallFails(kCreateHob, EFI_SUCCESS)},
    {"TrackingRecordsAllInUse", kTrackingRecordsAllInUse},
    {"TrackingRecordsCoverTheRows", kTrackingRecordsCoverTheRows},
    {"TrackingRecordsInTheRowsBlock", kTrackingRecordsInTheRowsBlock},
    {"TrackingRecordsLeftChangedOnTarget0", kTrackingRecordsLeftChangedOnTarget0},
    {"TrackingRecordsLeftChangedLow", kTrackingRecordsLeftChangedLow},
    // A changed record on eSPI target 1, enabled, whose one slot is free or taken.
    {"TrackingRecordOnTarget1",
     [](Scenario& s) {
       s.board.espiTargetEnabled[1] = true;
       TrackingHob({Record(0xC00, 0xC03, true, 0x0104)})(s);
     }},
    // A changed record on target 5, past the last one: refused by the target test.
    {"TrackingRecordOnTarget5", TrackingHob({Record(0xC00, 0xC03, true, 0x0504)})},
    {"TrackingRecordOnTarget1SlotTaken",
     [](Scenario& s) {
       s.board.espiTargetEnabled[1] = true;
       s.board.genericRangesTarget[1] = 0x000C0D01;
       TrackingHob({Record(0xC00, 0xC03, true, 0x0104)})(s);
     }},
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
    {"Q35GetHobListFails", [](Scenario& s) { s.pei.getHobListFails = true; }, "q35"},
    {"Q35SetupShort", [](Scenario& s) { ShortenVariable(s, "Setup", 0xC00); }, "q35"},
    {"Q35PchSetupMissing", [](Scenario& s) { DropVariable(s, "PchSetup"); }, "q35"},
    {"Q35PchSetupShort", [](Scenario& s) { ShortenVariable(s, "PchSetup", 4); }, "q35"},
    {"Q35BoardControlOptionNotBinary", [](Scenario& s) { SetVariableByte(s, "Setup", 0xC6F, 2); },
     "q35"},
    {"Q35LocatePpiFails", FirstCallFails(kLocatePpi, EFI_NOT_FOUND), "q35"},
    {"Q35LocatePpiFindsNoPpi", FirstCallFails(kLocatePpi, EFI_SUCCESS), "q35"},
    {"Q35CreateHobHandsBackNoHob", FirstCallFails(kCreateHob, EFI_SUCCESS), "q35"},
    {"Q35TrackingRecordsAllInUse", kTrackingRecordsAllInUse, "q35"},
    {"Q35TrackingRecordsCoverTheRows", kTrackingRecordsCoverTheRows, "q35"},
    {"Q35TrackingRecordsInTheRowsBlock", kTrackingRecordsInTheRowsBlock, "q35"},
    {"Q35TrackingRecordsLeftChangedOnTarget0", kTrackingRecordsLeftChangedOnTarget0, "q35"},
    {"Q35TrackingRecordsLeftChangedLow", kTrackingRecordsLeftChangedLow, "q35"},
    {"Q35TrackingRecordOnTarget1", TrackingHob({Record(0xC00, 0xC03, true, 0x0104)}), "q35"},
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
