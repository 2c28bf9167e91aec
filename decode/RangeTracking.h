// Tracked generic range requests, recorded in a GUID HOB.
#pragma once

#include "DecodeType.h"
#include "EfiBase.h"
#include "ModuleLayouts.h"

// 6DB13816-8905-4917-A3CE-EBCEC2995E53
inline constexpr EFI_GUID kRangeTrackingHobGuid = {
    0x6DB13816, 0x8905, 0x4917, {0xA3, 0xCE, 0xEB, 0xCE, 0xC2, 0x99, 0x5E, 0x53}};

// Ports with a fixed decode of their own, never tracked.
inline constexpr UINT16 kUntrackedPort2E = 0x2E;
inline constexpr UINT16 kUntrackedPort4E = 0x4E;
inline constexpr UINT16 kUntrackedPort62 = 0x62;

// Only requests of type kDecodeOther outside the fixed ports are tracked; the
// base is the request's bits 15:0. Constant, so that tables of requests can be
// checked when they are compiled.
constexpr BOOLEAN NeedsTrackedRange(UINT32 Request, UINT32 Type) {
  if (Type != kDecodeOther) {
    return FALSE;
  }
  const UINT16 Base = static_cast<UINT16>(Request);
  if (Base == kUntrackedPort2E || Base == kUntrackedPort4E || Base == kUntrackedPort62) {
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS RequestTrackedIoRange(UINT32 Request, UINT32 Type);
EFI_STATUS MergeIntoRangeTable(UINT32 Request, UINT16 Length, RANGE_TABLE* Table);
RANGE_TABLE* CopyRangeTable(RANGE_TABLE* Destination, const RANGE_TABLE* Source);
