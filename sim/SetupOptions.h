// Where the board's options sit in its "Setup" and "PchSetup" variables, as
// the platform lays them out: each port block's seven option bytes, and the
// two bytes that select the board controller's option bits
// (hw::boardctl::OptionBits).
#pragma once

#include <array>
#include <cstdint>

#include "Registers.h"

namespace sim::setupvar {

// "Setup": the options of each port block, by hw::boardctl::BlockControl
// instance (block A, block B).
inline constexpr std::array<uint32_t, 2> kBlockOptions = {0xCF1, 0xCF8};
static_assert(kBlockOptions.size() == hw::boardctl::BlockControl::kInstances);

// A block's option bytes, by position from its kBlockOptions offset.
namespace block {
inline constexpr uint32_t kEnable = 0;  // 0: the block off
inline constexpr uint32_t kMode = 1;    // into BlockControl::Mode
inline constexpr uint32_t kData3 = 2;
inline constexpr uint32_t kData1 = 3;
inline constexpr uint32_t kData2 = 4;
inline constexpr uint32_t kData4 = 5;
inline constexpr uint32_t kMode3Data1 = 6;  // data port 1 in mode 3
inline constexpr uint32_t kBytes = 7;
}  // namespace block

// "Setup": the byte that selects OptionBits::FromSetup.
inline constexpr uint32_t kSetupOptionBit = 0xC6F;
// "PchSetup": the byte that selects OptionBits::FromPchSetup.
inline constexpr uint32_t kPchSetupOptionBit = 0x06;

}  // namespace sim::setupvar
