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
  // The whole trace in order, so an additional access fails the case as well as a missing one.
  std::vector<sim::Expect> expected;
  uint8_t controlAfter;
};

}  // namespace

// An enabled block takes three read-modify-writes of the control port: set bit 0, clear bits 2:1,
// then OR in mode << 1. From 0x86 with mode 0 that gives 0x87, 0x81, 0x81. The data ports follow
// in address order. With enable 0 only bit 0 is cleared and nothing else is touched.
TEST(ApplyPortBlock, ProgramsControlThenDataPorts) {
  constexpr uint16_t kP = kBlockA;
  const BlockOptions opt{1, 0, 0x33, 0x11, 0x22, 0x44, 0x55};
  auto withMode = [opt](uint8_t enable, uint8_t mode) {
    BlockOptions o = opt;
    o.enable = enable;
    o.mode = mode;
    return o;
  };
  // Modes other than 3 write these four ports. The values rise with the port number although data3
  // comes first in the option bytes, so a mix-up between byte order and port order shows here.
  const std::vector<sim::Expect> data = {Out(kP + 1, 0x11), Out(kP + 2, 0x22), Out(kP + 3, 0x33),
                                         Out(kP + 4, 0x44)};
  auto then = [](std::vector<sim::Expect> a, const std::vector<sim::Expect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The mode is neither masked nor range-checked before the shift. Mode 4 becomes 0x08 and lands
  // in bit 3, outside the cleared field, and 0x81 << 1 is 0x102, of which the byte keeps 0x02.
  // Mode 3 is the exception for data: it writes one port, with its own byte.
  const PortBlockCase cases[] = {
      {"enable 0 clears bit 0 only", withMode(0, 2), 0xFF, {In(kP, 0xFF), Out(kP, 0xFE)}, 0xFE},
      {"enable 2, mode 0: bits 2:1 end 00", withMode(2, 0), 0x86,
       then({In(kP, 0x86), Out(kP, 0x87), In(kP, 0x87), Out(kP, 0x81), In(kP, 0x81), Out(kP, 0x81)},
            data),
       0x81},
      {"mode 1 keeps other bits", withMode(1, 1), 0xF0,
       then({In(kP, 0xF0), Out(kP, 0xF1), In(kP, 0xF1), Out(kP, 0xF1), In(kP, 0xF1), Out(kP, 0xF3)},
            data),
       0xF3},
      {"mode 3: only P+1, with Mode3Data1",
       withMode(1, 3),
       0x00,
       {In(kP, 0x00), Out(kP, 0x01), In(kP, 0x01), Out(kP, 0x01), In(kP, 0x01), Out(kP, 0x07),
        Out(kP + 1, 0x55)},
       0x07},
      {"mode 4 is not masked to two bits", withMode(1, 4), 0x00,
       then({In(kP, 0x00), Out(kP, 0x01), In(kP, 0x01), Out(kP, 0x01), In(kP, 0x01), Out(kP, 0x09)},
            data),
       0x09},
      {"mode 0x81 shifts within the byte", withMode(1, 0x81), 0x00,
       then({In(kP, 0x00), Out(kP, 0x01), In(kP, 0x01), Out(kP, 0x01), In(kP, 0x01), Out(kP, 0x03)},
            data),
       0x03},
  };
  for (const PortBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config = OpenWindowsBoard();
    config.boardController[kP - kBoardCtlFirst] = c.control;
    // The data ports start at 0xEE, a value none of the cases writes.
    for (int i = 1; i <= 4; ++i) config.boardController[kP - kBoardCtlFirst + i] = 0xEE;
    BoardModel board(config);
    sim::ScopedActiveBoard active(&board);
    const BlockOptions& o = c.options;
    // ApplyPortBlock reads raw bytes as they lie in the variable, so this order must match the
    // option layout: data3 sits third, before data1.
    const uint8_t bytes[7] = {o.enable, o.mode, o.data3, o.data1, o.data2, o.data4, o.mode3Data1};
    ApplyPortBlock(bytes, kP);
    EXPECT_EQ(MatchSequence(board.AccessTrace().Entries(), c.expected), "");
    EXPECT_EQ(board.BoardControllerReg(kP), c.controlAfter);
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
CallbackRun RunCallback(const Options& o, const sim::BoardConfig& board = OpenWindowsBoard()) {
  sim::Scenario s;
  s.board = board;
  s.pei.variables = MakeVariables(o);
  sim::HostPei pei(s);
  pei.InstallVariablePpi();
  // Drops whatever was traced before this point, so the trace begins with the callback's own
  // accesses.
  pei.Board().AccessTrace().Clear();
  const EFI_STATUS status =
      OnVariableServicesReady(const_cast<EFI_PEI_SERVICES**>(pei.Services()), nullptr, nullptr);
  const sim::RunResult r = pei.Collect();
  return {status, r.trace, r.calls, r.after.boardController};
}

// Keeps the names in call order, so a comparison checks both which variables were requested and in
// what sequence.
std::vector<std::string> VariableCalls(const std::vector<sim::ServiceCall>& calls) {
  std::vector<std::string> names;
  for (const auto& c : calls)
    if (c.service == "GetVariable") names.push_back(c.detail);
  return names;
}

}  // namespace

TEST(OnVariableServicesReady, ProgramsBlockAThenBlockBThenRegisterE34A) {
  Options o;
  o.a = {1, 2, 0x33, 0x11, 0x22, 0x44, 0x55};
  // With enable 0 the mode 3 here must have no effect: block B gets a single read-modify-write,
  // 0x07 to 0x06, and no data.
  o.b = {0, 3, 0x66, 0x77, 0x88, 0x99, 0xAB};
  o.setupBit0 = 0;
  o.pchSetupBit1 = 1;
  sim::BoardConfig board = OpenWindowsBoard();
  board.boardController[kBlockA - kBoardCtlFirst] = 0x80;
  board.boardController[kBlockB - kBoardCtlFirst] = 0x07;
  // Bits 6:2 of 0xA4 are 0x24. The "Setup" byte is 0, which sets bit 0; the "PchSetup" byte is 1,
  // which leaves bit 1 clear. The result is 0x25, with bit 7 dropped.
  board.boardController[kBoardCtl - kBoardCtlFirst] = 0xA4;
  const CallbackRun r = RunCallback(o, board);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(
      MatchSequence(r.trace, {In(kBlockA, 0x80), Out(kBlockA, 0x81), In(kBlockA, 0x81),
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
    // Option bytes other than 0 and 1 leave the register alone entirely, even when the other byte
    // is valid. For {0, 0} from 0xA4 the result is 0x24 | 0x03 = 0x27.
    int written;  // -1: neither read nor written
  } cases[] = {
      {1, 1, 0xFF, 0x7C}, {1, 0, 0xFF, 0x7E}, {0, 1, 0xFF, 0x7D}, {0, 0, 0x80, 0x03},
      {0, 0, 0xA4, 0x27}, {2, 0, 0xFF, -1},   {0, 2, 0xFF, -1},   {1, 0xFF, 0x00, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Setup " << int(c.setup) << " PchSetup " << int(c.pchSetup));
    Options o;
    // Disabled blocks still access their control ports, which is why the check below filters the
    // trace down to 0xE34A.
    o.a.enable = 0;
    o.b.enable = 0;
    o.setupBit0 = c.setup;
    o.pchSetupBit1 = c.pchSetup;
    sim::BoardConfig board = OpenWindowsBoard();
    board.boardController[kBoardCtl - kBoardCtlFirst] = c.before;
    const CallbackRun r = RunCallback(o, board);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    const auto accesses = Ports(r.trace, kBoardCtl, kBoardCtl);
    if (c.written < 0) {
      EXPECT_TRUE(accesses.empty());
      EXPECT_EQ(r.controller[kBoardCtl - kBoardCtlFirst], c.before);
    } else {
      EXPECT_EQ(MatchSequence(accesses, {In(kBoardCtl, c.before), Out(kBoardCtl, c.written)}), "");
      EXPECT_EQ(r.controller[kBoardCtl - kBoardCtlFirst], c.written);
    }
  }
}

// The blocks need "Setup" alone, at least 0xCFF bytes of it. Register 0xE34A needs "Setup" and
// also "PchSetup" up to its byte 0x06, hence 7 bytes. The returned status is that of the
// "PchSetup" read only, so a missing "Setup" still gives EFI_SUCCESS, and so does a "PchSetup"
// that was read but is too short to use.
TEST(OnVariableServicesReady, ProgramsOnlyFromOptionsThatWereRead) {
  const struct {
    const char* name;
    bool hasSetup, hasPch;
    size_t setupSize, pchSize;
    EFI_STATUS result;
    bool blocks, e34a;
  } cases[] = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.hasSetup = c.hasSetup;
    o.hasPchSetup = c.hasPch;
    o.setupSize = c.setupSize;
    o.pchSetupSize = c.pchSize;
    // Both bytes hold a valid value, so whether 0xE34A is accessed depends only on what was read
    // and how long it was.
    o.setupBit0 = 1;
    o.pchSetupBit1 = 1;
    const CallbackRun r = RunCallback(o);
    EXPECT_EQ(r.status, c.result);
    // A failed "Setup" read does not end the callback: "PchSetup" is requested in each case, after
    // "Setup".
    EXPECT_EQ(VariableCalls(r.calls), (std::vector<std::string>{"Setup", "PchSetup"}));
    // The upper bound kBlockB + 4 is the last data port of the second block.
    EXPECT_EQ(!Ports(r.trace, kBlockA, kBlockB + 4).empty(), c.blocks);
    EXPECT_EQ(!Ports(r.trace, kBoardCtl, kBoardCtl).empty(), c.e34a);
    // Without "Setup" the 0xE34A step is skipped too, so the trace as a whole must be empty.
    if (!c.blocks) {
      EXPECT_TRUE(r.trace.empty());  // no port access at all
    }
  }
}

// ---- OnVariableServicesReady with a hand-made services table ---------------
// The core model always finds an installed PPI with a success status; these
// cases need a lookup that fails, or succeeds without a pointer, and a
// variable read that returns a warning.

namespace {

// Nonzero with the top bit clear: UEFI treats such a status as a warning, so EFI_ERROR is false
// for it although it differs from EFI_SUCCESS.
constexpr EFI_STATUS kWarning = 0x00000004;

// The first four fields are set by a test before the run and steer the fakes; the rest is recorded
// by them for the checks afterwards.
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
// The service functions are plain function pointers with no context argument, so they reach the
// current test's record through this pointer. It is non-null only while RunWithFake is calling the
// callback.
FakePei* gFake = nullptr;

// Declared ahead of its body because kFakePpi needs its address, while the body compares `self`
// with &kFakePpi.
EFI_STATUS FakeGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const CHAR16* name,
                           const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, VOID* data);
EFI_STATUS DecoyGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16*, const EFI_GUID*,
                            UINT32*, UINTN*, VOID*) {
  // Counts the call and leaves the data buffer unwritten.
  ++gFake->decoyCalls;
  return EFI_SUCCESS;
}
const EFI_PEI_READ_ONLY_VARIABLE2_PPI kFakePpi = {FakeGetVariable, nullptr};
const EFI_PEI_READ_ONLY_VARIABLE2_PPI kDecoyPpi = {DecoyGetVariable, nullptr};

EFI_STATUS FakeGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const CHAR16* name,
                           const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, VOID* data) {
  const std::u16string n(name);
  gFake->names.push_back(n);
  // On entry *dataSize is the caller's buffer capacity, which shows how much the callback was
  // ready to receive.
  gFake->sizesIn.push_back(*dataSize);
  const bool isSetup = n == u"Setup";
  const EFI_GUID& want = isSetup ? kSetupVariableGuid : kPchSetupVariableGuid;
  // Accumulates over calls, so one wrong argument in either read keeps it false. `self` must be
  // the located PPI, and the attributes are not asked for.
  gFake->argsOk = gFake->argsOk && self == &kFakePpi && attributes == nullptr &&
                  memcmp(guid, &want, sizeof(EFI_GUID)) == 0;
  // Every option byte 1 except block A on: the callback then writes block A
  // and register 0xE34A.
  auto* bytes = static_cast<uint8_t*>(data);
  // Fills as much as the caller offered and leaves *dataSize unchanged, so both variables look
  // full length and no length check gets in the way of the status under test.
  memset(bytes, 0, *dataSize);
  if (isSetup) {
    bytes[kSetupBlockA] = 1;
    bytes[kSetupBit0Option] = 1;
  } else {
    bytes[kPchSetupBit1Option] = 1;
  }
  // The data is filled in whatever the status, so a warning arrives together with usable options.
  return isSetup ? gFake->setupStatus : gFake->pchSetupStatus;
}

EFI_STATUS FakeLocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID* guid, UINTN instance,
                         EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  ++gFake->locateCalls;
  gFake->locateArgsOk = memcmp(guid, &kEfiPeiReadOnlyVariable2PpiGuid, sizeof(EFI_GUID)) == 0 &&
                        instance == 0 && descriptor == nullptr && ppi != nullptr;
  // When no pointer is to be given, *ppi stays as the caller left it and is not set to null. The
  // status is chosen independently, which allows an error that still leaves a pointer.
  if (!gFake->giveNullPpi) *ppi = const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(&kFakePpi);
  return gFake->locateStatus;
}

struct FakeRun {
  EFI_STATUS status;
  std::vector<sim::TraceEntry> trace;
};

FakeRun RunWithFake(FakePei& fake) {
  gFake = &fake;
  // Value-initialized, so LocatePpi is the only service filled in; these cases hold only while the
  // callback uses no other one.
  EFI_PEI_SERVICES table{};
  table.LocatePpi = FakeLocatePpi;
  // The callback takes a pointer to the table pointer, so that pointer needs a variable of its own
  // that lives across the call.
  EFI_PEI_SERVICES* tablePtr = &table;
  BoardModel board(OpenWindowsBoard());
  sim::ScopedActiveBoard active(&board);
  // The Ppi argument is a decoy: the callback must locate the PPI itself.
  const EFI_STATUS status = OnVariableServicesReady(
      &tablePtr, nullptr, const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(&kDecoyPpi));
  // `fake` belongs to the caller, so the global must not keep pointing at it after the run.
  gFake = nullptr;
  return {status, board.AccessTrace().Entries()};
}

}  // namespace

