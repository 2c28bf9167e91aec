// Shared helpers of the board tests: option variables, board configurations
// with the board's windows already open, and trace filters.
#pragma once

#include <cstdint>
#include <vector>

#include "board/BoardIo.h"
#include "sim/BoardModel.h"
#include "sim/HostRun.h"
#include "sim/PeiCore.h"
#include "sim/Registers.h"
#include "sim/SetupOptions.h"
#include "sim/Trace.h"

namespace boardtest {

// Generic range register images as the bridge holds them.
inline constexpr uint32_t kRangeSuperIo = 0x00040069;   // 0x68..0x6F
inline constexpr uint32_t kRange2E0 = 0x001C02E1;       // 0x2E0..0x2FF
inline constexpr uint32_t kRange300 = 0x001C0301;       // 0x300..0x31F
inline constexpr uint32_t kRangeBoardCtl = 0x00FCE301;  // 0xE300..0xE3FF

inline constexpr uint16_t kSioIndex = hw::superio::kIndexPort;
inline constexpr uint16_t kSioData = hw::superio::kDataPort;
inline constexpr uint16_t kBlockA = hw::boardctl::BlockControl::Offset(0);
inline constexpr uint16_t kBlockB = hw::boardctl::BlockControl::Offset(1);
inline constexpr uint16_t kBoardCtl = hw::boardctl::OptionBits::Offset();
inline constexpr uint16_t kBoardCtlFirst = hw::boardctl::kFirstPort;
inline constexpr uint16_t kBoardCtlLast = hw::boardctl::kLastPort;

inline constexpr size_t kSetupBlockA = sim::setupvar::kBlockOptions[0];
inline constexpr size_t kSetupBlockB = sim::setupvar::kBlockOptions[1];
inline constexpr size_t kSetupBit0Option = sim::setupvar::kSetupOptionBit;
inline constexpr size_t kPchSetupBit1Option = sim::setupvar::kPchSetupOptionBit;

struct BlockOptions {
  uint8_t Enable, Mode, Data3, Data1, Data2, Data4, Mode3Data1;
};

inline void PutBlock(std::vector<uint8_t>& Setup, size_t Offset, const BlockOptions& O) {
  namespace block = sim::setupvar::block;
  Setup[Offset + block::kEnable] = O.Enable;
  Setup[Offset + block::kMode] = O.Mode;
  Setup[Offset + block::kData3] = O.Data3;
  Setup[Offset + block::kData1] = O.Data1;
  Setup[Offset + block::kData2] = O.Data2;
  Setup[Offset + block::kData4] = O.Data4;
  Setup[Offset + block::kMode3Data1] = O.Mode3Data1;
}

struct Options {
  BlockOptions A{1, 2, 0x33, 0x11, 0x22, 0x44, 0x55};
  BlockOptions B{1, 3, 0x66, 0x77, 0x88, 0x99, 0xAB};
  uint8_t SetupBit0 = 0;     // "Setup" 0xC6F
  uint8_t PchSetupBit1 = 1;  // "PchSetup" 0x06
  size_t SetupSize = kSetupVariableSize;
  size_t PchSetupSize = kPchSetupVariableSize;
  bool HasSetup = true;
  bool HasPchSetup = true;
};

inline std::vector<sim::Variable> MakeVariables(const Options& O) {
  std::vector<uint8_t> Setup(kSetupVariableSize + 0x10, 0);
  PutBlock(Setup, kSetupBlockA, O.A);
  PutBlock(Setup, kSetupBlockB, O.B);
  Setup[kSetupBit0Option] = O.SetupBit0;
  Setup.resize(O.SetupSize);
  std::vector<uint8_t> PchSetup(kPchSetupVariableSize + 0x10, 0);
  PchSetup[kPchSetupBit1Option] = O.PchSetupBit1;
  PchSetup.resize(O.PchSetupSize);
  std::vector<sim::Variable> Vars;
  if (O.HasSetup) Vars.push_back({u"Setup", kSetupVariableGuid, 0x7, Setup});
  if (O.HasPchSetup) Vars.push_back({u"PchSetup", kPchSetupVariableGuid, 0x7, PchSetup});
  return Vars;
}

// A board whose Super I/O and board controller windows are already open.
inline sim::BoardConfig OpenWindowsBoard() {
  sim::BoardConfig Board = sim::DefaultBoardConfig();
  Board.genericRanges0 = {kRangeSuperIo, kRangeBoardCtl, 0, 0};
  return Board;
}

inline std::vector<sim::TraceEntry> Ports(const std::vector<sim::TraceEntry>& Trace, uint32_t First,
                                          uint32_t Last) {
  std::vector<sim::TraceEntry> Out;
  for (const auto& E : Trace)
    if (E.space == sim::Space::Io && E.address >= First && E.address <= Last) Out.push_back(E);
  return Out;
}

inline size_t CountFlagged(const std::vector<sim::TraceEntry>& Trace) {
  size_t N = 0;
  for (const auto& E : Trace) N += E.Flagged() ? 1 : 0;
  return N;
}

// Ordered-sequence shorthands.
inline sim::Expect In(uint16_t Port, int64_t Value = -1) {
  return {sim::Space::Io, sim::Op::Read, 1, Port, Value};
}
inline sim::Expect Out(uint16_t Port, int64_t Value = -1) {
  return {sim::Space::Io, sim::Op::Write, 1, Port, Value};
}

}  // namespace boardtest
