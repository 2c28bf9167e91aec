// The sideband message exchange and its offset helpers, for the chipset
// code's own use and for the tests. Other code reaches messages through the
// access object's operations.
#pragma once

#include "EfiBase.h"
#include "PciCfgAddress.h"

// Sends one message through the P2SB function at P2sbPciAddress (every
// message register at that address plus its offset, added in 64 bits): waits
// until idle, sets *Response to 4, writes address, extended address, command
// (opcode and Posted, bits 6:0 kept), routing (byte enables, 0xF on SoC kind
// 4, and FunctionId), data (*Data for write-type opcodes, 0 for read-type),
// then sets busy and waits for completion; each wait is at most 0x0FFFFFFF
// status reads. On completion *Response is the response code and, for a
// successful read-type opcode (0, 4, 6), *Data the returned data.
//   EFI_SUCCESS            response code 0; *Data holds a read's data
//   EFI_INVALID_PARAMETER  an opcode other than 0, 1, 4, 5, 6, 7 and 0x13;
//                          nothing read
//   EFI_DEVICE_ERROR       vendor id 0xFFFF (nothing written), or response
//                          code 1 or 3
//   EFI_TIMEOUT            a wait ran out; nothing written if it was the first
//   EFI_NO_RESPONSE        response code 2
// Precondition: Data and Response are not NULL.
[[nodiscard]] EFI_STATUS SbiExecute(UINT8 PortId, UINT32 Opcode, PCI_CFG_ADDRESS P2sbPciAddress,
                                    UINT64 Offset, UINT8 Posted, UINT32 ByteEnables,
                                    UINT8 FunctionId, UINT32* Data, UINT8* Response);

// *DwordOffset = Offset with bits 1:0 cleared; *ByteEnables = the lane of an
// 8-bit access at Offset (0x1, 0x2, 0x4 or 0x8).
// Precondition: DwordOffset and ByteEnables are not NULL.
VOID SplitByteOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables);

// *DwordOffset = Offset with bits 1:0 cleared; *ByteEnables = the lanes of a
// 16-bit access at Offset: 0x3 or 0xC when aligned, 0 at an odd offset.
// Precondition: DwordOffset and ByteEnables are not NULL.
VOID SplitWordOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables);
