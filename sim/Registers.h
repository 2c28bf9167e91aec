// The hardware's registers as the host side sees them, each described once:
// where it sits and what its fields are, named with their bits. The board
// model, the report, the fuzzers and the test helpers read and build register
// values only through these descriptions. They are written from how the
// chipset behaves and share nothing with the module's own constants; tests
// are the one place where the two views meet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace hw {

// Bits Hi..Lo of a register value of type T. Get returns the field moved down
// to bit 0; Set returns `reg` with the field replaced by `field`.
template <unsigned Hi, unsigned Lo, typename T = uint32_t>
struct Field {
  static_assert(Hi >= Lo && Hi < 8 * sizeof(T), "field bits outside the register");
  static constexpr unsigned kShift = Lo;
  static constexpr unsigned kWidth = Hi - Lo + 1;
  static constexpr T kMax = static_cast<T>((uint64_t{1} << kWidth) - 1);
  static constexpr T kMask = static_cast<T>(kMax << Lo);

  static constexpr T Get(T reg) { return static_cast<T>((reg >> Lo) & kMax); }
  static constexpr T Set(T reg, T field) {
    return static_cast<T>((reg & ~kMask) | ((field << Lo) & kMask));
  }
  static constexpr bool On(T reg) { return Get(reg) != 0; }
};

template <unsigned Bit, typename T = uint32_t>
using Flag = Field<Bit, Bit, T>;

// ---- PCI configuration window ----
// Offset of a register inside the window: segment, bus, device, function,
// register. Each segment takes 256 MB.
namespace cfgwindow {
using Segment = Field<28, 28>;
using Bus = Field<27, 20>;
using Device = Field<19, 15>;
using Function = Field<14, 12>;
using Register = Field<11, 0>;
inline constexpr uint32_t kSpaceBytes = 0x1000;  // one function's configuration space
inline constexpr uint32_t kSegmentBytes = 0x10000000;
inline constexpr uint32_t kSegments = 2;

constexpr uint32_t Offset(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg = 0) {
  return Bus::Set(0, bus) | Device::Set(0, device) | Function::Set(0, function) |
         Register::Set(0, reg);
}
}  // namespace cfgwindow

// Every PCI function: vendor and device id, read-only.
namespace pci {
inline constexpr uint32_t kVendorId = 0x00;
inline constexpr uint32_t kDeviceId = 0x02;
inline constexpr uint32_t kIdBytes = 4;
inline constexpr uint16_t kIntelVendor = 0x8086;
}  // namespace pci

// ---- Host bridge, 00:00.0 ----
namespace host {
inline constexpr uint16_t kDeviceIdValue = 0x7D01;
inline constexpr uint32_t kMchbarLow = 0x48;
inline constexpr uint32_t kMchbarHigh = 0x4C;
using MchbarEnable = Flag<0>;
// Bits 14:1 are reserved: the 32 KiB block's base has them clear.
using MchbarReserved = Field<14, 1>;
inline constexpr uint32_t kMchbarAddressMask = ~MchbarEnable::kMask;
inline constexpr uint32_t kSocKind = 0xFC;  // read-only byte
// SoC kind whose second bridge sits one bus above the MCHBAR byte.
inline constexpr uint8_t kSocKindBusPlusOne = 4;
}  // namespace host

