// The fault plan as the models apply it (what a planted read, write or
// service failure changes, once and from then on, and the bound of a stuck
// register), the campaign's rules on planted breaches, and the campaign's
// sample: every point of the default board, every kind, in both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Campaign.h"
#include "board/BoardIo.h"
#include "chipset/internal/SidebandMessage.h"
#include "cli/BoardFile.h"
#include "sim/HostRun.h"
#include "sim/PeiInterface.h"

namespace {

using sim::FaultKind;
using sim::FaultPlan;
using sim::FaultSpan;
using sim::FaultWhere;
using sim::RunResult;
using sim::TraceEntry;

constexpr uint32_t kGenericRange0 = 0xC00F8084;
constexpr uint32_t kLpcDeviceId = 0xC00F8002;  // read, never written

// Every access of a trace in order, a collapsed entry counted in full.
std::vector<TraceEntry> Accesses(const RunResult& r) {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : r.trace)
    for (uint64_t k = 0; k < e.count; ++k) out.push_back(e);
  return out;
}

size_t FirstAt(const std::vector<TraceEntry>& accesses, uint32_t address, sim::Op op) {
  for (size_t i = 0; i < accesses.size(); ++i)
    if (accesses[i].address == address && accesses[i].op == op) return i;
  ADD_FAILURE() << "no access at " << address;
  return 0;
}

RunResult Boot(const FaultPlan& plan) {
  sim::Scenario s;
  s.fault = plan;
  return sim::RunHost(s, &_ModuleEntryPoint);
}

FaultPlan AccessPlan(uint64_t at, FaultKind kind, FaultSpan span) {
  FaultPlan p;
  p.where = FaultWhere::Access;
  p.access = at;
  p.kind = kind;
  p.span = span;
  return p;
}

FaultPlan ServicePlan(uint32_t member, uint32_t call, EFI_STATUS status, FaultSpan span) {
  FaultPlan p;
  p.where = FaultWhere::Service;
  p.member = member;
  p.call = call;
  p.kind = FaultKind::Fails;
  p.status = status;
  p.span = span;
  return p;
}

struct PlanCase {
  const char* name;
  // The plan, from the fault-free boot's accesses.
  std::function<FaultPlan(const std::vector<TraceEntry>&)> plan;
  std::function<void(const RunResult& clean, const RunResult& faulted)> check;
};

// The reads at `address` from access `from` on, as the module saw them.
std::vector<uint32_t> ReadsFrom(const RunResult& r, size_t from, uint32_t address) {
  std::vector<uint32_t> out;
  const std::vector<TraceEntry> a = Accesses(r);
  for (size_t i = from; i < a.size(); ++i)
    if (a[i].address == address && a[i].op == sim::Op::Read) out.push_back(a[i].value);
  return out;
}

