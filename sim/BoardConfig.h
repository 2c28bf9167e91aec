// A board's description: the chipset's identity and initial registers, the
// devices' initial state and the P2SB's behaviour. Plain data; the model is
// built from it after ValidateBoardConfig accepts it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BoardController.h"
#include "LdnRegisters.h"
#include "P2sbEngine.h"
#include "Registers.h"

namespace sim {

// From here to 4 GiB the address space is the firmware's own in every run:
// the cache-as-RAM stack and the PEI core's memory of the emulated machine,
// and the flash that holds the image. No board device may be mapped there.
inline constexpr uint32_t kFirmwareMemoryBase = 0xFEF00000;
inline constexpr uint32_t kMchbarBytes = hw::mchbar::kBytes;

struct BoardConfig {
  // Chipset.
  uint32_t cfgWindowBase = 0xC0000000;       // configuration window: segments 0 and 1, 256 MB each
  uint32_t cfgWindowSegments = 2;            // 1 (segment 0 only) or 2
  uint32_t sidebandWindowBase = 0xE0000000;  // the P2SB's window: 256 MB
  // What the chipset has. Without MCHBAR the host bridge's 0x48 reads 0.
  // Without eSPI targets 1..3 they are never enabled and the bridge's space
  // ends at 0x100 (their registers at 0x200 and up read all ones).
  bool mchbarPresent = true;
  bool espiTargetsPresent = true;
  uint16_t lpcDeviceId = 0x7E00;
  uint8_t socKind = 0;              // host bridge 0xFC
  uint32_t mchbarReg = 0xFED10001;  // host bridge 0x48 as read (bit 0 enable)
  uint8_t secondaryBusByte = 0x80;  // MCHBAR + 0x6DA8
  std::array<bool, 4> espiTargetEnabled = {true, false, false, false};  // [1..3] used
  // Initial LPC/eSPI registers (primary bridge; the second bridge starts at 0).
  uint16_t ioDecodeRanges = 0;
  std::array<uint16_t, 4> ioEnables = {};
  std::array<uint32_t, 4> genericRanges0 = {};       // target 0 slots 0..3
  std::array<uint32_t, 4> genericRangesTarget = {};  // [1..3]: single slot of targets 1..3
  P2sbConfig p2sb;
  // Further functions, by segment address (segment in bit 32, bus, device and
  // function in bits 27:12, the rest 0), present with nothing implemented:
  // every configuration register reads 0 and ignores writes. The functions
  // above take precedence at the same address.
  std::vector<uint64_t> blankFunctions;
  // Super I/O.
  std::map<uint8_t, uint8_t> superIoChip = [] {
    std::map<uint8_t, uint8_t> chip;
    chip[hw::superio::ChipLevel::Offset()] = 0x80;
    return chip;
  }();
  std::map<uint8_t, LdnRegisters> superIoLdn;  // ldn -> reg -> value
  // Further private registers behind the sideband: port -> dword offset ->
  // initial value, and bits that ignore writes. Port 0x6D always exists.
  std::map<uint8_t, std::map<uint32_t, uint32_t>> privateRegs;
  std::map<uint8_t, std::map<uint32_t, uint32_t>> privateReadOnly;
  // Board controller.
  BoardController::Registers boardController = [] {
    BoardController::Registers r{};
    Write<hw::boardctl::OptionBits>(r, hw::boardctl::OptionBits::FromRaw(0xA4));
    return r;
  }();
};

// The default board: every field as initialised above.
BoardConfig DefaultBoardConfig();

// The fields of a description that ValidateBoardConfig checks.
enum class BoardField : uint8_t {
  MchbarReg,
  CfgWindowBase,
  CfgWindowSegments,
  SidebandWindowBase,
  LpcDeviceId,
  EspiTargetEnabled,    // entry: the target
  IoEnables,            // entry: the target
  GenericRangesTarget,  // entry: the target
  SuperIoChip,
  SuperIoLdn,
  P2sbResponse,
  P2sbStatusKeptBits,
  BlankFunctions,
  PrivateRegs,
  PrivateReadOnly,
};

// The field's name as BoardConfig spells it ("mchbarReg", "p2sb.response").
const char* FieldName(BoardField field);

// Why a description is not usable: the field, the entry of a table field
// (superIoChip: the register; superIoLdn: the logical device, then the
// register; blankFunctions: the address; privateRegs, privateReadOnly: the
// port, then the offset), and the reason, which names the value but not the
// field; for a rule that two fields break together, the other field too.
struct BoardConfigError {
  BoardField field;
  uint64_t entry = 0;
  uint64_t subEntry = 0;
  std::string reason;
  // A rule between two fields: the other one, and the reason as it names
  // that field's value. A reader blames the one its input set.
  std::optional<BoardField> other;
  std::string otherReason;
};

// "field[entry]: reason", for messages without a better name for the field;
// "[0xNN]" (the entry) only for superIoLdn, privateRegs, privateReadOnly and
// the fields by target, whose reason does not name it.
std::string Describe(const BoardConfigError& error);

// Nothing when the description is usable, else the first rule it breaks.
//   nullopt            every rule holds
//   BoardConfigError   the first rule broken: its field, entry and reason
// Throws nothing.
std::optional<BoardConfigError> ValidateBoardConfig(const BoardConfig& config);

}  // namespace sim
