// Fixed legacy I/O decodes of the LPC/eSPI bridge, by device type: the entry
// point of the other code. The two register writers it is built from are in
// decode/internal/.
#pragma once

#include "DecodeType.h"
#include "EfiBase.h"

// The ports of device type kDecodeOther that have a fixed decode: 0x2E, 0x4E
// and 0x62..0x66.
inline constexpr UINT16 kOtherPort2E = 0x2E;
inline constexpr UINT16 kOtherPort4E = 0x4E;
inline constexpr UINT16 kOtherPorts62First = 0x62;
inline constexpr UINT16 kOtherPorts62Last = 0x66;

// Opens (Base non-zero) or closes (Base 0) the fixed decode of one device on
// one target. Type is a DECODE_TYPE: the device type in bits 7:0 selects the
// decode (floppy 0x3F0/0x370; keyboard controller for 0x02..0x05; serial
// port A or B by Param 0 or 1; parallel 0x378/0x278/0x3BC; game port
// 0x200/0x208; 0xFF for ports 0x2E, 0x4E and 0x62..0x66). A type 0xFF port
// with no fixed decode becomes a generic range of Param ports on the target
// (see SetGenericIoRangeFor), and the registers below are left as they are.
// Then the I/O decode ranges register and the target's I/O enables register
// are rewritten through WriteIoDecodeRanges and WriteIoEnables.
//   EFI_SUCCESS      the decode is opened or closed
//   EFI_UNSUPPORTED  unknown device type or address (nothing read or
//                    written), or a target that is not usable (see
//                    IsDecodeTargetUsable; nothing written)
//   other errors     SetGenericIoRangeFor's, for a type 0xFF port without a
//                    fixed decode
[[nodiscard]] EFI_STATUS SetIoDecode(UINT16 Base, UINT8 Param, DECODE_TYPE Type);