// ---- MCHBAR block ----
namespace mchbar {
inline constexpr uint32_t kBytes = 0x8000;
inline constexpr uint32_t kSecondaryBus = 0x6DA8;  // byte
// The host bridge's copies of the LPC/eSPI bridge's decode registers: the
// decode ranges, target 0's enables, and each target's generic ranges
// (target 0's slot s at + 4 * s). Plain storage: the hardware keeps them in
// step only because software writes both.
inline constexpr uint32_t kDecodeRangesMirror = 0x7A70;
inline constexpr uint32_t kEnablesMirror = 0x7A74;
inline constexpr std::array<uint32_t, 4> kGenericMirror = {0x7A30, 0x7ABC, 0x7AC8, 0x7AD0};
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

// I/O decode ranges (16 bits): which address each fixed decode uses.
namespace decoderanges {
inline constexpr uint32_t kOffset = 0x80;
using SerialA = Field<2, 0, uint16_t>;
using SerialB = Field<6, 4, uint16_t>;
using Parallel = Field<9, 8, uint16_t>;
using Floppy = Flag<12, uint16_t>;
}  // namespace decoderanges

// The serial decode's eight ports, by address code.
inline constexpr std::array<uint16_t, 8> kSerialAddress = {0x3F8, 0x2F8, 0x220, 0x228,
                                                           0x238, 0x2E8, 0x338, 0x3E8};
inline constexpr uint16_t kSerialPorts = 8;
// The parallel decode by address code; code 3 is reserved and decodes nothing.
inline constexpr std::array<uint16_t, 3> kParallelAddress = {0x378, 0x278, 0x3BC};
inline constexpr std::array<uint16_t, 3> kParallelPorts = {8, 8, 4};
// The floppy decode: 8 ports at one of two bases, all but base + 6.
inline constexpr std::array<uint16_t, 2> kFloppyAddress = {0x3F0, 0x370};
inline constexpr uint16_t kFloppyPorts = 8;
inline constexpr uint16_t kFloppyForeignPort = 6;
inline constexpr uint16_t kGamePorts = 8;
inline constexpr uint16_t kGameLow = 0x200;
inline constexpr uint16_t kGameHigh = 0x208;

// I/O enables (16 bits), one register per target.
namespace enables {
inline constexpr std::array<uint32_t, kTargets> kOffset = {0x82, 0xA0, 0x200, 0x240};
using SerialA = Flag<0, uint16_t>;
using SerialB = Flag<1, uint16_t>;
using Parallel = Flag<2, uint16_t>;
using Floppy = Flag<3, uint16_t>;
using GameLow = Flag<8, uint16_t>;           // 0x200..0x207
using GameHigh = Flag<9, uint16_t>;          // 0x208..0x20F
using Keyboard = Flag<10, uint16_t>;         // 0x60, 0x64
using Microcontroller = Flag<11, uint16_t>;  // 0x62, 0x66
using SuperIo2E = Flag<12, uint16_t>;        // 0x2E, 0x2F
using SuperIo4E = Flag<13, uint16_t>;        // 0x4E, 0x4F
}  // namespace enables

// Generic I/O range (32 bits): target 0 has four slots, targets 1..3 one.
// The base is compared as written; each mask bit makes one port address bit,
// from bit 2 up, a don't-care.
namespace generic {
inline constexpr uint32_t kTarget0Offset = 0x84;  // slot s at + 4 * s
inline constexpr std::array<uint32_t, kTargets> kTargetOffset = {0x84, 0xA4, 0x204, 0x244};
using Enable = Flag<0>;
using Base = Field<15, 2>;
using Mask = Field<23, 18>;
inline constexpr uint32_t kBaseAddressMask = Base::kMask;
inline constexpr uint32_t kAddressUnit = 4;  // Base and Mask count in 4-port units

constexpr uint32_t SlotOffset(uint32_t target, uint32_t slot) {
  return target == 0 ? kTarget0Offset + 4 * slot : kTargetOffset[target];
}
// Port address bits the mask makes don't-cares.
constexpr uint32_t IgnoredPortBits(uint32_t reg) { return Mask::Get(reg) * kAddressUnit; }

// The ports an enabled register opens when its mask is a run of low ones:
// from the base, (mask + 1) units, clipped at 0xFFFF.
struct Span {
  uint16_t first, last;
  uint32_t size;
};
constexpr std::optional<Span> PortSpan(uint32_t reg) {
  if (!Enable::On(reg)) return std::nullopt;
  const uint32_t size = (Mask::Get(reg) + 1) * kAddressUnit;
  const uint32_t first = reg & kBaseAddressMask;
  const uint32_t last = first + size - 1 > 0xFFFF ? 0xFFFF : first + size - 1;
  return Span{static_cast<uint16_t>(first), static_cast<uint16_t>(last), size};
}
static_assert((Enable::kMask | Base::kMask | Mask::kMask) == 0x00FCFFFD);
static_assert(PortSpan(0x00FCE301)->size == 256 && PortSpan(0x00FCE301)->last == 0xE3FF);
}  // namespace generic
}  // namespace lpc

