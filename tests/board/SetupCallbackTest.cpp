// ApplyPortBlock and OnVariableServicesReady: on a board model, with the PEI
// core model, and with a small hand-made services table where the model
// cannot produce the case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BoardTestSupport.h"
#include "board/internal/SetupCallback.h"

using namespace boardtest;
using sim::BoardModel;
using sim::MatchSequence;

// ---- ApplyPortBlock -------------------------------------------------------

namespace {

struct PortBlockCase {
  const char* name;
  BlockOptions options;
  uint8_t control;  // control register before
  std::vector<sim::Expect> expected;
  uint8_t controlAfter;
};

}  // namespace

TEST(ApplyPortBlock, ProgramsControlThenDataPorts) {
  constexpr uint16_t P = kBlockA;
  const BlockOptions Opt{1, 0, 0x33, 0x11, 0x22, 0x44, 0x55};
  auto WithMode = [&](uint8_t Enable, uint8_t Mode) {
    BlockOptions O = Opt;
    O.Enable = Enable;
    O.Mode = Mode;
    return O;
  };
  const std::vector<sim::Expect> Data = {Out(P + 1, 0x11), Out(P + 2, 0x22), Out(P + 3, 0x33),
                                         Out(P + 4, 0x44)};
  auto Then = [](std::vector<sim::Expect> A, const std::vector<sim::Expect>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  const PortBlockCase Cases[] = {
      {"enable 0 clears bit 0 only", WithMode(0, 2), 0xFF, {In(P, 0xFF), Out(P, 0xFE)}, 0xFE},
      {"enable 2, mode 0: bits 2:1 end 00", WithMode(2, 0), 0x86,
       Then({In(P, 0x86), Out(P, 0x87), In(P, 0x87), Out(P, 0x81), In(P, 0x81), Out(P, 0x81)},
            Data),
       0x81},
      {"mode 1 keeps other bits", WithMode(1, 1), 0xF0,
       Then({In(P, 0xF0), Out(P, 0xF1), In(P, 0xF1), Out(P, 0xF1), In(P, 0xF1), Out(P, 0xF3)},
            Data),
       0xF3},
      {"mode 3: only P+1, with Mode3Data1",
       WithMode(1, 3),
       0x00,
       {In(P, 0x00), Out(P, 0x01), In(P, 0x01), Out(P, 0x01), In(P, 0x01), Out(P, 0x07),
        Out(P + 1, 0x55)},
       0x07},
      {"mode 4 is not masked to two bits", WithMode(1, 4), 0x00,
       Then({In(P, 0x00), Out(P, 0x01), In(P, 0x01), Out(P, 0x01), In(P, 0x01), Out(P, 0x09)},
            Data),
       0x09},
      {"mode 0x81 shifts within the byte", WithMode(1, 0x81), 0x00,
       Then({In(P, 0x00), Out(P, 0x01), In(P, 0x01), Out(P, 0x01), In(P, 0x01), Out(P, 0x03)},
            Data),
       0x03},
  };
  for (const PortBlockCase& C : Cases) {
    SCOPED_TRACE(C.name);
    sim::BoardConfig Config = OpenWindowsBoard();
    Config.boardController[P - kBoardCtlFirst] = C.control;
    for (int i = 1; i <= 4; ++i) Config.boardController[P - kBoardCtlFirst + i] = 0xEE;
    BoardModel Board(Config);
    sim::ScopedActiveBoard Active(&Board);
    const BlockOptions& O = C.options;
    const uint8_t Bytes[7] = {O.Enable, O.Mode, O.Data3, O.Data1, O.Data2, O.Data4, O.Mode3Data1};
    ApplyPortBlock(Bytes, P);
    EXPECT_EQ(MatchSequence(Board.AccessTrace().Entries(), C.expected), "");
    EXPECT_EQ(Board.BoardControllerReg(P), C.controlAfter);
  }
}

// ---- OnVariableServicesReady with the PEI core model ----------------------

namespace {

struct CallbackRun {
  EFI_STATUS status;
  std::vector<sim::TraceEntry> trace;
  std::vector<sim::ServiceCall> calls;
  std::array<uint8_t, 256> controller;
};

// Installs the variable PPI (no notification is registered, so nothing runs)
// and then calls the callback directly.
CallbackRun RunCallback(const Options& O, const sim::BoardConfig& Board = OpenWindowsBoard()) {
  sim::Scenario S;
  S.board = Board;
  S.pei.variables = MakeVariables(O);
  sim::HostPei Pei(S);
  Pei.InstallVariablePpi();
  Pei.Board().AccessTrace().Clear();
  const EFI_STATUS Status =
      OnVariableServicesReady(const_cast<EFI_PEI_SERVICES**>(Pei.Services()), nullptr, nullptr);
  const sim::RunResult R = Pei.Collect();
  return {Status, R.trace, R.calls, R.boardController};
}

std::vector<std::string> VariableCalls(const std::vector<sim::ServiceCall>& Calls) {
  std::vector<std::string> Names;
  for (const auto& C : Calls)
    if (C.service == "GetVariable") Names.push_back(C.detail);
  return Names;
}

}  // namespace

TEST(OnVariableServicesReady, ProgramsBlockAThenBlockBThenRegisterE34A) {
  Options O;
  O.A = {1, 2, 0x33, 0x11, 0x22, 0x44, 0x55};
  O.B = {0, 3, 0x66, 0x77, 0x88, 0x99, 0xAB};
  O.SetupBit0 = 0;
  O.PchSetupBit1 = 1;
  sim::BoardConfig Board = OpenWindowsBoard();
  Board.boardController[kBlockA - kBoardCtlFirst] = 0x80;
  Board.boardController[kBlockB - kBoardCtlFirst] = 0x07;
  Board.boardController[kBoardCtl - kBoardCtlFirst] = 0xA4;
  const CallbackRun R = RunCallback(O, Board);
  EXPECT_EQ(R.status, EFI_SUCCESS);
  EXPECT_EQ(
      MatchSequence(R.trace, {In(kBlockA, 0x80), Out(kBlockA, 0x81), In(kBlockA, 0x81),
                              Out(kBlockA, 0x81), In(kBlockA, 0x81), Out(kBlockA, 0x85),
                              Out(kBlockA + 1, 0x11), Out(kBlockA + 2, 0x22),
                              Out(kBlockA + 3, 0x33), Out(kBlockA + 4, 0x44), In(kBlockB, 0x07),
                              Out(kBlockB, 0x06), In(kBoardCtl, 0xA4), Out(kBoardCtl, 0x25)}),
      "");
}

TEST(OnVariableServicesReady, SetsE34ABitsFromTheTwoOptionBytes) {
  // Decided table: bit 0 follows "Setup" 0xC6F == 0, bit 1 follows
  // "PchSetup" 0x06 == 0; bits 6:2 kept, bit 7 cleared.
  const struct {
    uint8_t setup, pchSetup, before;
    int written;  // -1: neither read nor written
  } Cases[] = {
      {1, 1, 0xFF, 0x7C}, {1, 0, 0xFF, 0x7E}, {0, 1, 0xFF, 0x7D}, {0, 0, 0x80, 0x03},
      {0, 0, 0xA4, 0x27}, {2, 0, 0xFF, -1},   {0, 2, 0xFF, -1},   {1, 0xFF, 0x00, -1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "Setup " << int(C.setup) << " PchSetup " << int(C.pchSetup));
    Options O;
    O.A.Enable = 0;
    O.B.Enable = 0;
    O.SetupBit0 = C.setup;
    O.PchSetupBit1 = C.pchSetup;
    sim::BoardConfig Board = OpenWindowsBoard();
    Board.boardController[kBoardCtl - kBoardCtlFirst] = C.before;
    const CallbackRun R = RunCallback(O, Board);
    EXPECT_EQ(R.status, EFI_SUCCESS);
    const auto Accesses = Ports(R.trace, kBoardCtl, kBoardCtl);
    if (C.written < 0) {
      EXPECT_TRUE(Accesses.empty());
      EXPECT_EQ(R.controller[kBoardCtl - kBoardCtlFirst], C.before);
    } else {
      EXPECT_EQ(MatchSequence(Accesses, {In(kBoardCtl, C.before), Out(kBoardCtl, C.written)}), "");
      EXPECT_EQ(R.controller[kBoardCtl - kBoardCtlFirst], C.written);
    }
  }
}

TEST(OnVariableServicesReady, ProgramsOnlyFromOptionsThatWereRead) {
  const struct {
    const char* name;
    bool hasSetup, hasPch;
    size_t setupSize, pchSize;
    EFI_STATUS result;
    bool blocks, e34a;
  } Cases[] = {
      {"both read", true, true, kSetupVariableSize, kPchSetupVariableSize, EFI_SUCCESS, true, true},
      {"Setup missing", false, true, 0, kPchSetupVariableSize, EFI_SUCCESS, false, false},
      {"Setup one byte short of 0xCFF", true, true, 0xCFE, kPchSetupVariableSize, EFI_SUCCESS,
       false, false},
      {"Setup exactly 0xCFF", true, true, 0xCFF, kPchSetupVariableSize, EFI_SUCCESS, true, true},
      {"Setup larger than its buffer", true, true, kSetupVariableSize + 1, kPchSetupVariableSize,
       EFI_SUCCESS, false, false},
      {"PchSetup missing", true, false, kSetupVariableSize, 0, EFI_NOT_FOUND, true, false},
      {"PchSetup 6 bytes", true, true, kSetupVariableSize, 6, EFI_SUCCESS, true, false},
      {"PchSetup exactly 7 bytes", true, true, kSetupVariableSize, 7, EFI_SUCCESS, true, true},
      {"PchSetup larger than its buffer", true, true, kSetupVariableSize, kPchSetupVariableSize + 1,
       EFI_BUFFER_TOO_SMALL, true, false},
      {"both missing", false, false, 0, 0, EFI_NOT_FOUND, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    Options O;
    O.HasSetup = C.hasSetup;
    O.HasPchSetup = C.hasPch;
    O.SetupSize = C.setupSize;
    O.PchSetupSize = C.pchSize;
    O.SetupBit0 = 1;
    O.PchSetupBit1 = 1;
    const CallbackRun R = RunCallback(O);
    EXPECT_EQ(R.status, C.result);
    EXPECT_EQ(VariableCalls(R.calls), (std::vector<std::string>{"Setup", "PchSetup"}));
    EXPECT_EQ(!Ports(R.trace, kBlockA, kBlockB + 4).empty(), C.blocks);
    EXPECT_EQ(!Ports(R.trace, kBoardCtl, kBoardCtl).empty(), C.e34a);
    if (!C.blocks) {
      EXPECT_TRUE(R.trace.empty());  // no port access at all
    }
  }
}

// ---- OnVariableServicesReady with a hand-made services table ---------------
// The core model always finds an installed PPI with a success status; these
// cases need a lookup that fails, or succeeds without a pointer, and a
// variable read that returns a warning.

namespace {

constexpr EFI_STATUS kWarning = 0x00000004;

struct FakePei {
  EFI_STATUS locateStatus = EFI_SUCCESS;
  bool giveNullPpi = false;
  EFI_STATUS setupStatus = EFI_SUCCESS;
  EFI_STATUS pchSetupStatus = EFI_SUCCESS;
  // Observed.
  int locateCalls = 0;
  bool locateArgsOk = false;
  std::vector<std::u16string> names;
  std::vector<UINTN> sizesIn;
  bool argsOk = true;
  int decoyCalls = 0;
};
FakePei* gFake = nullptr;

EFI_STATUS FakeGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This, const CHAR16* Name,
                           const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data);
EFI_STATUS DecoyGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16*, const EFI_GUID*,
                            UINT32*, UINTN*, VOID*) {
  ++gFake->decoyCalls;
  return EFI_SUCCESS;
}
const EFI_PEI_READ_ONLY_VARIABLE2_PPI kFakePpi = {FakeGetVariable, nullptr};
const EFI_PEI_READ_ONLY_VARIABLE2_PPI kDecoyPpi = {DecoyGetVariable, nullptr};

EFI_STATUS FakeGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This, const CHAR16* Name,
                           const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  const std::u16string N(Name);
  gFake->names.push_back(N);
  gFake->sizesIn.push_back(*DataSize);
  const bool IsSetup = N == u"Setup";
  const EFI_GUID& Want = IsSetup ? kSetupVariableGuid : kPchSetupVariableGuid;
  gFake->argsOk = gFake->argsOk && This == &kFakePpi && Attributes == nullptr &&
                  memcmp(Guid, &Want, sizeof(EFI_GUID)) == 0;
  // Every option byte 1 except block A on: the callback then writes block A
  // and register 0xE34A.
  auto* Bytes = static_cast<uint8_t*>(Data);
  memset(Bytes, 0, *DataSize);
  if (IsSetup) {
    Bytes[kSetupBlockA] = 1;
    Bytes[kSetupBit0Option] = 1;
  } else {
    Bytes[kPchSetupBit1Option] = 1;
  }
  return IsSetup ? gFake->setupStatus : gFake->pchSetupStatus;
}

