// PCI segment address of one configuration register: bus 27:20, device 19:15,
// function 14:12, register 11:0, segment in bit 32.
#pragma once

#include "EfiBase.h"

using PCI_CFG_ADDRESS = UINT64;

inline constexpr UINT32 kPciBusShift = 20;
inline constexpr UINT32 kPciDeviceShift = 15;
inline constexpr UINT32 kPciFunctionShift = 12;
// Bus ends at bit 27, so bits 31:28 of an address stay zero.
inline constexpr UINT32 kPciSegmentShift = 32;
inline constexpr UINT32 kPciOffsetMask = 0xFFF;

// Each argument is cut to its field width, so an oversized value wraps instead of spilling into
// its neighbour: device 32 becomes device 0.
constexpr PCI_CFG_ADDRESS PciCfgAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset,
                                        UINT32 Segment = 0) {
  // The widening cast must come before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  return (static_cast<PCI_CFG_ADDRESS>(Segment & 1) << kPciSegmentShift) |
         (static_cast<PCI_CFG_ADDRESS>(Bus & 0xFF) << kPciBusShift) |
         (static_cast<PCI_CFG_ADDRESS>(Device & 0x1F) << kPciDeviceShift) |
         (static_cast<PCI_CFG_ADDRESS>(Function & 0x7) << kPciFunctionShift) |
         (Offset & kPciOffsetMask);
}

static_assert(PciCfgAddress(0, 31, 0, 0x80) == 0xF8080);
static_assert(PciCfgAddress(0, 31, 1, 0) == 0xF9000);
// 255 << 20 is 0xFF00000, 31 << 15 adds 0xF8000, and the offset adds 0x244.
static_assert(PciCfgAddress(255, 31, 0, 0x244) == 0xFFF8244);
static_assert(PciCfgAddress(0, 31, 0, 0x80, 1) == 0x1000F8080);