// ---- P2SB bridge, 00:1F.1: the sideband message registers ----
namespace p2sb {
inline constexpr uint32_t kDevice = 31;
inline constexpr uint32_t kFunction = 1;
inline constexpr uint16_t kDeviceIdValue = 0x7E20;

inline constexpr uint32_t kAddress = 0xD0;
using AddressPort = Field<31, 24>;
using AddressOffsetLow = Field<15, 0>;
inline constexpr uint32_t kData = 0xD4;
// Status byte, then the opcode byte above it.
inline constexpr uint32_t kStatus = 0xD8;
using StatusBusy = Flag<0, uint8_t>;
using StatusResponse = Field<2, 1, uint8_t>;
using StatusKept = Field<6, 3, uint8_t>;  // software's own bits
inline constexpr uint8_t kStatusHardwareBits = StatusBusy::kMask | StatusResponse::kMask;
inline constexpr uint32_t kOpcode = 0xD9;
inline constexpr uint32_t kRouting = 0xDA;
using RoutingByteEnables = Field<15, 12, uint16_t>;
inline constexpr uint32_t kExtAddress = 0xDC;  // offset bits 31:16
inline constexpr unsigned kExtAddressShift = 16;

inline constexpr uint8_t kOpMemoryWrite = 0x01;
inline constexpr uint8_t kOpPciWrite = 0x05;
inline constexpr uint8_t kOpPrivateRead = 0x06;
inline constexpr uint8_t kOpPrivateWrite = 0x07;
inline constexpr uint8_t kOpOtherWrite = 0x13;
}  // namespace p2sb

// ---- Sideband window: a port's private registers as memory ----
// The window's base is the board's (BoardConfig::sidebandWindowBase); it
// spans one 256 MB segment.
namespace sbwindow {
inline constexpr uint32_t kBytes = 0x10000000;
using Port = Field<23, 16>;
using OffsetHigh = Field<27, 24>;  // private offset bits 19:16
using OffsetLow = Field<15, 0>;
inline constexpr uint32_t kPrivateOffsetMask = 0xFFFFF;  // private offsets are 20 bits

constexpr uint32_t PrivateOffset(uint32_t address) {
  return (OffsetHigh::Get(address) << 16) | OffsetLow::Get(address);
}
}  // namespace sbwindow

// ---- eSPI port's private registers: the target enables ----
namespace espi {
inline constexpr uint8_t kPort = 0x6D;
struct TargetEnable {
  uint32_t offset;
  uint32_t bit;
};
// Index 1..3; target 0 is always enabled.
inline constexpr std::array<TargetEnable, 4> kTargetEnable = {
    {{0, 0}, {0xC210, 1u << 12}, {0xC218, 1u << 0}, {0xC21C, 1u << 0}}};
}  // namespace espi

// ---- Super I/O configuration interface ----
namespace superio {
inline constexpr uint16_t kIndexPort = 0x6E;
inline constexpr uint16_t kDataPort = 0x6F;
inline constexpr uint8_t kLdnSelect = 0x07;
inline constexpr uint8_t kFirstLdnReg = 0x30;  // registers from here belong to the selected LDN
inline constexpr uint8_t kActivate = 0x30;
using Active = Flag<0, uint8_t>;
inline constexpr uint8_t kBaseHigh = 0x60;
inline constexpr uint8_t kBaseLow = 0x61;
}  // namespace superio

// ---- Board controller: 256 byte registers ----
namespace boardctl {
inline constexpr uint16_t kFirstPort = 0xE300;
inline constexpr uint16_t kLastPort = 0xE3FF;
inline constexpr uint16_t kPorts = kLastPort - kFirstPort + 1;
}  // namespace boardctl

}  // namespace hw