// An error status is returned unchanged even if a pointer was left behind, and a success without a
// pointer becomes EFI_NOT_FOUND. In neither case is a variable read or a port touched.
TEST(OnVariableServicesReady, NoPpiFoundCallsNothingAndReportsTheLookup) {
  const struct {
    const char* name;
    EFI_STATUS locateStatus;
    bool nullPpi;
    EFI_STATUS result;
  } cases[] = {
      {"lookup fails without a pointer", EFI_NOT_FOUND, true, EFI_NOT_FOUND},
      {"lookup fails but leaves a pointer", EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR},
      {"lookup succeeds without a pointer", EFI_SUCCESS, true, EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePei fake;
    fake.locateStatus = c.locateStatus;
    fake.giveNullPpi = c.nullPpi;
    const FakeRun r = RunWithFake(fake);
    EXPECT_EQ(r.status, c.result);
    // Exactly one lookup: a failed one is not retried.
    EXPECT_EQ(fake.locateCalls, 1);
    EXPECT_TRUE(fake.names.empty());
    EXPECT_EQ(fake.decoyCalls, 0);
    EXPECT_TRUE(r.trace.empty());
  }
}

TEST(OnVariableServicesReady, ReadsBothVariablesWholeThroughTheLocatedPpi) {
  FakePei fake;
  fake.locateStatus = kWarning;  // a warning still finds the PPI
  const FakeRun r = RunWithFake(fake);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_TRUE(fake.locateArgsOk);
  EXPECT_EQ(fake.decoyCalls, 0);
  EXPECT_TRUE(fake.argsOk);
  EXPECT_EQ(fake.names, (std::vector<std::u16string>{u"Setup", u"PchSetup"}));
  // The callback offers its full buffers, 0xD53 bytes for "Setup" and 0x17E8 for "PchSetup", and
  // makes no separate call to ask for the size first.
  EXPECT_EQ(fake.sizesIn, (std::vector<UINTN>{0xD53, 0x17E8}));
  EXPECT_FALSE(Ports(r.trace, kBlockA, kBlockA).empty());
}

// A warning from either read counts as a read: the options are applied, and
// the "PchSetup" status is the result.
TEST(OnVariableServicesReady, AWarningCountsAsARead) {
  const struct {
    const char* name;
    EFI_STATUS setupStatus;
    EFI_STATUS pchSetupStatus;
  } cases[] = {
      {"Setup warning", kWarning, EFI_SUCCESS},
      {"PchSetup warning", EFI_SUCCESS, kWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePei fake;
    fake.setupStatus = c.setupStatus;
    fake.pchSetupStatus = c.pchSetupStatus;
    const FakeRun r = RunWithFake(fake);
    // A warning from "Setup" is not passed on: the first case returns EFI_SUCCESS, the second
    // returns 0x00000004.
    EXPECT_EQ(r.status, c.pchSetupStatus);
    EXPECT_FALSE(Ports(r.trace, kBlockA, kBlockA).empty());
    // No values are given because only the read followed by the write matters here. That access
    // needs both variables accepted, so it covers the warning on either side.
    EXPECT_EQ(MatchSequence(Ports(r.trace, kBoardCtl, kBoardCtl), {In(kBoardCtl), Out(kBoardCtl)}),
              "");
  }
}
