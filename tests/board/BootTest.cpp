// The whole module through _ModuleEntryPoint and the PEI core model on the
// default board: decode windows, tracking HOB, Super I/O, the callback, a
// second run, and the failure paths of the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "BoardTestSupport.h"
#include "decode/RangeTracking.h"
#include "support/BoardFixture.h"

using namespace boardtest;
using sim::MatchSequence;

namespace {

using testsupport::kLpc;
constexpr uint32_t kGenericRangeReg0 = hw::lpc::GenericRange::SlotOffset(0, 0);
constexpr uint32_t kGenericMirror0 = hw::mchbar::GenericMirror::Offset(0);

// The tracking table after the board's two requests on an empty table.
constexpr std::array<uint8_t, 56> kFirstBootTable = {
    0x00, 0x00, 0x68, 0x00, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x01, 0x00,  //
    0x00, 0x00, 0xE0, 0x02, 0xFF, 0x02, 0x00, 0x02, 0xFF, 0x02, 0x20, 0x00, 0x01, 0x00,  //
    0x00, 0x00, 0x00, 0x03, 0x11, 0x03, 0x00, 0x03, 0xFF, 0x03, 0x12, 0x00, 0x01, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

uint32_t MchbarOf(const sim::BoardConfig& config) {
  sim::BoardModel board(config);
  return board.MchbarBase();
}

std::vector<sim::TraceEntry> MemWrites(const std::vector<sim::TraceEntry>& trace) {
  std::vector<sim::TraceEntry> out;
  for (const auto& e : trace)
    if (e.space == sim::Space::Mem && e.op == sim::Op::Write) out.push_back(e);
  return out;
}

size_t FirstIndex(const std::vector<sim::TraceEntry>& trace, uint32_t first, uint32_t last) {
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].space == sim::Space::Io && trace[i].address >= first && trace[i].address <= last)
      return i;
  }
  return trace.size();
}

size_t LastIndex(const std::vector<sim::TraceEntry>& trace, uint32_t first, uint32_t last) {
  size_t found = trace.size();
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].space == sim::Space::Io && trace[i].address >= first && trace[i].address <= last)
      found = i;
  }
  return found;
}

size_t IndexOfMemWrite(const std::vector<sim::TraceEntry>& trace, uint32_t address) {
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].space == sim::Space::Mem && trace[i].op == sim::Op::Write &&
        trace[i].address == address)
      return i;
  }
  return trace.size();
}

void ExpectSuperIoBroughtUp(const sim::RunResult& r) {
  EXPECT_EQ(r.after.superIoChip23 & 0x01, 0x01);
  ASSERT_TRUE(r.after.superIoLdns.count(1));
  const auto& serial = r.after.superIoLdns.at(1).regs;
  EXPECT_EQ(serial.at(0x30), 0x01);
  EXPECT_EQ(serial.at(0x60), 0x03);
  EXPECT_EQ(serial.at(0x61), 0xF8);
  ASSERT_TRUE(r.after.superIoLdns.count(6));
  EXPECT_EQ(r.after.superIoLdns.at(6).regs.at(0x30), 0x00);
}

// What the callback leaves in the board controller for the default options,
// found by running it alone on a board with the window already open.
std::array<uint8_t, 256> CallbackAloneOnOpenBoard(const sim::Scenario& base) {
  sim::Scenario s = base;
  s.board.genericRanges0 = {kRangeBoardCtl, 0, 0, 0};
  sim::HostPei pei(s);
  pei.InstallVariablePpi();
  EXPECT_EQ(
      OnVariableServicesReady(const_cast<EFI_PEI_SERVICES**>(pei.Services()), nullptr, nullptr),
      EFI_SUCCESS);
  return pei.Collect().after.boardController;
}

EFI_STATUS EntryWithHandleA(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  return _ModuleEntryPoint(nullptr, services);
}
EFI_STATUS EntryWithHandleB(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  return _ModuleEntryPoint(reinterpret_cast<EFI_PEI_FILE_HANDLE>(uintptr_t{0x5A5A5A50}), services);
}

}  // namespace

