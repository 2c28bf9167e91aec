// The whole module through _ModuleEntryPoint and the PEI core model on the
// default board: decode windows, tracking HOB, Super I/O, the callback, a
// second run, and the failure paths of the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "BoardTestSupport.h"
#include "decode/RangeTracking.h"

using namespace boardtest;
using sim::MatchSequence;

namespace {

// Configuration-window address of a register of bus 0, device 31, function 0.
constexpr uint32_t kEcamBase = 0xC0000000;
constexpr uint32_t kLpcBridge =
    kEcamBase + hw::cfgwindow::Offset(0, hw::lpc::kDevice, hw::lpc::kFunction);
constexpr uint32_t kGenericRangeReg0 = hw::lpc::GenericRange::SlotOffset(0, 0);
constexpr uint32_t kGenericMirror0 = hw::mchbar::GenericMirror::Offset(0);

// The tracking table after the board's two requests on an empty table.
constexpr std::array<uint8_t, 56> kFirstBootTable = {
    0x00, 0x00, 0x68, 0x00, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x01, 0x00,  //
    0x00, 0x00, 0xE0, 0x02, 0xFF, 0x02, 0x00, 0x02, 0xFF, 0x02, 0x20, 0x00, 0x01, 0x00,  //
    0x00, 0x00, 0x00, 0x03, 0x11, 0x03, 0x00, 0x03, 0xFF, 0x03, 0x12, 0x00, 0x01, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

uint32_t MchbarOf(const sim::BoardConfig& Config) {
  sim::BoardModel Board(Config);
  return Board.MchbarBase();
}

std::vector<sim::TraceEntry> MemWrites(const std::vector<sim::TraceEntry>& Trace) {
  std::vector<sim::TraceEntry> Out;
  for (const auto& E : Trace)
    if (E.space == sim::Space::Mem && E.op == sim::Op::Write) Out.push_back(E);
  return Out;
}

size_t FirstIndex(const std::vector<sim::TraceEntry>& Trace, uint32_t First, uint32_t Last) {
  for (size_t i = 0; i < Trace.size(); ++i)
    if (Trace[i].space == sim::Space::Io && Trace[i].address >= First && Trace[i].address <= Last)
      return i;
  return Trace.size();
}

size_t LastIndex(const std::vector<sim::TraceEntry>& Trace, uint32_t First, uint32_t Last) {
  size_t Found = Trace.size();
  for (size_t i = 0; i < Trace.size(); ++i)
    if (Trace[i].space == sim::Space::Io && Trace[i].address >= First && Trace[i].address <= Last)
      Found = i;
  return Found;
}

size_t IndexOfMemWrite(const std::vector<sim::TraceEntry>& Trace, uint32_t Address) {
  for (size_t i = 0; i < Trace.size(); ++i)
    if (Trace[i].space == sim::Space::Mem && Trace[i].op == sim::Op::Write &&
        Trace[i].address == Address)
      return i;
  return Trace.size();
}

void ExpectSuperIoBroughtUp(const sim::RunResult& R) {
  EXPECT_EQ(R.superIoChip23 & 0x01, 0x01);
  ASSERT_TRUE(R.superIoLdns.count(1));
  const auto& Serial = R.superIoLdns.at(1).regs;
  EXPECT_EQ(Serial.at(0x30), 0x01);
  EXPECT_EQ(Serial.at(0x60), 0x03);
  EXPECT_EQ(Serial.at(0x61), 0xF8);
  ASSERT_TRUE(R.superIoLdns.count(6));
  EXPECT_EQ(R.superIoLdns.at(6).regs.at(0x30), 0x00);
}

// What the callback leaves in the board controller for the default options,
// found by running it alone on a board with the window already open.
std::array<uint8_t, 256> CallbackAloneOnOpenBoard(const sim::Scenario& Base) {
  sim::Scenario S = Base;
  S.board.genericRanges0 = {kRangeBoardCtl, 0, 0, 0};
  sim::HostPei Pei(S);
  Pei.InstallVariablePpi();
  EXPECT_EQ(
      OnVariableServicesReady(const_cast<EFI_PEI_SERVICES**>(Pei.Services()), nullptr, nullptr),
      EFI_SUCCESS);
  return Pei.Collect().boardController;
}

EFI_STATUS EntryWithHandleA(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** Services) {
  return _ModuleEntryPoint(nullptr, Services);
}
EFI_STATUS EntryWithHandleB(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** Services) {
  return _ModuleEntryPoint(reinterpret_cast<EFI_PEI_FILE_HANDLE>(uintptr_t{0x5A5A5A50}), Services);
}

}  // namespace

TEST(Boot, FirstBootOpensFourRangesInOrderAndRecordsTheTable) {
  const sim::Scenario S;
  const sim::RunResult R = sim::RunHost(S, &_ModuleEntryPoint);
  EXPECT_EQ(R.entryStatus, EFI_SUCCESS);
  EXPECT_EQ(R.lpc.genericRanges0,
            (std::array<uint32_t, 4>{kRangeSuperIo, kRange2E0, kRange300, kRangeBoardCtl}));
  // Each range: mirror first, then the bridge, slot by slot; no other
  // chipset write (the fixed decodes are already as they should be).
  const uint32_t Mchbar = MchbarOf(S.board);
  const uint32_t Images[4] = {kRangeSuperIo, kRange2E0, kRange300, kRangeBoardCtl};
  std::vector<sim::Expect> Expected;
  for (uint32_t Slot = 0; Slot < 4; ++Slot) {
    Expected.push_back(
        {sim::Space::Mem, sim::Op::Write, 4, Mchbar + kGenericMirror0 + 4 * Slot, Images[Slot]});
    Expected.push_back({sim::Space::Mem, sim::Op::Write, 4,
                        kLpcBridge + kGenericRangeReg0 + 4 * Slot, Images[Slot]});
  }
  EXPECT_EQ(MatchSequence(MemWrites(R.trace), Expected), "");
  ASSERT_TRUE(R.trackingTable.has_value());
  EXPECT_EQ(*R.trackingTable, kFirstBootTable);
  ExpectSuperIoBroughtUp(R);
  EXPECT_EQ(Ports(R.trace, kSioIndex, kSioData).size(), 15u);
  EXPECT_EQ(CountFlagged(R.trace), 0u);
}

TEST(Boot, CallbackProgramsTheControllerWhetherThePpiComesBeforeOrAfterTheEntry) {
  const std::array<uint8_t, 256> Expected = CallbackAloneOnOpenBoard(sim::Scenario{});
  ASSERT_NE(Expected, sim::DefaultBoardConfig().boardController);  // the options do change it
  for (sim::VariablePpiWhen When :
       {sim::VariablePpiWhen::AfterEntry, sim::VariablePpiWhen::BeforeEntry}) {
    SCOPED_TRACE(When == sim::VariablePpiWhen::AfterEntry ? "after" : "before");
    sim::Scenario S;
    S.pei.variablePpi = When;
    const sim::RunResult R = sim::RunHost(S, &_ModuleEntryPoint);
    EXPECT_EQ(R.entryStatus, EFI_SUCCESS);
    EXPECT_TRUE(R.callbackRan);
    ASSERT_TRUE(R.callbackStatus.has_value());
    EXPECT_EQ(*R.callbackStatus, EFI_SUCCESS);
    EXPECT_EQ(R.boardController, Expected);
    EXPECT_EQ(CountFlagged(R.trace), 0u);
    // The controller is reached only once its window is open.
    const size_t WindowOpened = IndexOfMemWrite(R.trace, kLpcBridge + kGenericRangeReg0 + 12);
    ASSERT_LT(WindowOpened, R.trace.size());
    EXPECT_GT(FirstIndex(R.trace, kBoardCtlFirst, kBoardCtlLast), WindowOpened);
    ExpectSuperIoBroughtUp(R);
  }
}

TEST(Boot, NotificationIsRegisteredAfterTheDecodesAndBeforeTheScript) {
  sim::Scenario S;
  S.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
  const sim::RunResult R = sim::RunHost(S, &_ModuleEntryPoint);
  // Inside NotifyPpi the callback runs at once; the script follows it.
  EXPECT_LT(LastIndex(R.trace, kBoardCtlFirst, kBoardCtlLast),
            FirstIndex(R.trace, kSioIndex, kSioData));
  auto At = [&](const char* Service) {
    for (size_t i = 0; i < R.calls.size(); ++i)
      if (R.calls[i].service == Service) return i;
    return R.calls.size();
  };
  auto LastAt = [&](const char* Service) {
    size_t Found = R.calls.size();
    for (size_t i = 0; i < R.calls.size(); ++i)
      if (R.calls[i].service == Service) Found = i;
    return Found;
  };
  ASSERT_LT(At("NotifyPpi"), R.calls.size());
  ASSERT_LT(LastAt("CreateHob"), R.calls.size());
  EXPECT_GT(At("NotifyPpi"), LastAt("CreateHob"));
  EXPECT_GT(At("NotifyPpi"), LastAt("GetHobList"));
}

TEST(Boot, FailingNotifyPpiStillOpensDecodesAndRunsTheScript) {
  sim::Scenario S;
  S.pei.notifyPpiFails = true;
  const sim::RunResult R = sim::RunHost(S, &_ModuleEntryPoint);
  EXPECT_EQ(R.entryStatus, EFI_SUCCESS);
  EXPECT_FALSE(R.callbackRan);
  EXPECT_EQ(R.lpc.genericRanges0[3], kRangeBoardCtl);
  ExpectSuperIoBroughtUp(R);
  EXPECT_TRUE(Ports(R.trace, kBoardCtlFirst, kBoardCtlLast).empty());
}

TEST(Boot, CreateHobFailingEndsTheEntryBeforeAnyWindowOrScript) {
  for (sim::VariablePpiWhen When :
       {sim::VariablePpiWhen::AfterEntry, sim::VariablePpiWhen::BeforeEntry}) {
    SCOPED_TRACE(When == sim::VariablePpiWhen::AfterEntry ? "after" : "before");
    sim::Scenario S;
    S.pei.createHobFails = true;
    S.pei.variablePpi = When;
    const sim::RunResult R = sim::RunHost(S, &_ModuleEntryPoint);
    EXPECT_EQ(R.entryStatus, EFI_UNSUPPORTED);
    EXPECT_TRUE(Ports(R.trace, kSioIndex, kSioData).empty());
    // Row 1 and the 0xE300 window are never requested: not one chipset
    // register is even read.
    for (const auto& E : R.trace) EXPECT_NE(E.space, sim::Space::Mem) << sim::FormatEntry(E);
    EXPECT_EQ(R.lpc.genericRanges0, (std::array<uint32_t, 4>{}));
    EXPECT_FALSE(R.trackingTable.has_value());
    // The notification is still registered: the callback runs, but its
    // controller accesses find the 0xE300 window closed and reach nothing.
    EXPECT_TRUE(R.callbackRan);
    const auto Controller = Ports(R.trace, kBoardCtlFirst, kBoardCtlLast);
    EXPECT_FALSE(Controller.empty());
    for (const auto& E : Controller) EXPECT_EQ(E.region, sim::Region::Undecoded);
    EXPECT_EQ(R.boardController, S.board.boardController);
  }
}

TEST(Boot, SecondRunOverTheSameHobListWritesNoDecodeRegister) {
  sim::HostPei Pei(sim::Scenario{});
  ASSERT_EQ(Pei.CallEntry(&_ModuleEntryPoint), EFI_SUCCESS);
  Pei.InstallVariablePpi();
  const sim::RunResult First = Pei.Collect();
  Pei.Board().AccessTrace().Clear();

  // The PPI is installed now: the callback runs again, inside NotifyPpi.
  ASSERT_EQ(Pei.CallEntry(&_ModuleEntryPoint), EFI_SUCCESS);
  const sim::RunResult Second = Pei.Collect();
  EXPECT_EQ(Second.lpc.genericRanges0, First.lpc.genericRanges0);
  EXPECT_EQ(Second.trackingTable, First.trackingTable);
  // Every range lies inside an open one and every fixed decode is unchanged,
  // so no chipset register is written; only the script and the callback
  // write their ports again.
  EXPECT_TRUE(MemWrites(Second.trace).empty());
  for (const auto& E : Second.trace) {
    if (E.space != sim::Space::Io || E.op != sim::Op::Write) continue;
    const bool SuperIo = E.address == kSioIndex || E.address == kSioData;
    const bool Controller = E.address >= kBoardCtlFirst && E.address <= kBoardCtlLast;
    EXPECT_TRUE(SuperIo || Controller) << sim::FormatEntry(E);
  }
  EXPECT_EQ(Ports(Second.trace, kSioIndex, kSioData).size(), 15u);
  EXPECT_EQ(Second.boardController, First.boardController);
  EXPECT_EQ(CountFlagged(Second.trace), 0u);
}

TEST(Boot, FileHandleChangesNothing) {
  const sim::RunResult A = sim::RunHost(sim::Scenario{}, &EntryWithHandleA);
  const sim::RunResult B = sim::RunHost(sim::Scenario{}, &EntryWithHandleB);
  EXPECT_EQ(A.entryStatus, B.entryStatus);
  EXPECT_EQ(A.trace, B.trace);
  EXPECT_EQ(A.trackingTable, B.trackingTable);
}