EFI_STATUS FakeLocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID* Guid, UINTN Instance,
                         EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) {
  ++gFake->locateCalls;
  gFake->locateArgsOk = memcmp(Guid, &kEfiPeiReadOnlyVariable2PpiGuid, sizeof(EFI_GUID)) == 0 &&
                        Instance == 0 && Descriptor == nullptr && Ppi != nullptr;
  if (!gFake->giveNullPpi) *Ppi = const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(&kFakePpi);
  return gFake->locateStatus;
}

struct FakeRun {
  EFI_STATUS status;
  std::vector<sim::TraceEntry> trace;
};

FakeRun RunWithFake(FakePei& Fake) {
  gFake = &Fake;
  EFI_PEI_SERVICES Table{};
  Table.LocatePpi = FakeLocatePpi;
  EFI_PEI_SERVICES* TablePtr = &Table;
  BoardModel Board(OpenWindowsBoard());
  sim::ScopedActiveBoard Active(&Board);
  // The Ppi argument is a decoy: the callback must locate the PPI itself.
  const EFI_STATUS Status = OnVariableServicesReady(
      &TablePtr, nullptr, const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(&kDecoyPpi));
  gFake = nullptr;
  return {Status, Board.AccessTrace().Entries()};
}

}  // namespace

TEST(OnVariableServicesReady, NoPpiFoundCallsNothingAndReportsTheLookup) {
  const struct {
    const char* name;
    EFI_STATUS locateStatus;
    bool nullPpi;
    EFI_STATUS result;
  } Cases[] = {
      {"lookup fails without a pointer", EFI_NOT_FOUND, true, EFI_NOT_FOUND},
      {"lookup fails but leaves a pointer", EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR},
      {"lookup succeeds without a pointer", EFI_SUCCESS, true, EFI_NOT_FOUND},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    FakePei Fake;
    Fake.locateStatus = C.locateStatus;
    Fake.giveNullPpi = C.nullPpi;
    const FakeRun R = RunWithFake(Fake);
    EXPECT_EQ(R.status, C.result);
    EXPECT_EQ(Fake.locateCalls, 1);
    EXPECT_TRUE(Fake.names.empty());
    EXPECT_EQ(Fake.decoyCalls, 0);
    EXPECT_TRUE(R.trace.empty());
  }
}

