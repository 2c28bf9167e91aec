// Stored and shared record layouts of the module, pinned so that the host
// build and the IA-32 image cannot drift apart.
#pragma once

#include "EfiBase.h"

// One step of an I/O script (packed, 4 bytes).
struct IO_SCRIPT_ENTRY {
  UINT16 Port;
  UINT8 AndMask;
  UINT8 OrValue;
};
static_assert(sizeof(IO_SCRIPT_ENTRY) == 4);
static_assert(offsetof(IO_SCRIPT_ENTRY, AndMask) == 2);
static_assert(offsetof(IO_SCRIPT_ENTRY, OrValue) == 3);

// One board decode request (packed, 8 bytes). The first four bytes, read as
// one 32-bit word, are the tracked-range Request.
struct DECODE_REQUEST {
  UINT16 Base;
  UINT8 Length;
  UINT8 Reserved;
  UINT32 Type;
};
static_assert(sizeof(DECODE_REQUEST) == 8);
static_assert(offsetof(DECODE_REQUEST, Length) == 2);
static_assert(offsetof(DECODE_REQUEST, Reserved) == 3);
static_assert(offsetof(DECODE_REQUEST, Type) == 4);

// One record of the tracking HOB's table (14 bytes, no gaps).
struct RANGE_RECORD {
  UINT16 PreviousStart;
  UINT16 Start;
  UINT16 End;
  UINT16 BlockStart;
  UINT16 BlockEnd;
  UINT16 Length;
  UINT8 InUse;
  UINT8 Changed;
};
static_assert(sizeof(RANGE_RECORD) == 14);
static_assert(offsetof(RANGE_RECORD, Start) == 2);
static_assert(offsetof(RANGE_RECORD, End) == 4);
static_assert(offsetof(RANGE_RECORD, BlockStart) == 6);
static_assert(offsetof(RANGE_RECORD, BlockEnd) == 8);
static_assert(offsetof(RANGE_RECORD, Length) == 10);
static_assert(offsetof(RANGE_RECORD, InUse) == 12);
static_assert(offsetof(RANGE_RECORD, Changed) == 13);

inline constexpr UINT32 kRangeRecordCount = 4;
struct RANGE_TABLE {
  RANGE_RECORD Records[kRangeRecordCount];
};
static_assert(sizeof(RANGE_TABLE) == 56);

// Decoded form of a generic I/O range register.
struct GEN_IO_RANGE_ENTRY {
  UINT32 Base : 16;
  UINT32 Length : 15;
  UINT32 Enabled : 1;
};
static_assert(sizeof(GEN_IO_RANGE_ENTRY) == 4);

// Register image of a generic I/O range.
using GEN_IO_RANGE = UINT32;
