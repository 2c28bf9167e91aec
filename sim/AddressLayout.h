// The address layouts of the hardware that are not registers: how an
// address in the configuration window and in the sideband window splits into
// its fields, which ports each fixed decode opens, and the board controller's
// port range. Written from how the chipset behaves, as sim/Registers.h is.
#pragma once

#include <array>
#include <cstdint>

#include "RegisterTypes.h"

namespace hw {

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
inline constexpr uint32_t kSegments = 2;  // at most; a board's window may hold one

constexpr uint32_t Offset(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg = 0) {
  return Bus::Set(0, bus) | Device::Set(0, device) | Function::Set(0, function) |
         Register::Set(0, reg);
}
}  // namespace cfgwindow

// ---- LPC/eSPI bridge's fixed decodes: the ports each address code opens ----
namespace lpc {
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
// The decodes that open a pair of ports.
using PortPair = std::array<uint16_t, 2>;
inline constexpr PortPair kKeyboardPorts = {0x60, 0x64};
inline constexpr PortPair kMicrocontrollerPorts = {0x62, 0x66};
inline constexpr PortPair kSuperIo2EPorts = {0x2E, 0x2F};
inline constexpr PortPair kSuperIo4EPorts = {0x4E, 0x4F};
}  // namespace lpc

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

// ---- Board controller's port range ----
namespace boardctl {
inline constexpr uint16_t kFirstPort = 0xE300;
inline constexpr uint16_t kLastPort = 0xE3FF;
inline constexpr uint16_t kPorts = kLastPort - kFirstPort + 1;
}  // namespace boardctl

}  // namespace hw
