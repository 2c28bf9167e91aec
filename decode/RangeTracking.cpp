// Tracked generic range requests. Each request is split at 256-port block
// boundaries and merged into a table of four spans kept in a GUID HOB; only
// the spans the merge created or widened are programmed.
#include "decode/RangeTracking.h"

#include "decode/GenericIoRange.h"
#include "decode/internal/RangeTracking.h"
#include "pei/Hob.h"

namespace {

constexpr UINT16 kMinTrackedLength = 4;
constexpr UINT32 kLastPort = 0xFFFF;

constexpr UINT16 kBlockMask = 0xFF00;
constexpr UINT16 kInBlockMask = 0x00FF;

// The part of a request inside one 256-port block.
struct RANGE_PIECE {
  UINT16 Start;
  UINT16 End;
};

UINT16 BlockOf(UINT16 Port) { return static_cast<UINT16>(Port & kBlockMask); }

UINT16 BlockEndOf(UINT16 Port) { return static_cast<UINT16>(Port | kInBlockMask); }

UINT16 SpanLength(UINT16 Start, UINT16 End) { return static_cast<UINT16>(End - Start + 1); }

// In the record's block, and overlapping or touching its span.
BOOLEAN PieceMeetsRecord(const RANGE_PIECE& Piece, const RANGE_RECORD& Record) {
  return Record.InUse != 0 && Piece.Start >= Record.BlockStart && Piece.End <= Record.BlockEnd &&
         static_cast<UINT32>(Piece.Start) <= static_cast<UINT32>(Record.End) + 1 &&
         static_cast<UINT32>(Piece.End) + 1 >= Record.Start;
}

BOOLEAN PieceInsideRecord(const RANGE_PIECE& Piece, const RANGE_RECORD& Record) {
  return Record.Start <= Piece.Start && Piece.End <= Record.End;
}

VOID SetSpan(RANGE_RECORD* Record, UINT16 Start, UINT16 End) {
  Record->Start = Start;
  Record->End = End;
  Record->BlockStart = BlockOf(Start);
  Record->BlockEnd = BlockEndOf(Start);
  Record->Length = SpanLength(Start, End);
  Record->InUse = 1;
  Record->Changed = 1;
}

VOID WidenRecord(RANGE_RECORD* Record, const RANGE_PIECE& Piece) {
  UINT16 Start = Piece.Start < Record->Start ? Piece.Start : Record->Start;
  UINT16 End = Piece.End > Record->End ? Piece.End : Record->End;
  Record->PreviousStart = Record->Start;
  SetSpan(Record, Start, End);
}

[[nodiscard]] EFI_STATUS MergePiece(const RANGE_PIECE& Piece, RANGE_TABLE* Table) {
  for (RANGE_RECORD& Record : Table->Records) {
    if (PieceMeetsRecord(Piece, Record)) {
      if (!PieceInsideRecord(Piece, Record)) {
        WidenRecord(&Record, Piece);
      }
      return EFI_SUCCESS;
    }
  }
  for (RANGE_RECORD& Record : Table->Records) {
    if (Record.InUse == 0) {
      SetSpan(&Record, Piece.Start, Piece.End);
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// Opens every changed span. A widened span is also requested at its old
// start, with its new length. Statuses are not looked at: a range that fails
// to open is not tried again.
VOID ProgramChangedRecords(RANGE_TABLE* Table) {
  for (RANGE_RECORD& Record : Table->Records) {
    if (Record.Changed != 1) {
      continue;
    }
    if (Record.PreviousStart != 0) {
      (void)SetGenericIoRangeFor(Record.PreviousStart, Record.Length);
    }
    (void)SetGenericIoRangeFor(Record.Start, Record.Length);
    Record.Changed = 0;
  }
}

// The first HOB of the tracking GUID long enough to hold the table, or NULL.
// A shorter one (not ours) is stepped over and left as it is: its table would
// run past its end, into the HOBs that follow.
VOID* FindTrackingHob() {
  VOID* Hob = FindFirstGuidHob(&kRangeTrackingHobGuid);
  while (Hob != nullptr) {
    UINT16 Length = static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength;
    if (Length >= kModuleGuidHobLength) {
      return Hob;
    }
    Hob = FindGuidHobFrom(&kRangeTrackingHobGuid, static_cast<UINT8*>(Hob) + Length);
  }
  return nullptr;
}

// The table of the tracking HOB, created empty on first use (a copy of the
// empty *Local); NULL when it cannot be created. *Local then holds the table.
RANGE_TABLE* GetTrackingTable(RANGE_TABLE* Local) {
  VOID* Hob = FindTrackingHob();
  if (Hob != nullptr) {
    RANGE_TABLE* Table =
        reinterpret_cast<RANGE_TABLE*>(static_cast<UINT8*>(Hob) + kGuidHobPayloadOffset);
    CopyRangeTable(Local, Table);
    return Table;
  }
  RANGE_TABLE* Table = static_cast<RANGE_TABLE*>(CreateGuidHob(&kRangeTrackingHobGuid));
  if (Table != nullptr) {
    CopyRangeTable(Table, Local);
  }
  return Table;
}

}  // namespace

EFI_STATUS RequestTrackedIoRange(UINT32 Request, UINT32 Type) {
  RANGE_TABLE Local = {};
  UINT16 Length = RequestLength(Request);
  if (Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!NeedsTrackedRange(Request, Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length < kMinTrackedLength) {
    Length = kMinTrackedLength;
  }
  // A span past the last port would wrap to port 0.
  if (static_cast<UINT32>(RequestBase(Request)) + Length - 1 > kLastPort) {
    return EFI_INVALID_PARAMETER;
  }
  RANGE_TABLE* Stored = GetTrackingTable(&Local);
  if (Stored == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = MergeIntoRangeTable(Request, Length, &Local);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ProgramChangedRecords(&Local);
  CopyRangeTable(Stored, &Local);
  return EFI_SUCCESS;
}

// Last wraps in 16 bits; RequestTrackedIoRange keeps requests below the top
// of the port space.
EFI_STATUS MergeIntoRangeTable(UINT32 Request, UINT16 Length, RANGE_TABLE* Table) {
  UINT16 Last = static_cast<UINT16>(RequestBase(Request) + Length - 1);
  RANGE_PIECE Piece = {RequestBase(Request), 0};
  for (;;) {
    Piece.End = BlockOf(Piece.Start) == BlockOf(Last) ? Last : BlockEndOf(Piece.Start);
    EFI_STATUS Status = MergePiece(Piece, Table);
    if (EFI_ERROR(Status) || Piece.End == Last) {
      return Status;
    }
    Piece.Start = BlockOf(Last);
  }
}

RANGE_TABLE* CopyRangeTable(RANGE_TABLE* Destination, const RANGE_TABLE* Source) {
  if (Destination != Source) {
    *Destination = *Source;
  }
  return Destination;
}
