// Tracked generic range requests, recorded in a GUID HOB so that a later
// request merges with the earlier ones. The table steps are in
// decode/internal/.
#pragma once

#include "DecodeType.h"
#include "EfiBase.h"
#include "ModuleLayouts.h"
#include "decode/IoDecode.h"

// The tracking HOB's GUID: 6DB13816-8905-4917-A3CE-EBCEC2995E53. Its payload
// is one RANGE_TABLE.
inline constexpr EFI_GUID kRangeTrackingHobGuid = {
    0x6DB13816, 0x8905, 0x4917, {0xA3, 0xCE, 0xEB, 0xCE, 0xC2, 0x99, 0x5E, 0x53}};

// A tracked request word: first port in bits 15:0, number of ports in bits
// 23:16, bits 31:24 carried along unread. It is the first 32-bit word of a
// DECODE_REQUEST row.
inline constexpr UINT32 kRequestLengthShift = 16;
inline constexpr UINT32 kRequestLengthMask = 0xFF;
inline constexpr UINT32 kRequestReservedShift = 24;

constexpr UINT32 MakeTrackedRequest(const DECODE_REQUEST& Row) {
  return static_cast<UINT32>(Row.Base) | (static_cast<UINT32>(Row.Length) << kRequestLengthShift) |
         (static_cast<UINT32>(Row.Reserved) << kRequestReservedShift);
}
constexpr UINT16 RequestBase(UINT32 Request) { return static_cast<UINT16>(Request); }
constexpr UINT16 RequestLength(UINT32 Request) {
  return static_cast<UINT16>((Request >> kRequestLengthShift) & kRequestLengthMask);
}

// TRUE for a request that goes to RequestTrackedIoRange: Type is exactly
// kDecodeOther (device 0xFF on target 0) and the base is none of the ports
// 0x2E, 0x4E and 0x62, which have a fixed decode of their own (see
// SetIoDecode). Constant, so that tables of requests can be checked when
// they are compiled.
constexpr BOOLEAN NeedsTrackedRange(UINT32 Request, UINT32 Type) {
  if (Type != kDecodeOther) {
    return FALSE;
  }
  const UINT16 Base = RequestBase(Request);
  if (Base == kOtherPort2E || Base == kOtherPort4E || Base == kOtherPorts62First) {
    return FALSE;
  }
  return TRUE;
}

// Merges Request (first port in bits 15:0, number of ports in bits 23:16,
// at least 4 counted) into the tracking table and opens every span that the
// merge created or widened through SetGenericIoRangeFor, whose statuses are
// not looked at; a widened span is also requested at its old start. The
// table lives in the first HOB of kRangeTrackingHobGuid long enough to hold
// it, created empty when there is none, and is written back whole.
//   EFI_SUCCESS            merged, spans opened, table written back
//   EFI_INVALID_PARAMETER  length 0, refused by NeedsTrackedRange, or past
//                          port 0xFFFF; nothing read or written
//   EFI_UNSUPPORTED        the tracking HOB cannot be created
//   EFI_OUT_OF_RESOURCES   no record left for a piece; table not written back
// Precondition: the PEI services are found through the IDT (pei/Hob.h).
[[nodiscard]] EFI_STATUS RequestTrackedIoRange(UINT32 Request, UINT32 Type);
