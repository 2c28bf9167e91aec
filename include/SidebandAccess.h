// The P2SB base record and the register access object for one sideband port.
#pragma once

#include "EfiBase.h"

struct P2SB_BASES {
  UINT64 P2sbPciAddress;
  UINT64 SidebandMmioBase;
  UINT64 FixedMmioBase;
};
static_assert(sizeof(P2SB_BASES) == 24);
static_assert(offsetof(P2SB_BASES, SidebandMmioBase) == 8);
static_assert(offsetof(P2SB_BASES, FixedMmioBase) == 16);

struct SIDEBAND_ACCESS;

// The operations of the object. Each takes the object first and an offset
// that OffsetBase is added to, makes its accesses through AccessMethod, and
// returns, cut to its width:
//   Read          the value read
//   Write         the value read back (memory-mapped) or the value written
//                 (message)
//   Or, And,      what their write returned; a read-modify-write is a read,
//   AndThenOr     then a write of (value AND AndData) OR OrData
//   all ones      a message that failed (a read-modify-write then writes
//                 nothing), or an AccessMethod the object does not know
// Precondition: Bases is set, and lives as long as the object is used.
using SIDEBAND_READ8 = UINT8 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset);
using SIDEBAND_WRITE8 = UINT8 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT8 Value);
using SIDEBAND_AND_THEN_OR8 = UINT8 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT8 AndData,
                                        UINT8 OrData);
using SIDEBAND_READ16 = UINT16 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset);
using SIDEBAND_WRITE16 = UINT16 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT16 Value);
using SIDEBAND_AND_THEN_OR16 = UINT16 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset,
                                          UINT16 AndData, UINT16 OrData);
using SIDEBAND_READ32 = UINT32 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset);
using SIDEBAND_WRITE32 = UINT32 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32 Value);
using SIDEBAND_AND_THEN_OR32 = UINT32 (*)(const SIDEBAND_ACCESS* Access, UINT32 Offset,
                                          UINT32 AndData, UINT32 OrData);

// What a sideband read that failed returns, cut to the operation's width.
inline constexpr UINT32 kSidebandAllOnes = 0xFFFFFFFF;

inline constexpr UINT32 kSidebandMethodMmio = 0;
inline constexpr UINT32 kSidebandMethodMessage = 1;

// The fifteen operations sit at positions 1..15, in this order; each takes the
// object itself first.
struct SIDEBAND_ACCESS {
  SIDEBAND_READ8 Read8;
  SIDEBAND_WRITE8 Write8;
  SIDEBAND_WRITE8 Or8;
  SIDEBAND_WRITE8 And8;
  SIDEBAND_AND_THEN_OR8 AndThenOr8;
  SIDEBAND_READ16 Read16;
  SIDEBAND_WRITE16 Write16;
  SIDEBAND_WRITE16 Or16;
  SIDEBAND_WRITE16 And16;
  SIDEBAND_AND_THEN_OR16 AndThenOr16;
  SIDEBAND_READ32 Read32;
  SIDEBAND_WRITE32 Write32;
  SIDEBAND_WRITE32 Or32;
  SIDEBAND_WRITE32 And32;
  SIDEBAND_AND_THEN_OR32 AndThenOr32;
  UINT32 AccessMethod;
  UINT8 PortId;
  UINT16 FunctionId;
  UINT32 RegisterSpace;
  UINT8 Posted;
  P2SB_BASES* Bases;
  UINT32 OffsetBase;
};

// Position n (1-based) of an operation in the table.
constexpr UINTN SidebandOpOffset(UINTN Position) { return (Position - 1) * sizeof(VOID*); }
static_assert(offsetof(SIDEBAND_ACCESS, Read8) == SidebandOpOffset(1));
static_assert(offsetof(SIDEBAND_ACCESS, Read16) == SidebandOpOffset(6));
static_assert(offsetof(SIDEBAND_ACCESS, Read32) == SidebandOpOffset(11));
static_assert(offsetof(SIDEBAND_ACCESS, AndThenOr32) == SidebandOpOffset(15));
static_assert(offsetof(SIDEBAND_ACCESS, AccessMethod) == SidebandOpOffset(16));
