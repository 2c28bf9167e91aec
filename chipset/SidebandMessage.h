// The sideband message method: P2SB message registers and the exchange.
#pragma once

#include "EfiBase.h"
#include "PciCfgAddress.h"
#include "SidebandAccess.h"

inline constexpr UINT32 kSbiMaxPolls = 0x0FFFFFFF;

EFI_STATUS SbiExecute(UINT8 PortId, UINT32 Opcode, PCI_CFG_ADDRESS P2sbPciAddress, UINT64 Offset,
                      UINT8 Posted, UINT32 ByteEnables, UINT8 FunctionId, UINT32* Data,
                      UINT8* Response);
VOID SplitByteOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables);
VOID SplitWordOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables);

// Message branch of the access object's operations, on effective offset E.
// The width forms take Width in bytes (1, 2 or 4) and return the value
// uncut: the callers cut it to their width. SbiMessageAccess is the read
// (IsWrite FALSE, Value unused) or the write of both; a failed message
// returns all ones and sets *Failed to TRUE, a successful one leaves it.
UINT32 SbiMessageAccess(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Width,
                        BOOLEAN IsWrite, UINT32 Value, BOOLEAN* Failed);
UINT32 SbiMessageRead(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Width);
UINT32 SbiMessageWrite(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Width,
                       UINT32 Value);
UINT8 SbiMessageRead8(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset);
UINT16 SbiMessageRead16(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset);
UINT32 SbiMessageRead32(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset);
UINT8 SbiMessageWrite8(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT8 Value);
UINT16 SbiMessageWrite16(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT16 Value);
UINT32 SbiMessageWrite32(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Value);
