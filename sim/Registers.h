// The hardware's registers as the host side sees them, each described once:
// a type that carries its space, its offset (or the offsets of its
// instances), its width and its fields, named with their bits. The board
// model, the report, the fuzzers and the test helpers read and build register
// values only through these descriptions, and reach a register of a
// function's configuration space or of the port space with Read<R> and
// Write<R> (sim/PciFunction.h, sim/BoardController.h). They are written from how the
// chipset behaves and share nothing with the module's own constants; tests
// are the one place where the two views meet. The machinery behind the types
// is in sim/RegisterTypes.h; the address layouts that are not registers
// (window offsets, the ports of each fixed decode) in sim/AddressLayout.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "AddressLayout.h"
#include "RegisterTypes.h"

namespace hw {

// Every PCI function: vendor and device id, read-only.
namespace pci {
struct VendorId : Register<VendorId, RegSpace::Function, uint16_t, 0x00> {};
struct DeviceId : Register<DeviceId, RegSpace::Function, uint16_t, 0x02> {};
inline constexpr uint32_t kIdBytes = VendorId::kBytes + DeviceId::kBytes;
inline constexpr uint16_t kIntelVendor = 0x8086;
}  // namespace pci

// ---- Host bridge, 00:00.0 ----
namespace host {
inline constexpr uint16_t kDeviceIdValue = 0x7D01;
// The MCHBAR block's base, low and high halves.
struct MchbarLow : Register<MchbarLow, RegSpace::Function, uint32_t, 0x48> {
  using Enable = Bit<0>;
  // Bits 14:1 are reserved: the 32 KiB block's base has them clear.
  using Reserved = Bits<14, 1>;
  static constexpr uint32_t kAddressMask = ~Enable::kMask;
  // Where the block lies, enabled or not: the register without its enable.
  static constexpr uint32_t BlockBase(Value low) { return low.Raw() & kAddressMask; }
};
struct MchbarHigh : Register<MchbarHigh, RegSpace::Function, uint32_t, 0x4C> {};
// Where the host bridge decodes the MCHBAR block: enabled, and below 4 GiB.
//   nullopt  the enable bit is clear, or the high half is not 0
constexpr std::optional<uint32_t> DecodedMchbar(MchbarLow::Value low, MchbarHigh::Value high) {
  if (!MchbarLow::Enable::On(low) || high.Raw() != 0) return std::nullopt;
  return MchbarLow::BlockBase(low);
}
struct SocKind : Register<SocKind, RegSpace::Function, uint8_t, 0xFC> {};  // read-only
// SoC kind whose second bridge sits one bus above the MCHBAR byte.
inline constexpr uint8_t kSocKindBusPlusOne = 4;
}  // namespace host

// ---- MCHBAR block ----
namespace mchbar {
inline constexpr uint32_t kBytes = 0x8000;
struct SecondaryBus : Register<SecondaryBus, RegSpace::Mchbar, uint8_t, 0x6DA8> {};
// The host bridge's copies of the LPC/eSPI bridge's decode registers: the
// decode ranges, target 0's enables, and each generic range (instances as
// lpc::GenericRange's). Plain storage: the hardware keeps them in step only
// because software writes both.
struct DecodeRangesMirror : Register<DecodeRangesMirror, RegSpace::Mchbar, uint32_t, 0x7A70> {};
struct EnablesMirror : Register<EnablesMirror, RegSpace::Mchbar, uint32_t, 0x7A74> {};
struct GenericMirror : Register<GenericMirror, RegSpace::Mchbar, uint32_t, 0x7A30, 0x7A34, 0x7A38,
                                0x7A3C, 0x7ABC, 0x7AC8, 0x7AD0> {};
}  // namespace mchbar

// ---- LPC/eSPI bridge, 00:1F.0 (and the second bridge, same layout) ----
namespace lpc {
inline constexpr uint32_t kDevice = 31;
inline constexpr uint32_t kFunction = 0;
inline constexpr uint32_t kTargets = 4;
inline constexpr uint32_t kTarget0Slots = 4;
// A bridge without eSPI targets 1..3 is a conventional PCI function: its
// configuration space ends here, and everything above reads all ones.
inline constexpr uint32_t kConventionalSpaceBytes = 0x100;

// The variants whose device id, under this mask, has a second bridge.
inline constexpr uint16_t kVariantMask = 0xFFE0;
inline constexpr std::array<uint16_t, 2> kVariantsWithSecondBridge = {0xAE00, 0xB700};
constexpr bool HasSecondBridge(uint16_t deviceId) {
  for (uint16_t variant : kVariantsWithSecondBridge) {
    if ((deviceId & kVariantMask) == variant) return true;
  }
  return false;
}

// I/O decode ranges: which address each fixed decode uses.
struct IoDecodeRanges : Register<IoDecodeRanges, RegSpace::Function, uint16_t, 0x80> {
  using SerialA = Bits<2, 0>;
  using SerialB = Bits<6, 4>;
  using Parallel = Bits<9, 8>;
  using Floppy = Bit<12>;
};

// I/O enables, one instance per target.
struct IoEnables : Register<IoEnables, RegSpace::Function, uint16_t, 0x82, 0xA0, 0x200, 0x240> {
  using SerialA = Bit<0>;
  using SerialB = Bit<1>;
  using Parallel = Bit<2>;
  using Floppy = Bit<3>;
  using GameLow = Bit<8>;           // 0x200..0x207
  using GameHigh = Bit<9>;          // 0x208..0x20F
  using Keyboard = Bit<10>;         // kKeyboardPorts
  using Microcontroller = Bit<11>;  // kMicrocontrollerPorts
  using SuperIo2E = Bit<12>;        // kSuperIo2EPorts
  using SuperIo4E = Bit<13>;        // kSuperIo4EPorts
};
static_assert(IoEnables::kInstances == kTargets);

// Generic I/O range: target 0 has four slots, targets 1..3 one; instance
// Index(target, slot). The base is compared as written; each mask bit makes
// one port address bit, from bit 2 up, a don't-care.
struct GenericRange : Register<GenericRange, RegSpace::Function, uint32_t, 0x84, 0x88, 0x8C, 0x90,
                               0xA4, 0x204, 0x244> {
  using Enable = Bit<0>;
  using Base = Bits<15, 2>;
  using Mask = Bits<23, 18>;
  static constexpr uint32_t kBaseAddressMask = Base::kMask;
  static constexpr uint32_t kAddressUnit = 4;  // Base and Mask count in 4-port units

  // Precondition: target < kTargets, and slot < kTarget0Slots on target 0;
  // the slot of targets 1..3 is not looked at.
  static constexpr size_t Index(uint32_t target, uint32_t slot) {
    return target == 0 ? slot : kTarget0Slots - 1 + target;
  }
  static constexpr uint32_t SlotOffset(uint32_t target, uint32_t slot) {
    return Offset(Index(target, slot));
  }
  // Port address bits the mask makes don't-cares.
  static constexpr uint32_t IgnoredPortBits(Value reg) { return Mask::Get(reg) * kAddressUnit; }
};
static_assert(GenericRange::kInstances == kTarget0Slots + kTargets - 1);

// Whether target `target`'s registers lie inside a conventional bridge's
// space, so that a bridge without eSPI targets still has them.
// Precondition: target < kTargets.
constexpr bool InConventionalSpace(uint32_t target) {
  return IoEnables::Offset(target) < kConventionalSpaceBytes &&
         GenericRange::SlotOffset(target, 0) < kConventionalSpaceBytes;
}
static_assert(GenericRange::SlotOffset(0, 3) == GenericRange::SlotOffset(0, 0) + 12);
static_assert((GenericRange::Enable::kMask | GenericRange::Base::kMask |
               GenericRange::Mask::kMask) == 0x00FCFFFD);
static_assert(mchbar::GenericMirror::kInstances == GenericRange::kInstances);
}  // namespace lpc

// ---- P2SB bridge, 00:1F.1: the sideband message registers ----
namespace p2sb {
inline constexpr uint32_t kDevice = 31;
inline constexpr uint32_t kFunction = 1;
inline constexpr uint16_t kDeviceIdValue = 0x7E20;

struct Address : Register<Address, RegSpace::Function, uint32_t, 0xD0> {
  using Port = Bits<31, 24>;
  using OffsetLow = Bits<15, 0>;
};
struct Data : Register<Data, RegSpace::Function, uint32_t, 0xD4> {};
// The status byte, then the opcode byte above it.
struct Status : Register<Status, RegSpace::Function, uint8_t, 0xD8> {
  using Busy = Bit<0>;
  using Response = Bits<2, 1>;
  using Kept = Bits<6, 3>;  // software's own bits
  static constexpr uint8_t kHardwareBits = Busy::kMask | Response::kMask;
};
struct Opcode : Register<Opcode, RegSpace::Function, uint8_t, 0xD9> {};
struct Routing : Register<Routing, RegSpace::Function, uint16_t, 0xDA> {
  using ByteEnables = Bits<15, 12>;
};
// The private offset's bits 31:16.
struct ExtAddress : Register<ExtAddress, RegSpace::Function, uint32_t, 0xDC> {
  static constexpr unsigned kShift = 16;
};

// The opcodes the engine knows, as values of the opcode register: only a
// value of that register compares with them.
namespace op {
inline constexpr Opcode::Value kMemoryWrite = Opcode::FromRaw(0x01);
inline constexpr Opcode::Value kPciWrite = Opcode::FromRaw(0x05);
inline constexpr Opcode::Value kPrivateRead = Opcode::FromRaw(0x06);
inline constexpr Opcode::Value kPrivateWrite = Opcode::FromRaw(0x07);
inline constexpr Opcode::Value kOtherWrite = Opcode::FromRaw(0x13);
// Opcodes that carry data to the target and return none.
inline constexpr std::array<Opcode::Value, 4> kWrites = {kMemoryWrite, kPciWrite, kPrivateWrite,
                                                         kOtherWrite};
}  // namespace op
}  // namespace p2sb

// ---- eSPI port's private registers: the target enables ----
namespace espi {
inline constexpr uint8_t kPort = 0x6D;
// Target 1's configuration, with its enable.
struct Target1Config : Register<Target1Config, RegSpace::Private, uint32_t, 0xC210> {
  using Enable = Bit<12>;
};
// Targets 2 and 3's configurations (instance target - 2), with theirs.
struct Target23Config : Register<Target23Config, RegSpace::Private, uint32_t, 0xC218, 0xC21C> {
  using Enable = Bit<0>;
};
// Where each target's enable sits, index 1..3; target 0 is always enabled.
struct TargetEnable {
  uint32_t offset;
  uint32_t bit;
};
inline constexpr std::array<TargetEnable, 4> kTargetEnable = {
    {{0, 0},
     {Target1Config::Offset(), Target1Config::Enable::kMask},
     {Target23Config::Offset(0), Target23Config::Enable::kMask},
     {Target23Config::Offset(1), Target23Config::Enable::kMask}}};
}  // namespace espi

// ---- Super I/O configuration interface ----
namespace superio {
inline constexpr uint16_t kIndexPort = 0x6E;
inline constexpr uint16_t kDataPort = 0x6F;
inline constexpr uint8_t kFirstLdnReg = 0x30;  // registers from here belong to the selected LDN
// The chip's registers.
struct LdnSelect : Register<LdnSelect, RegSpace::SuperIoChip, uint8_t, 0x07> {};
struct ChipLevel : Register<ChipLevel, RegSpace::SuperIoChip, uint8_t, 0x23> {
};  // the script sets it
// The selected logical device's registers.
struct Activate : Register<Activate, RegSpace::SuperIoLdn, uint8_t, 0x30> {
  using Active = Bit<0>;
};
struct BaseHigh : Register<BaseHigh, RegSpace::SuperIoLdn, uint8_t, 0x60> {};
struct BaseLow : Register<BaseLow, RegSpace::SuperIoLdn, uint8_t, 0x61> {};
// The first port a logical device decodes: its base, high byte first.
constexpr uint16_t IoBase(BaseHigh::Value high, BaseLow::Value low) {
  return static_cast<uint16_t>(high.Raw() << 8 | low.Raw());
}
static_assert(LdnSelect::Offset() < kFirstLdnReg && ChipLevel::Offset() < kFirstLdnReg);
static_assert(Activate::Offset() >= kFirstLdnReg && BaseHigh::Offset() >= kFirstLdnReg &&
              BaseLow::Offset() == BaseHigh::Offset() + 1);
// The chip's logical devices a boot may set up, with the ports each decodes
// from its base; 0 ports: not known, only the base port is counted.
struct LogicalDevice {
  uint8_t ldn;
  const char* name;
  uint16_t ports;
};
inline constexpr std::array<LogicalDevice, 2> kLogicalDevices = {
    {{1, "serial port", 8}, {6, "logical device 6", 0}}};
}  // namespace superio

// ---- Board controller: 256 byte registers ----
namespace boardctl {
// The control register of each port block (A, B); its data registers are
// the kBlockDataPorts ports after it.
struct BlockControl : Register<BlockControl, RegSpace::Port, uint8_t, 0xE316, 0xE326> {
  using On = Bit<0>;
  using Mode = Bits<2, 1>;
};
inline constexpr uint16_t kBlockDataPorts = 4;
// The register the options set bits 1:0 of.
struct OptionBits : Register<OptionBits, RegSpace::Port, uint8_t, 0xE34A> {
  using FromSetup = Bit<0>;     // set when the "Setup" option byte is 0
  using FromPchSetup = Bit<1>;  // set when the "PchSetup" option byte is 0
  using Kept = Bits<6, 2>;
  using Cleared = Bit<7>;  // cleared by every write
};
static_assert(BlockControl::Offset(0) >= kFirstPort && OptionBits::Offset() <= kLastPort);
}  // namespace boardctl

}  // namespace hw