const PlanCase kPlanCases[] = {
    {"ReadAllOnesOnce",
     [](const auto& a) {
       return AccessPlan(FirstAt(a, kLpcDeviceId, sim::Op::Read), FaultKind::AllOnes,
                         FaultSpan::Once);
     },
     [](const RunResult& clean, const RunResult& r) {
       const std::vector<uint32_t> want = ReadsFrom(clean, 0, kLpcDeviceId);
       std::vector<uint32_t> got = ReadsFrom(r, 0, kLpcDeviceId);
       ASSERT_GE(got.size(), 2u);
       EXPECT_EQ(got[0], 0xFFFFu) << "all ones of the access's width";
       EXPECT_EQ(got[1], want[1]) << "a transient fault outlived its access";
       EXPECT_EQ(r.fault.injected, 1u);
     }},
    {"ReadZeroFromThenOn",
     [](const auto& a) {
       return AccessPlan(FirstAt(a, kLpcDeviceId, sim::Op::Read), FaultKind::Zero,
                         FaultSpan::FromThenOn);
     },
     [](const RunResult&, const RunResult& r) {
       const std::vector<uint32_t> got = ReadsFrom(r, 0, kLpcDeviceId);
       ASSERT_GE(got.size(), 2u);
       EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint32_t v) { return v == 0; }));
       EXPECT_EQ(r.fault.injected, got.size());
       EXPECT_FALSE(r.fault.boundHit);
     }},
    {"ReadBitFlipOnce",
     [](const auto& a) {
       return AccessPlan(FirstAt(a, kLpcDeviceId, sim::Op::Read), FaultKind::BitFlip,
                         FaultSpan::Once);
     },
     [](const RunResult& clean, const RunResult& r) {
       EXPECT_EQ(ReadsFrom(r, 0, kLpcDeviceId)[0], ReadsFrom(clean, 0, kLpcDeviceId)[0] ^ 1);
     }},
    {"WriteLostOnce",
     [](const auto& a) {
       return AccessPlan(FirstAt(a, kGenericRange0, sim::Op::Write), FaultKind::Lost,
                         FaultSpan::Once);
     },
     [](const RunResult& clean, const RunResult& r) {
       // The trace shows the write as made; the register keeps its old value.
       const std::vector<TraceEntry> a = Accesses(clean), b = Accesses(r);
       const size_t at = FirstAt(a, kGenericRange0, sim::Op::Write);
       ASSERT_GT(b.size(), at);
       EXPECT_EQ(b[at], a[at]);
       const std::vector<uint32_t> after = ReadsFrom(r, at, kGenericRange0);
       ASSERT_FALSE(after.empty());
       EXPECT_EQ(after[0], r.before.lpc.genericRanges0[0].Raw());
       EXPECT_NE(ReadsFrom(clean, at, kGenericRange0)[0], after[0]);
     }},
    {"CreateHobFailsOnce",
     [](const auto&) {
       return ServicePlan(sim::ServicePosition("CreateHob"), 0, EFI_OUT_OF_RESOURCES,
                          FaultSpan::Once);
     },
     [](const RunResult&, const RunResult& r) {
       EXPECT_EQ(r.entryStatus, EFI_UNSUPPORTED);
       EXPECT_FALSE(r.trackingTable.has_value()) << "a HOB was created";
     }},
    {"GetVariableFailsFromThenOn",
     [](const auto&) {
       return ServicePlan(sim::kGetVariableMember, 0, EFI_DEVICE_ERROR, FaultSpan::FromThenOn);
     },
     [](const RunResult&, const RunResult& r) {
       std::vector<EFI_STATUS> got;
       for (const sim::ServiceCall& c : r.calls)
         if (c.service == "GetVariable") got.push_back(c.status);
       EXPECT_EQ(got, (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR, EFI_DEVICE_ERROR}));
       EXPECT_EQ(r.callbackStatus, EFI_DEVICE_ERROR);
       EXPECT_EQ(r.fault.injected, 2u);
     }},
};