TEST(Boot, FirstBootOpensFourRangesInOrderAndRecordsTheTable) {
  const sim::Scenario s;
  const sim::RunResult r = sim::RunHost(s, &_ModuleEntryPoint);
  EXPECT_EQ(r.entryStatus, EFI_SUCCESS);
  EXPECT_EQ(hw::RawValues(r.after.lpc.genericRanges0),
            (std::array<uint32_t, 4>{kRangeSuperIo, kRange2E0, kRange300, kRangeBoardCtl}));
  // Each range: mirror first, then the bridge, slot by slot; no other
  // chipset write (the fixed decodes are already as they should be).
  const uint32_t mchbar = MchbarOf(s.board);
  const uint32_t images[4] = {kRangeSuperIo, kRange2E0, kRange300, kRangeBoardCtl};
  std::vector<sim::Expect> expected;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    expected.push_back(
        {sim::Space::Mem, sim::Op::Write, 4, mchbar + kGenericMirror0 + 4 * slot, images[slot]});
    expected.push_back(
        {sim::Space::Mem, sim::Op::Write, 4, kLpc + kGenericRangeReg0 + 4 * slot, images[slot]});
  }
  EXPECT_EQ(MatchSequence(MemWrites(r.trace), expected), "");
  ASSERT_TRUE(r.trackingTable.has_value());
  EXPECT_EQ(*r.trackingTable, kFirstBootTable);
  ExpectSuperIoBroughtUp(r);
  EXPECT_EQ(Ports(r.trace, kSioIndex, kSioData).size(), 15u);
  EXPECT_EQ(CountFlagged(r.trace), 0u);
}

TEST(Boot, CallbackProgramsTheControllerWhetherThePpiComesBeforeOrAfterTheEntry) {
  const std::array<uint8_t, 256> expected = CallbackAloneOnOpenBoard(sim::Scenario{});
  ASSERT_NE(expected, sim::DefaultBoardConfig().boardController);  // the options do change it
  for (sim::VariablePpiWhen when :
       {sim::VariablePpiWhen::AfterEntry, sim::VariablePpiWhen::BeforeEntry}) {
    SCOPED_TRACE(when == sim::VariablePpiWhen::AfterEntry ? "after" : "before");
    sim::Scenario s;
    s.pei.variablePpi = when;
    const sim::RunResult r = sim::RunHost(s, &_ModuleEntryPoint);
    EXPECT_EQ(r.entryStatus, EFI_SUCCESS);
    EXPECT_TRUE(r.callbackRan);
    ASSERT_TRUE(r.callbackStatus.has_value());
    EXPECT_EQ(*r.callbackStatus, EFI_SUCCESS);
    EXPECT_EQ(r.after.boardController, expected);
    EXPECT_EQ(CountFlagged(r.trace), 0u);
    // The controller is reached only once its window is open.
    const size_t windowOpened = IndexOfMemWrite(r.trace, kLpc + kGenericRangeReg0 + 12);
    ASSERT_LT(windowOpened, r.trace.size());
    EXPECT_GT(FirstIndex(r.trace, kBoardCtlFirst, kBoardCtlLast), windowOpened);
    ExpectSuperIoBroughtUp(r);
  }
}

TEST(Boot, NotificationIsRegisteredAfterTheDecodesAndBeforeTheScript) {
  sim::Scenario s;
  s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
  const sim::RunResult r = sim::RunHost(s, &_ModuleEntryPoint);
  // Inside NotifyPpi the callback runs at once; the script follows it.
  EXPECT_LT(LastIndex(r.trace, kBoardCtlFirst, kBoardCtlLast),
            FirstIndex(r.trace, kSioIndex, kSioData));
  auto at = [r](const char* service) {
    for (size_t i = 0; i < r.calls.size(); ++i)
      if (r.calls[i].service == service) return i;
    return r.calls.size();
  };
  auto lastAt = [r](const char* service) {
    size_t found = r.calls.size();
    for (size_t i = 0; i < r.calls.size(); ++i)
      if (r.calls[i].service == service) found = i;
    return found;
  };
  ASSERT_LT(at("NotifyPpi"), r.calls.size());
  ASSERT_LT(lastAt("CreateHob"), r.calls.size());
  EXPECT_GT(at("NotifyPpi"), lastAt("CreateHob"));
  EXPECT_GT(at("NotifyPpi"), lastAt("GetHobList"));
}

