// Tracked generic range requests, recorded in a GUID HOB.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"

// 6DB13816-8905-4917-A3CE-EBCEC2995E53
inline constexpr EFI_GUID kRangeTrackingHobGuid = {
    0x6DB13816, 0x8905, 0x4917, {0xA3, 0xCE, 0xEB, 0xCE, 0xC2, 0x99, 0x5E, 0x53}};

BOOLEAN NeedsTrackedRange(UINT32 Request, UINT32 Type);
EFI_STATUS RequestTrackedIoRange(UINT32 Request, UINT32 Type);
EFI_STATUS MergeIntoRangeTable(UINT32 Request, UINT16 Length, RANGE_TABLE* Table);
RANGE_TABLE* CopyRangeTable(RANGE_TABLE* Destination, const RANGE_TABLE* Source);