class FaultPlanApplied : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FaultPlanApplied, ChangesWhatItNames) {
  const RunResult clean = sim::RunHost(sim::Scenario{}, &_ModuleEntryPoint);
  const RunResult faulted = Boot(GetParam().plan(Accesses(clean)));
  GetParam().check(clean, faulted);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultPlanApplied, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy flag stuck from the first status read: the message wait reads it
// stuckReads times, then the register lets go and the message is sent.
TEST(FaultPlan, StuckBusyLetsGoAtItsBound) {
  sim::Scenario s;
  s.board.espiTargetEnabled = {true, false, false, false};
  sim::HostPei host(s);
  const uint32_t status = 0xC00F90D8;  // P2SB message status, bit 0 busy
  FaultPlan plan = AccessPlan(1, FaultKind::BitFlip, FaultSpan::FromThenOn);  // after the id read
  plan.stuckReads = 100;
  host.Board().PlanFaults(plan);
  UINT32 data = 0;
  UINT8 response = 0;
  const EFI_STATUS result = SbiExecute(0x6D, 6, 0xF9000, 0xC210, 0, 0xF, 0, &data, &response);
  EXPECT_EQ(result, EFI_SUCCESS);
  EXPECT_TRUE(host.Board().Faults().boundHit);
  EXPECT_EQ(host.Board().Faults().injected, plan.stuckReads);
  // The wait before the message: the stuck reads, busy set, then the one
  // that saw it clear; nothing written in between.
  std::vector<uint32_t> wait;
  for (const TraceEntry& e : host.Board().AccessTrace().Entries()) {
    if (e.op == sim::Op::Write) break;
    if (e.address == status)
      for (uint64_t k = 0; k < e.count; ++k) wait.push_back(e.value & 1);
  }
  std::vector<uint32_t> want(plan.stuckReads, 1);
  want.push_back(0);
  EXPECT_EQ(wait, want);
}

// The campaign's rules, each shown to fire on a boot that breaks it.
struct RuleCase {
  const char* name;
  std::function<void(RunResult&)> breach;
  const char* finding;
};

const RuleCase kRuleCases[] = {
    {"WriteOutsideTheFaultFreeRegisters",
     [](RunResult& r) {
       r.trace.push_back({sim::Space::Mem, sim::Op::Write, 4, 0xC00F8100, 1, 1,
                          sim::Region::PciConfig, "00:1F.0"});
     },
     "writes a register no fault-free boot writes"},
    {"HobListMalformed", [](RunResult& r) { r.hobListProblem = "a HOB of length 3"; }, "HOB list"},
    {"CallbackNotThePchSetupStatus", [](RunResult& r) { r.callbackStatus = EFI_NOT_FOUND; },
     "\"PchSetup\" read's status"},
    {"EntryFailsAfterTheSuperIo", [](RunResult& r) { r.entryStatus = EFI_UNSUPPORTED; },
     "after the Super I/O"},
    {"P2sbMessageAfterAbsentId",
     [](RunResult& r) {
       r.trace.push_back({sim::Space::Mem, sim::Op::Read, 2, 0xC00F9000, 0xFFFF, 1,
                          sim::Region::PciConfig, "00:1F.1"});
       r.trace.push_back({sim::Space::Mem, sim::Op::Write, 4, 0xC00F90D0, 0, 1,
                          sim::Region::PciConfig, "00:1F.1"});
     },
     "vendor id read 0xFFFF"},
};

class CampaignRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CampaignRule, FiresOnItsBreach) {
  const RunResult clean = sim::RunHost(sim::Scenario{}, &_ModuleEntryPoint);
  faults::WriteSet allowed = faults::WritesOf(clean);
  allowed.insert({sim::Space::Mem, 0xC00F90D0});
  ASSERT_TRUE(faults::Findings(FaultPlan{}, clean, clean, allowed).empty());
  RunResult broken = clean;
  GetParam().breach(broken);
  const std::vector<std::string> found = faults::Findings(FaultPlan{}, clean, broken, allowed);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find(GetParam().finding), std::string::npos) << found[0];
}

INSTANTIATE_TEST_SUITE_P(Rules, CampaignRule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every point of the default platform's board, every kind, in both builds:
// no unexplained finding, no disagreement, no run past a bound.
TEST(FaultCampaign, DefaultBoardSample) {
  faults::Campaign campaign;
  const std::vector<faults::CampaignBoard> all = faults::CampaignBoards(BIOP_BOARDS_DIR);
  std::vector<faults::CampaignBoard> sample;
  for (const faults::CampaignBoard& b : all)
    if (b.name == "platform " + cli::DefaultPlatform()) sample.push_back(b);
  ASSERT_EQ(sample.size(), 1u);
  const std::vector<faults::BoardRun> runs = faults::RunCampaign(campaign, all, sample);
  const faults::Totals t = faults::TotalsOf(runs);
  EXPECT_GT(t.points, 80u);
  EXPECT_EQ(t.unexplained, 0u) << faults::TextReport(runs);
  EXPECT_EQ(t.disagreements, 0u);
  EXPECT_EQ(t.unbounded, 0u);
  // Every kind was planted: reads, writes and each service's failures.
  std::set<std::string> kinds;
  for (const faults::Boot& b : runs[0].boots) kinds.insert(b.kind);
  for (const char* k : {"ones", "zero", "flip", "lost", "ones*", "lost*", "OUT_OF_RESOURCES",
                        "NOT_FOUND*", "DEVICE_ERROR", "NOT_AVAILABLE_YET"})
    EXPECT_TRUE(kinds.count(k)) << k;
}

}  // namespace
