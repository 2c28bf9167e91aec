// The steps of generic I/O range programming, for the decode code's own use
// and for the tests. Other code calls SetGenericIoRangeFor.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"

// Entries of one target's generic ranges: four for target 0, one (entry 0)
// for each eSPI target.
inline constexpr UINT32 kGenIoRangeEntryCount = 4;

// Opens the range [Base, Base + Size) on Target (0..3), which the caller has
// found usable. In order: Size must be 1, 2, 4, ... 256, Base a multiple of 4,
// and a Base below 0x100 must lie with the whole range in one legal low range
// (EFI_INVALID_PARAMETER, nothing read); the target's ranges are read; a
// range already inside one of them returns EFI_SUCCESS with nothing written;
// one that meets a range of another target returns EFI_UNSUPPORTED; without a
// slot whose enable bit is clear, EFI_OUT_OF_RESOURCES. Then the value is
// written to the slot's MCHBAR mirror, to the bridge on bus 0 and, when the
// PCH has one, to the second bridge (never read).
//   EFI_SUCCESS            the range was written to a slot, or is decoded
//                          already (nothing written)
//   EFI_INVALID_PARAMETER  a bad size or base; nothing read
//   EFI_UNSUPPORTED        another target's range meets it; nothing written
//   EFI_OUT_OF_RESOURCES   no free slot on the target; nothing written
// Precondition: Target is usable (see IsDecodeTargetUsable).
[[nodiscard]] EFI_STATUS SetGenericIoRange(UINT32 Target, UINT16 Base, UINT32 Size);

// Reads Target's generic range registers on the bridge into
// Entries[kGenIoRangeEntryCount], by slot; entries without a slot are zero.
//   EFI_SUCCESS            Entries filled
//   EFI_INVALID_PARAMETER  Entries is NULL, or a Target the bridge lacks (4
//                          and above; 1 and above without eSPI targets);
//                          nothing read or written
[[nodiscard]] EFI_STATUS ReadGenericIoRanges(UINT32 Target, GEN_IO_RANGE_ENTRY* Entries);

// TRUE when [Base, Base + Size) lies wholly inside an enabled entry of
// Entries[kGenIoRangeEntryCount]. Reads nothing.
// Precondition: Entries holds kGenIoRangeEntryCount entries.
BOOLEAN IsRangeAlreadyDecoded(UINT16 Base, UINT32 Size, const GEN_IO_RANGE_ENTRY* Entries);

// TRUE when [Base, Base + Size] meets an enabled range of a target other
// than Target, ends included (it starts or ends inside that range, or
// contains it). Reads the registers of the other targets the bridge has in
// increasing order, each target's all before any is looked at, and stops at
// the first that claims.
BOOLEAN IsRangeClaimedByOtherTarget(UINT32 Target, UINT16 Base, UINT32 Size);

// Writes the register value of [Base, Base + Size) to the MCHBAR mirror of
// Target's Slot: 0x7A30 + 4 * Slot for target 0 (and for any target from 4
// up), the one mirror of an eSPI target; on a platform without MCHBAR nothing
// is stored.
//   EFI_SUCCESS      the mirror stored (or none to store on this platform)
//   EFI_UNSUPPORTED  Slot other than 0 on a target other than 0; nothing
//                    written
[[nodiscard]] EFI_STATUS WriteGenericIoRangeMirror(UINT32 Target, UINT16 Base, UINT32 Size,
                                                   UINT32 Slot);