TEST(Boot, FailingNotifyPpiStillOpensDecodesAndRunsTheScript) {
  sim::Scenario s;
  s.pei.notifyPpiFails = true;
  const sim::RunResult r = sim::RunHost(s, &_ModuleEntryPoint);
  EXPECT_EQ(r.entryStatus, EFI_SUCCESS);
  EXPECT_FALSE(r.callbackRan);
  EXPECT_EQ(r.after.lpc.genericRanges0[3].Raw(), kRangeBoardCtl);
  ExpectSuperIoBroughtUp(r);
  EXPECT_TRUE(Ports(r.trace, kBoardCtlFirst, kBoardCtlLast).empty());
}

TEST(Boot, CreateHobFailingEndsTheEntryBeforeAnyWindowOrScript) {
  for (sim::VariablePpiWhen when :
       {sim::VariablePpiWhen::AfterEntry, sim::VariablePpiWhen::BeforeEntry}) {
    SCOPED_TRACE(when == sim::VariablePpiWhen::AfterEntry ? "after" : "before");
    sim::Scenario s;
    s.pei.createHobFails = true;
    s.pei.variablePpi = when;
    const sim::RunResult r = sim::RunHost(s, &_ModuleEntryPoint);
    EXPECT_EQ(r.entryStatus, EFI_UNSUPPORTED);
    EXPECT_TRUE(Ports(r.trace, kSioIndex, kSioData).empty());
    // Row 1 and the 0xE300 window are never requested: not one chipset
    // register is even read.
    for (const auto& e : r.trace) EXPECT_NE(e.space, sim::Space::Mem) << sim::FormatEntry(e);
    EXPECT_EQ(hw::RawValues(r.after.lpc.genericRanges0), (std::array<uint32_t, 4>{}));
    EXPECT_FALSE(r.trackingTable.has_value());
    // The notification is still registered: the callback runs, but its
    // controller accesses find the 0xE300 window closed and reach nothing.
    EXPECT_TRUE(r.callbackRan);
    const auto controller = Ports(r.trace, kBoardCtlFirst, kBoardCtlLast);
    EXPECT_FALSE(controller.empty());
    for (const auto& e : controller) EXPECT_EQ(e.region, sim::Region::NotForwarded);
    EXPECT_EQ(r.after.boardController, s.board.boardController);
  }
}

TEST(Boot, SecondRunOverTheSameHobListWritesNoDecodeRegister) {
  sim::HostPei pei(sim::Scenario{});
  ASSERT_EQ(pei.CallEntry(&_ModuleEntryPoint), EFI_SUCCESS);
  pei.InstallVariablePpi();
  const sim::RunResult first = pei.Collect();
  pei.Board().AccessTrace().Clear();

  // The PPI is installed now: the callback runs again, inside NotifyPpi.
  ASSERT_EQ(pei.CallEntry(&_ModuleEntryPoint), EFI_SUCCESS);
  const sim::RunResult second = pei.Collect();
  EXPECT_EQ(second.after.lpc.genericRanges0, first.after.lpc.genericRanges0);
  EXPECT_EQ(second.trackingTable, first.trackingTable);
  // Every range lies inside an open one and every fixed decode is unchanged,
  // so no chipset register is written; only the script and the callback
  // write their ports again.
  EXPECT_TRUE(MemWrites(second.trace).empty());
  for (const auto& e : second.trace) {
    if (e.space != sim::Space::Io || e.op != sim::Op::Write) continue;
    const bool superIo = e.address == kSioIndex || e.address == kSioData;
    const bool controller = e.address >= kBoardCtlFirst && e.address <= kBoardCtlLast;
    EXPECT_TRUE(superIo || controller) << sim::FormatEntry(e);
  }
  EXPECT_EQ(Ports(second.trace, kSioIndex, kSioData).size(), 15u);
  EXPECT_EQ(second.after.boardController, first.after.boardController);
  EXPECT_EQ(CountFlagged(second.trace), 0u);
}

TEST(Boot, FileHandleChangesNothing) {
  const sim::RunResult a = sim::RunHost(sim::Scenario{}, &EntryWithHandleA);
  const sim::RunResult b = sim::RunHost(sim::Scenario{}, &EntryWithHandleB);
  EXPECT_EQ(a.entryStatus, b.entryStatus);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_EQ(a.trackingTable, b.trackingTable);
}
