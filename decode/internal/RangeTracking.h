// The table steps of tracked range requests, for the decode code's own use
// and for the tests. Other code calls RequestTrackedIoRange.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"

// Merges the span of Length ports from the request's base (bits 15:0 of
// Request) into Table. The span is split at a 256-port block boundary into at
// most two pieces, the first block's part first. A piece that overlaps or
// touches a record in use of its block widens that record (marked Changed,
// its old start kept in PreviousStart) unless it lies inside it already;
// otherwise it takes the first record not in use. Reads no hardware.
//   EFI_SUCCESS           every piece merged
//   EFI_OUT_OF_RESOURCES  a piece found no record; an earlier piece stays
//                         merged
// Precondition: Table is not NULL; Length is at least 1 and the span ends at
// or below port 0xFFFF.
[[nodiscard]] EFI_STATUS MergeIntoRangeTable(UINT32 Request, UINT16 Length, RANGE_TABLE* Table);

// Copies the table from Source to Destination; a table copied onto itself is
// left as it is.
// Precondition: neither table is NULL.
// Returns Destination.
RANGE_TABLE* CopyRangeTable(RANGE_TABLE* Destination, const RANGE_TABLE* Source);
