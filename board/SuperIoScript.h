// The Super I/O bring-up script: logical device 6 off, logical device 1
// active at 0x3F8, on the configuration ports 0x6E/0x6F. RunIoScript runs it.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"

namespace super_io {

// Configuration interface.
inline constexpr UINT16 kIndexPort = 0x6E;
inline constexpr UINT16 kDataPort = 0x6F;

// Configuration registers.
inline constexpr UINT8 kRegLogicalDevice = 0x07;
inline constexpr UINT8 kRegChipConfig23 = 0x23;
inline constexpr UINT8 kRegActivate = 0x30;
inline constexpr UINT8 kRegIoBaseHigh = 0x60;
inline constexpr UINT8 kRegIoBaseLow = 0x61;

inline constexpr UINT8 kLdnSerial1 = 0x01;
inline constexpr UINT8 kLdn6 = 0x06;
inline constexpr UINT8 kDeactivate = 0x00;
inline constexpr UINT8 kActivate = 0x01;
inline constexpr UINT16 kSerial1IoBase = 0x03F8;

inline constexpr UINT8 kWrite = 0x00;  // AndMask 0: plain write of OrValue
inline constexpr UINT8 kKeepBits7To1 = 0xFE;
inline constexpr UINT8 kBit0 = 0x01;

constexpr IO_SCRIPT_ENTRY Select(UINT8 Register) { return {kIndexPort, kWrite, Register}; }
constexpr IO_SCRIPT_ENTRY Write(UINT8 Value) { return {kDataPort, kWrite, Value}; }

}  // namespace super_io

// Chip register 0x23 bit 0 set; logical device 6 off; logical device 1 at
// 0x3F8 (low byte before high byte), activated last.
inline constexpr IO_SCRIPT_ENTRY SuperIoScript[] = {
    super_io::Select(super_io::kRegChipConfig23),
    {super_io::kDataPort, super_io::kKeepBits7To1, super_io::kBit0},
    super_io::Select(super_io::kRegLogicalDevice),
    super_io::Write(super_io::kLdn6),
    super_io::Select(super_io::kRegActivate),
    super_io::Write(super_io::kDeactivate),
    super_io::Select(super_io::kRegLogicalDevice),
    super_io::Write(super_io::kLdnSerial1),
    super_io::Select(super_io::kRegIoBaseLow),
    super_io::Write(static_cast<UINT8>(super_io::kSerial1IoBase & 0xFF)),
    super_io::Select(super_io::kRegIoBaseHigh),
    super_io::Write(static_cast<UINT8>(super_io::kSerial1IoBase >> 8)),
    super_io::Select(super_io::kRegActivate),
    super_io::Write(super_io::kActivate),
};
inline constexpr UINT32 kSuperIoScriptCount = sizeof(SuperIoScript) / sizeof(SuperIoScript[0]);
