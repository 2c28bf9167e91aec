// Fixed legacy I/O decodes by device type.
#pragma once

#include "DecodeType.h"
#include "EfiBase.h"
#include "SidebandAccess.h"

EFI_STATUS SetIoDecode(UINT16 Base, UINT8 Param, DECODE_TYPE Type);
VOID WriteIoDecodeRanges(UINT16 Value);
EFI_STATUS WriteIoEnables(UINT32 Target, UINT16 Enables, const SIDEBAND_ACCESS* Access);
