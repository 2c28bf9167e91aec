// The sideband message method: the message branch of the access object's
// operations. The exchange itself is in chipset/internal/.
#pragma once

#include "EfiBase.h"
#include "SidebandAccess.h"

// One message for the object at EffectiveOffset (offset plus OffsetBase):
// the read (IsWrite FALSE, Value unused) or the write of Value, of Width
// bytes (1, 2 or 4). Byte and word accesses go to their dword with lane
// enables (an odd word offset enables none) and ride in their lanes; dword
// accesses send the offset unaligned with every lane. The opcode follows the
// object's RegisterSpace; only dword writes carry its Posted flag. A value
// read comes back moved down from its lane, not cut: the caller cuts it to
// its width.
//   value read, or Value  the message succeeded; *Failed untouched
//   kSidebandAllOnes      the message failed; *Failed set to TRUE
// Precondition: Width is 1, 2 or 4; Access->Bases is set; Failed is not NULL.
UINT32 SbiMessageAccess(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Width,
                        BOOLEAN IsWrite, UINT32 Value, BOOLEAN* Failed);
