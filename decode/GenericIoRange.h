// Generic I/O range programming on the LPC/eSPI bridge, with mirrors.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"

EFI_STATUS SetGenericIoRangeFor(UINT16 Base, UINT16 LengthAndTarget);
EFI_STATUS SetGenericIoRange(UINT32 Target, UINT16 Base, UINT32 Size);
EFI_STATUS ReadGenericIoRanges(UINT32 Target, GEN_IO_RANGE_ENTRY* Entries);
BOOLEAN IsRangeAlreadyDecoded(UINT16 Base, UINT32 Size, const GEN_IO_RANGE_ENTRY* Entries);
BOOLEAN IsRangeClaimedByOtherTarget(UINT32 Target, UINT16 Base, UINT32 Size);
EFI_STATUS WriteGenericIoRangeMirror(UINT32 Target, UINT16 Base, UINT32 Size, UINT32 Slot);
