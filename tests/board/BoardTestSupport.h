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
// Bit 0 enables the range, the low half holds its base, and bits 23:18 name address bits the match
// ignores. Here 0x1C frees bits 4:2 on top of the dword's own two, so the range spans 0x20 ports,
// up to 0x2FF.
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

// Member order matters because the braces below fill it by position: the third value is data3,
// ahead of data1, and it ends up at port +3 of the block.
struct BlockOptions {
  uint8_t enable, mode, data3, data1, data2, data4, mode3Data1;
};

// Writes seven bytes through operator[], which does not check bounds, so `setup` must already
// reach past the block that starts at `offset`.
inline void PutBlock(std::vector<uint8_t>& setup, size_t offset, const BlockOptions& o) {
  namespace block = sim::setupvar::block;
  setup[offset + block::kEnable] = o.enable;
  setup[offset + block::kMode] = o.mode;
  setup[offset + block::kData3] = o.data3;
  setup[offset + block::kData1] = o.data1;
  setup[offset + block::kData2] = o.data2;
  setup[offset + block::kData4] = o.data4;
  setup[offset + block::kMode3Data1] = o.mode3Data1;
}

struct Options {
  BlockOptions a{1, 2, 0x33, 0x11, 0x22, 0x44, 0x55};
  BlockOptions b{1, 3, 0x66, 0x77, 0x88, 0x99, 0xAB};
  uint8_t setupBit0 = 0;     // "Setup" 0xC6F
  uint8_t pchSetupBit1 = 1;  // "PchSetup" 0x06
  // Stored lengths, not buffer sizes: a smaller value cuts option bytes off the end.
  size_t setupSize = kSetupVariableSize;
  size_t pchSetupSize = kPchSetupVariableSize;
  bool hasSetup = true;
  bool hasPchSetup = true;
};

// Options go into oversized zeroed vectors first and the length is applied afterwards, so a short
// variable simply loses its tail: pchSetupSize 6 drops the option byte at 0x06, while 7 keeps it.
inline std::vector<sim::Variable> MakeVariables(const Options& o) {
  std::vector<uint8_t> setup(kSetupVariableSize + 0x10, 0);
  PutBlock(setup, kSetupBlockA, o.a);
  PutBlock(setup, kSetupBlockB, o.b);
  setup[kSetupBit0Option] = o.setupBit0;
  setup.resize(o.setupSize);
  std::vector<uint8_t> pchSetup(kPchSetupVariableSize + 0x10, 0);
  pchSetup[kPchSetupBit1Option] = o.pchSetupBit1;
  pchSetup.resize(o.pchSetupSize);
  std::vector<sim::Variable> vars;
  if (o.hasSetup) vars.push_back({u"Setup", kSetupVariableGuid, 0x7, setup});
  if (o.hasPchSetup) vars.push_back({u"PchSetup", kPchSetupVariableGuid, 0x7, pchSetup});
  return vars;
}

// A board whose Super I/O and board controller windows are already open.
inline sim::BoardConfig OpenWindowsBoard() {
  sim::BoardConfig board = sim::DefaultBoardConfig();
  board.genericRanges0 = {kRangeSuperIo, kRangeBoardCtl, 0, 0};
  return board;
}

// Both ends are inclusive and trace order is kept; passing one port twice selects that port alone.
inline std::vector<sim::TraceEntry> Ports(const std::vector<sim::TraceEntry>& trace, uint32_t first,
                                          uint32_t last) {
  std::vector<sim::TraceEntry> out;
  for (const auto& e : trace)
    if (e.space == sim::Space::Io && e.address >= first && e.address <= last) out.push_back(e);
  return out;
}

inline size_t CountFlagged(const std::vector<sim::TraceEntry>& trace) {
  size_t n = 0;
  for (const auto& e : trace) n += e.Flagged() ? 1 : 0;
  return n;
}

// Ordered-sequence shorthands.
inline sim::Expect In(uint16_t port, int64_t value = -1) {
  // The 1 is the access width in bytes. The default -1 lies outside what a byte can hold, so it
  // leaves the value open where a test only cares that the access happened.
  return {sim::Space::Io, sim::Op::Read, 1, port, value};
}
inline sim::Expect Out(uint16_t port, int64_t value = -1) {
  return {sim::Space::Io, sim::Op::Write, 1, port, value};
}

}  // namespace boardtest
