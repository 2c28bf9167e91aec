// DECODE_TYPE: device type in bits 7:0, target in bits 11:8, bits 31:12 ignored.
#pragma once

#include "EfiBase.h"

using DECODE_TYPE = UINT32;

inline constexpr UINT32 kDecodeDeviceMask = 0xFF;
inline constexpr UINT32 kDecodeTargetShift = 8;
inline constexpr UINT32 kDecodeTargetMask = 0xF00;

// Device types.
inline constexpr UINT8 kDecodeFloppy = 0x01;
// Keyboard types form an inclusive run, 0x02 to 0x05, so both ends belong to it.
inline constexpr UINT8 kDecodeKeyboardFirst = 0x02;
inline constexpr UINT8 kDecodeKeyboardLast = 0x05;
inline constexpr UINT8 kDecodeSerial = 0x06;
inline constexpr UINT8 kDecodeParallel = 0x07;
inline constexpr UINT8 kDecodeGamePort = 0x08;
// Fills the whole device field, so a plain 0xFF means this type on target 0.
inline constexpr UINT8 kDecodeOther = 0xFF;

constexpr UINT8 DecodeDeviceType(DECODE_TYPE Type) {
  return static_cast<UINT8>(Type & kDecodeDeviceMask);
}
// Masking before the shift drops bits 31:12, so the result stays within 0 to 15: 0x12FF gives 2.
constexpr UINT32 DecodeTarget(DECODE_TYPE Type) {
  return (Type & kDecodeTargetMask) >> kDecodeTargetShift;
}

static_assert(DecodeDeviceType(0x401) == 0x01 && DecodeTarget(0x401) == 4);
