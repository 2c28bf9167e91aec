// RunIoScript and the Super I/O script, on a board model alone.
#include <gtest/gtest.h>

#include "BoardTestSupport.h"

using namespace boardtest;
using sim::BoardModel;
using sim::MatchSequence;

namespace {

sim::BoardConfig WithChip23(uint8_t Value, bool WindowOpen = true) {
  sim::BoardConfig Config = WindowOpen ? OpenWindowsBoard() : sim::DefaultBoardConfig();
  Config.superIoChip[0x23] = Value;
  Config.superIoLdn[1] = {{0x30, 0x00}, {0x60, 0x02}, {0x61, 0xE8}};
  Config.superIoLdn[6] = {{0x30, 0x01}};
  return Config;
}

}  // namespace

TEST(SuperIoScript, MakesFifteenAccessesInTableOrder) {
  BoardModel Board(WithChip23(0x80));
  sim::ScopedActiveBoard Active(&Board);
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  // Exactly one read: the data port, right after 0x23 was selected.
  EXPECT_EQ(MatchSequence(Board.AccessTrace().Entries(),
                          {Out(kSioIndex, 0x23), In(kSioData, 0x80), Out(kSioData, 0x81),
                           Out(kSioIndex, 0x07), Out(kSioData, 0x06), Out(kSioIndex, 0x30),
                           Out(kSioData, 0x00), Out(kSioIndex, 0x07), Out(kSioData, 0x01),
                           Out(kSioIndex, 0x61), Out(kSioData, 0xF8), Out(kSioIndex, 0x60),
                           Out(kSioData, 0x03), Out(kSioIndex, 0x30), Out(kSioData, 0x01)}),
            "");
}

TEST(SuperIoScript, LeavesSerialPortActiveAtStandardBase) {
  BoardModel Board(WithChip23(0x80));
  sim::ScopedActiveBoard Active(&Board);
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  auto Ldns = Board.SuperIoLdns();
  EXPECT_EQ(Ldns[1].regs[0x30], 0x01);
  EXPECT_EQ(Ldns[1].regs[0x60], 0x03);
  EXPECT_EQ(Ldns[1].regs[0x61], 0xF8);
  EXPECT_EQ(Ldns[6].regs[0x30], 0x00);
  EXPECT_EQ(Board.SuperIoChipReg(0x23), 0x81);
}

TEST(SuperIoScript, Register23KeepsBits7To1AndSetsBit0) {
  const struct {
    uint8_t read, written;
  } Cases[] = {{0x00, 0x01}, {0xFE, 0xFF}, {0x81, 0x81}, {0x5A, 0x5B}};
  for (const auto& C : Cases) {
    BoardModel Board(WithChip23(C.read));
    sim::ScopedActiveBoard Active(&Board);
    RunIoScript(SuperIoScript, kSuperIoScriptCount);
    auto Data = Ports(Board.AccessTrace().Entries(), kSioData, kSioData);
    ASSERT_GE(Data.size(), 2u);
    EXPECT_EQ(Data[0].op, sim::Op::Read);
    EXPECT_EQ(Data[1].value, C.written) << std::hex << unsigned(C.read);
    EXPECT_EQ(Board.SuperIoChipReg(0x23), C.written);
  }
}

TEST(SuperIoScript, ChangesNothingWithoutTheWindow) {
  BoardModel Board(WithChip23(0x80, /*WindowOpen=*/false));
  sim::ScopedActiveBoard Active(&Board);
  const auto LdnsBefore = Board.SuperIoLdns();
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  EXPECT_EQ(Board.AccessTrace().Entries().size(), 15u);
  EXPECT_EQ(CountFlagged(Board.AccessTrace().Entries()), 15u);
  EXPECT_EQ(Board.SuperIoChipReg(0x23), 0x80);
  auto Ldns = Board.SuperIoLdns();
  EXPECT_EQ(Ldns[1].regs, LdnsBefore.at(1).regs);
  EXPECT_EQ(Ldns[6].regs, LdnsBefore.at(6).regs);
}

TEST(RunIoScript, RunsCountEntriesAndMasksOnlyWhenAndMaskIsSet) {
  const IO_SCRIPT_ENTRY Script[] = {
      {0xE310, 0x0F, 0xA0},  // read-modify-write
      {0xE311, 0x00, 0x3C},  // plain write, no read
      {0xE312, 0x00, 0x77},  // beyond Count: never run
  };
  sim::BoardConfig Config = OpenWindowsBoard();
  Config.boardController[0x10] = 0x5C;
  Config.boardController[0x11] = 0xFF;
  Config.boardController[0x12] = 0x01;
  BoardModel Board(Config);
  sim::ScopedActiveBoard Active(&Board);
  RunIoScript(Script, 2);
  EXPECT_EQ(MatchSequence(Board.AccessTrace().Entries(),
                          {In(0xE310, 0x5C), Out(0xE310, 0xAC), Out(0xE311, 0x3C)}),
            "");
  EXPECT_EQ(Board.BoardControllerReg(0xE312), 0x01);
}

TEST(RunIoScript, CountZeroTouchesNothing) {
  BoardModel Board(OpenWindowsBoard());
  sim::ScopedActiveBoard Active(&Board);
  RunIoScript(SuperIoScript, 0);
  EXPECT_TRUE(Board.AccessTrace().Entries().empty());
}

TEST(VariableServicesNotifyDescriptor, IsOneTerminatedCallbackForTheVariablePpi) {
  EXPECT_EQ(VariableServicesNotifyDescriptor.Flags, 0x80000020u);
  const EFI_GUID& G = *VariableServicesNotifyDescriptor.Guid;
  EXPECT_EQ(G.Data1, 0x2AB86EF5u);
  EXPECT_EQ(G.Data2, 0xECB5);
  EXPECT_EQ(G.Data3, 0x4134);
  const uint8_t Data4[8] = {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4};
  EXPECT_EQ(0, memcmp(G.Data4, Data4, 8));
  EXPECT_EQ(VariableServicesNotifyDescriptor.Notify, &OnVariableServicesReady);
}

TEST(BoardDecodeRequests, HoldsTheTwoBoardRequests) {
  ASSERT_EQ(kBoardDecodeRequestCount, 2u);
  uint8_t Bytes[16];
  memcpy(Bytes, BoardDecodeRequests, sizeof(Bytes));
  const uint8_t Expected[16] = {0x68, 0x00, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x00,
                                0xE0, 0x02, 0x32, 0x00, 0xFF, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(Bytes, Expected, sizeof(Bytes)));
}