TEST(OnVariableServicesReady, ReadsBothVariablesWholeThroughTheLocatedPpi) {
  FakePei Fake;
  Fake.locateStatus = kWarning;  // a warning still finds the PPI
  const FakeRun R = RunWithFake(Fake);
  EXPECT_EQ(R.status, EFI_SUCCESS);
  EXPECT_TRUE(Fake.locateArgsOk);
  EXPECT_EQ(Fake.decoyCalls, 0);
  EXPECT_TRUE(Fake.argsOk);
  EXPECT_EQ(Fake.names, (std::vector<std::u16string>{u"Setup", u"PchSetup"}));
  EXPECT_EQ(Fake.sizesIn, (std::vector<UINTN>{0xD53, 0x17E8}));
  EXPECT_FALSE(Ports(R.trace, kBlockA, kBlockA).empty());
}

// A warning from either read counts as a read: the options are applied, and
// the "PchSetup" status is the result.
TEST(OnVariableServicesReady, AWarningCountsAsARead) {
  const struct {
    const char* name;
    EFI_STATUS setupStatus;
    EFI_STATUS pchSetupStatus;
  } Cases[] = {
      {"Setup warning", kWarning, EFI_SUCCESS},
      {"PchSetup warning", EFI_SUCCESS, kWarning},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    FakePei Fake;
    Fake.setupStatus = C.setupStatus;
    Fake.pchSetupStatus = C.pchSetupStatus;
    const FakeRun R = RunWithFake(Fake);
    EXPECT_EQ(R.status, C.pchSetupStatus);
    EXPECT_FALSE(Ports(R.trace, kBlockA, kBlockA).empty());
    EXPECT_EQ(MatchSequence(Ports(R.trace, kBoardCtl, kBoardCtl), {In(kBoardCtl), Out(kBoardCtl)}),
              "");
  }
}
