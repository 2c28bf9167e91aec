// RunIoScript and the Super I/O script, on a board model alone.
#include <gtest/gtest.h>

#include "BoardTestSupport.h"

using namespace boardtest;
using sim::BoardModel;
using sim::MatchSequence;

namespace {

// Starts both logical devices opposite to what the script leaves: device 1 inactive at 0x2E8,
// device 6 active. The register checks below therefore pass only if the script's writes arrived.
sim::BoardConfig WithChip23(uint8_t value, bool windowOpen = true) {
  sim::BoardConfig config = windowOpen ? OpenWindowsBoard() : sim::DefaultBoardConfig();
  config.superIoChip[0x23] = value;
  config.superIoLdn[1] = {{0x30, 0x00}, {0x60, 0x02}, {0x61, 0xE8}};
  config.superIoLdn[6] = {{0x30, 0x01}};
  return config;
}

}  // namespace

// The first entry costs three accesses: select, read, write back. The other six are select and
// write only, which makes 3 + 12 = 15. Device 1 is activated last, after both halves of its base
// are set.
TEST(SuperIoScript, MakesFifteenAccessesInTableOrder) {
  BoardModel board(WithChip23(0x80));
  // RunIoScript takes no board argument; its port accesses go to the board made active here, so
  // this object must stay alive across the call.
  sim::ScopedActiveBoard active(&board);
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  // Exactly one read: the data port, right after 0x23 was selected.
  EXPECT_EQ(MatchSequence(board.AccessTrace().Entries(),
                          {Out(kSioIndex, 0x23), In(kSioData, 0x80), Out(kSioData, 0x81),
                           Out(kSioIndex, 0x07), Out(kSioData, 0x06), Out(kSioIndex, 0x30),
                           Out(kSioData, 0x00), Out(kSioIndex, 0x07), Out(kSioData, 0x01),
                           Out(kSioIndex, 0x61), Out(kSioData, 0xF8), Out(kSioIndex, 0x60),
                           Out(kSioData, 0x03), Out(kSioIndex, 0x30), Out(kSioData, 0x01)}),
            "");
}

TEST(SuperIoScript, LeavesSerialPortActiveAtStandardBase) {
  BoardModel board(WithChip23(0x80));
  sim::ScopedActiveBoard active(&board);
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  auto ldns = board.SuperIoLdns();
  EXPECT_EQ(ldns[1].regs[0x30], 0x01);
  // 0x60 holds the high byte and 0x61 the low one, together 0x3F8.
  EXPECT_EQ(ldns[1].regs[0x60], 0x03);
  EXPECT_EQ(ldns[1].regs[0x61], 0xF8);
  EXPECT_EQ(ldns[6].regs[0x30], 0x00);
  EXPECT_EQ(board.SuperIoChipReg(0x23), 0x81);
}

TEST(SuperIoScript, Register23KeepsBits7To1AndSetsBit0) {
  const struct {
    uint8_t read, written;
  } cases[] = {{0x00, 0x01}, {0xFE, 0xFF}, {0x81, 0x81}, {0x5A, 0x5B}};
  for (const auto& c : cases) {
    BoardModel board(WithChip23(c.read));
    sim::ScopedActiveBoard active(&board);
    RunIoScript(SuperIoScript, kSuperIoScriptCount);
    auto data = Ports(board.AccessTrace().Entries(), kSioData, kSioData);
    // Stops the test before data[0] and data[1] are indexed on a shorter trace.
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0].op, sim::Op::Read);
    EXPECT_EQ(data[1].value, c.written) << std::hex << unsigned(c.read);
    EXPECT_EQ(board.SuperIoChipReg(0x23), c.written);
  }
}

// The script does not look for the window: it still makes its fifteen accesses, but each is
// flagged and no register changes.
TEST(SuperIoScript, ChangesNothingWithoutTheWindow) {
  BoardModel board(WithChip23(0x80, /*WindowOpen=*/false));
  sim::ScopedActiveBoard active(&board);
  const auto ldnsBefore = board.SuperIoLdns();
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  EXPECT_EQ(board.AccessTrace().Entries().size(), 15u);
  EXPECT_EQ(CountFlagged(board.AccessTrace().Entries()), 15u);
  EXPECT_EQ(board.SuperIoChipReg(0x23), 0x80);
  auto ldns = board.SuperIoLdns();
  EXPECT_EQ(ldns[1].regs, ldnsBefore.at(1).regs);
  EXPECT_EQ(ldns[6].regs, ldnsBefore.at(6).regs);
}

TEST(RunIoScript, RunsCountEntriesAndMasksOnlyWhenAndMaskIsSet) {
  const IO_SCRIPT_ENTRY script[] = {
      {0xE310, 0x0F, 0xA0},  // read-modify-write
      {0xE311, 0x00, 0x3C},  // plain write, no read
      {0xE312, 0x00, 0x77},  // beyond Count: never run
  };
  sim::BoardConfig config = OpenWindowsBoard();
  // The index is the port's offset from 0xE300. (0x5C & 0x0F) | 0xA0 gives 0xAC, while the 0xFF at
  // 0x11 shows that a plain write replaces the byte and does not merge into it.
  config.boardController[0x10] = 0x5C;
  config.boardController[0x11] = 0xFF;
  config.boardController[0x12] = 0x01;
  BoardModel board(config);
  sim::ScopedActiveBoard active(&board);
  RunIoScript(script, 2);
  EXPECT_EQ(MatchSequence(board.AccessTrace().Entries(),
                          {In(0xE310, 0x5C), Out(0xE310, 0xAC), Out(0xE311, 0x3C)}),
            "");
  EXPECT_EQ(board.BoardControllerReg(0xE312), 0x01);
}

TEST(RunIoScript, CountZeroTouchesNothing) {
  BoardModel board(OpenWindowsBoard());
  sim::ScopedActiveBoard active(&board);
  RunIoScript(SuperIoScript, 0);
  EXPECT_TRUE(board.AccessTrace().Entries().empty());
}

TEST(VariableServicesNotifyDescriptor, IsOneTerminatedCallbackForTheVariablePpi) {
  // 0x80000000 ends the descriptor list and 0x20 marks a callback notification, so PEI looks for
  // no further entry after this one.
  EXPECT_EQ(VariableServicesNotifyDescriptor.Flags, 0x80000020u);
  const EFI_GUID& g = *VariableServicesNotifyDescriptor.Guid;
  EXPECT_EQ(g.Data1, 0x2AB86EF5u);
  EXPECT_EQ(g.Data2, 0xECB5);
  EXPECT_EQ(g.Data3, 0x4134);
  const uint8_t data4[8] = {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4};
  EXPECT_EQ(0, memcmp(g.Data4, data4, 8));
  EXPECT_EQ(VariableServicesNotifyDescriptor.Notify, &OnVariableServicesReady);
}

TEST(BoardDecodeRequests, HoldsTheTwoBoardRequests) {
  // Asserted first because the copy below takes two entries of 8 bytes. They hold little-endian
  // words: start 0x68 with length 8, and start 0x2E0 with length 0x32, which runs to 0x311 and so
  // needs both kRange2E0 and kRange300.
  ASSERT_EQ(kBoardDecodeRequestCount, 2u);
  uint8_t bytes[16];
  memcpy(bytes, BoardDecodeRequests, sizeof(bytes));
  const uint8_t expected[16] = {0x68, 0x00, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00,
                                0xE0, 0x02, 0x32, 0x00, 0xFF, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof(bytes)));
}
