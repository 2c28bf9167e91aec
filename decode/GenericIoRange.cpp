// Generic I/O ranges of the LPC/eSPI bridge: four slots for target 0, one for
// each eSPI target 1..3. Every value goes to the MCHBAR mirror first, then to
// the bridge on bus 0, then to the second bridge when the PCH has one. The
// bridge registers are the only record of what is open.
#include "decode/GenericIoRange.h"

#include "ProcessorPrimitives.h"
#include "chipset/PciCfg.h"
#include "chipset/Sideband.h"

namespace {

constexpr UINT32 kTargetCount = 4;
constexpr UINT32 kTarget0Slots = 4;

// LengthAndTarget: ports in bits 7:0, target in bits 11:8; 0x0100 alone means
// 256 ports on target 0.
constexpr UINT16 kLengthAndTarget256OnTarget0 = 0x0100;
constexpr UINT16 kLengthMask = 0x00FF;
constexpr UINT16 kTargetMask = 0x0F00;
constexpr UINT32 kTargetShift = 8;

constexpr UINT32 kMinRangeSize = 4;
constexpr UINT32 kMaxRangeSize = 256;
constexpr UINT32 kRangeBaseAlign = 4;
constexpr UINT32 kLowPortLimit = 0x100;

// GEN_IO_RANGE fields.
constexpr UINT32 kGenIoEnable = 0x00000001;
constexpr UINT32 kGenIoBaseMask = 0x0000FFFC;
constexpr UINT32 kGenIoMaskShift = 16;
constexpr UINT32 kGenIoSizeBitsMask = 0xFC;

// The slots of all targets in one numbering: target 0 owns slots 0..3 and
// target T (1..3) owns slot 3 + T alone, so the slots of every target T end
// at T + 4.
constexpr UINT32 kSlotCount = kTarget0Slots + kTargetCount - 1;

// Generic range register of the bridge and its MCHBAR mirror, by slot.
struct RANGE_SLOT {
  UINT16 Register;
  UINT16 Mirror;
};
constexpr RANGE_SLOT kRangeSlots[kSlotCount] = {
    {0x84, 0x7A30}, {0x88, 0x7A34},  {0x8C, 0x7A38},  {0x90, 0x7A3C},
    {0xA4, 0x7ABC}, {0x204, 0x7AC8}, {0x244, 0x7AD0},
};
constexpr UINT32 kMirrorStride = 4;
static_assert(kRangeSlots[1].Mirror == kRangeSlots[0].Mirror + kMirrorStride &&
              kRangeSlots[2].Mirror == kRangeSlots[0].Mirror + 2 * kMirrorStride &&
              kRangeSlots[3].Mirror == kRangeSlots[0].Mirror + 3 * kMirrorStride);

struct LEGAL_LOW_RANGE {
  UINT8 Start;
  UINT8 Length;
};

// A range based below 0x100 must lie wholly inside one of these.
constexpr LEGAL_LOW_RANGE LegalLowRanges[] = {
    {0x00, 0x20}, {0x44, 0x08}, {0x54, 0x0C}, {0x68, 0x08}, {0x80, 0x10}, {0xC0, 0x40},
};

BOOLEAN IsEspiTarget(UINT32 Target) { return Target != 0 && Target < kTargetCount; }

// First slot of a target below kTargetCount, and one past its last.
UINT32 FirstSlot(UINT32 Target) { return Target == 0 ? 0 : Target + kTarget0Slots - 1; }
UINT32 EndSlot(UINT32 Target) { return Target + kTarget0Slots; }

UINT32 ReadSlot(UINT32 Slot) {
  return cpu::PhysLoad32(LpcWindowAddress(0, kRangeSlots[Slot].Register));
}

// The mask field and enable bit of a range of Size ports.
GEN_IO_RANGE GenIoRangeSizeBits(UINT32 Size) {
  return (((Size - 1) & kGenIoSizeBitsMask) << kGenIoMaskShift) | kGenIoEnable;
}

GEN_IO_RANGE GenIoRangeValue(UINT16 Base, UINT32 Size) {
  return GenIoRangeSizeBits(Size) | (Base & kGenIoBaseMask);
}

// First port of a register image, and one past its last port.
UINT32 RangeStart(GEN_IO_RANGE Value) { return Value & kGenIoBaseMask; }

UINT32 RangeLength(GEN_IO_RANGE Value) {
  return ((Value >> kGenIoMaskShift) & kGenIoSizeBitsMask) + kMinRangeSize;
}

BOOLEAN IsRangeEnabled(GEN_IO_RANGE Value) { return (Value & kGenIoEnable) != 0 ? TRUE : FALSE; }

GEN_IO_RANGE_ENTRY DecodeGenIoRange(GEN_IO_RANGE Value) {
  GEN_IO_RANGE_ENTRY Entry;
  Entry.Base = RangeStart(Value);
  Entry.Length = RangeLength(Value);
  Entry.Enabled = IsRangeEnabled(Value);
  return Entry;
}

// [Base, Base + Size) lies inside the enabled range [Start, Start + Length).
BOOLEAN RangeCovers(BOOLEAN Enabled, UINT32 Start, UINT32 Length, UINT16 Base, UINT32 Size) {
  return Enabled && Start <= Base && Base + Size <= Start + Length;
}

// Reads all slots of a target below kTargetCount into Values (by slot
// number), in order, never stopping early, and counts the enabled ranges
// [Start, End] with Start <= Low and High <= End, End being one past its
// last port. With Low = Base and High = Base + Size the range covers the
// request; with the two swapped, the request [Base, Base + Size] meets the
// range, touching included.
// Kept out of line: the IA-32 image is smaller so.
[[gnu::noinline]] UINT32 CountSlotsSpanning(UINT32 Target, GEN_IO_RANGE* Values, UINT32 Low,
                                            UINT32 High) {
  UINT32 Spanning = 0;
  for (UINT32 Slot = FirstSlot(Target); Slot < EndSlot(Target); Slot++) {
    GEN_IO_RANGE Value = ReadSlot(Slot);
    Values[Slot] = Value;
    UINT32 Start = RangeStart(Value);
    if (IsRangeEnabled(Value) && Start <= Low && High <= Start + RangeLength(Value)) {
      Spanning++;
    }
  }
  return Spanning;
}

// Another target of the four has an enabled range that the request meets.
BOOLEAN IsClaimedByOther(UINT32 Target, GEN_IO_RANGE* Values, UINT16 Base, UINT32 Size) {
  for (UINT32 Other = 0; Other < kTargetCount; Other++) {
    if (Other != Target && CountSlotsSpanning(Other, Values, Base + Size, Base) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 RoundUpRangeSize(UINT32 Length) {
  UINT32 Size = kMinRangeSize;
  while (Size < Length) {
    Size <<= 1;
  }
  return Size;
}

// Kept out of line: the P2SB record's 8-byte alignment then realigns only
// this small frame, not the caller's.
[[gnu::noinline]] BOOLEAN IsTargetUsable(UINT32 Target) {
  if (Target == 0) {
    return TRUE;
  }
  if (Target >= kTargetCount) {
    return FALSE;
  }
  P2SB_BASES Bases;
  SIDEBAND_ACCESS Access;
  GetEspiAccess(&Bases, &Access);
  return IsEspiTargetEnabled(Target, &Access);
}

BOOLEAN IsLegalLowRange(UINT16 Base, UINT32 Size) {
  for (const LEGAL_LOW_RANGE& Row : LegalLowRanges) {
    if (Row.Start <= Base && Base + Size <= static_cast<UINT32>(Row.Start) + Row.Length) {
      return TRUE;
    }
  }
  return FALSE;
}

// Size is one of 1, 2, 4, ... 256.
BOOLEAN IsRangeSize(UINT32 Size) {
  UINT32 PowerOfTwo = 1;
  while (PowerOfTwo < Size && PowerOfTwo < kMaxRangeSize) {
    PowerOfTwo <<= 1;
  }
  return PowerOfTwo == Size ? TRUE : FALSE;
}

BOOLEAN IsRangeBaseLegal(UINT16 Base, UINT32 Size) {
  if (Base % kRangeBaseAlign != 0) {
    return FALSE;
  }
  return Base >= kLowPortLimit || IsLegalLowRange(Base, Size);
}

// The rest of SetGenericIoRange, for a Size that IsRangeSize accepts and a
// target below kTargetCount.
EFI_STATUS OpenRange(UINT32 Target, UINT16 Base, UINT32 Size) {
  if (!IsRangeBaseLegal(Base, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  GEN_IO_RANGE Values[kSlotCount];
  if (CountSlotsSpanning(Target, Values, Base, Base + Size) != 0) {
    return EFI_SUCCESS;
  }
  // The other targets' reads land in their own slots: Target's stay intact.
  if (IsClaimedByOther(Target, Values, Base, Size)) {
    return EFI_UNSUPPORTED;
  }
  // Lowest slot of the target whose enable bit is clear.
  UINT32 Slot = FirstSlot(Target);
  while (IsRangeEnabled(Values[Slot])) {
    if (++Slot == EndSlot(Target)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Base is aligned by now: it needs no mask.
  GEN_IO_RANGE Value = GenIoRangeSizeBits(Size) | Base;
  UINT32 Register = kRangeSlots[Slot].Register;
  cpu::PhysStore32(static_cast<UINT32>(GetMchBar()) + kRangeSlots[Slot].Mirror, Value);
  cpu::PhysStore32(LpcWindowAddress(0, Register), Value);
  if (HasSecondaryLpc()) {
    cpu::PhysStore32(LpcWindowAddress(GetSecondaryBusNumber(), Register), Value);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SetGenericIoRangeFor(UINT16 Base, UINT16 LengthAndTarget) {
  UINT32 Target = 0;
  UINT32 Size = kMaxRangeSize;
  if (LengthAndTarget != kLengthAndTarget256OnTarget0) {
    UINT32 Length = LengthAndTarget & kLengthMask;
    if (Length == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Target = (LengthAndTarget & kTargetMask) >> kTargetShift;
    Size = RoundUpRangeSize(Length);
  }
  if (!IsTargetUsable(Target)) {
    return EFI_UNSUPPORTED;
  }
  return OpenRange(Target, Base, Size);
}

EFI_STATUS SetGenericIoRange(UINT32 Target, UINT16 Base, UINT32 Size) {
  if (!IsRangeSize(Size) || Target >= kTargetCount) {
    return EFI_INVALID_PARAMETER;
  }
  return OpenRange(Target, Base, Size);
}

EFI_STATUS ReadGenericIoRanges(UINT32 Target, GEN_IO_RANGE_ENTRY* Entries) {
  if (Entries == nullptr || Target >= kTargetCount) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Slot = 0; Slot < kTarget0Slots; Slot++) {
    Entries[Slot] = {};
  }
  for (UINT32 Slot = FirstSlot(Target); Slot < EndSlot(Target); Slot++) {
    Entries[Slot - FirstSlot(Target)] = DecodeGenIoRange(ReadSlot(Slot));
  }
  return EFI_SUCCESS;
}

BOOLEAN IsRangeAlreadyDecoded(UINT16 Base, UINT32 Size, const GEN_IO_RANGE_ENTRY* Entries) {
  for (UINT32 Slot = 0; Slot < kTarget0Slots; Slot++) {
    const GEN_IO_RANGE_ENTRY& Entry = Entries[Slot];
    if (RangeCovers(Entry.Enabled, Entry.Base, Entry.Length, Base, Size)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Any overlap with an enabled range of another target counts, touching
// included: the request [Base, Base + Size] meets the range [B, E]. Each
// target's registers are all read before any is looked at.
BOOLEAN IsRangeClaimedByOtherTarget(UINT32 Target, UINT16 Base, UINT32 Size) {
  GEN_IO_RANGE Values[kSlotCount];
  return IsClaimedByOther(Target, Values, Base, Size);
}

EFI_STATUS WriteGenericIoRangeMirror(UINT32 Target, UINT16 Base, UINT32 Size, UINT32 Slot) {
  if (Target != 0 && Slot != 0) {
    return EFI_UNSUPPORTED;
  }
  // Target 0 and any target from kTargetCount up: the mirror of target 0's
  // slot Slot, whatever Slot is, at the stride of target 0's mirrors.
  UINT32 Mirror = IsEspiTarget(Target) ? kRangeSlots[FirstSlot(Target)].Mirror
                                       : kRangeSlots[0].Mirror + kMirrorStride * Slot;
  cpu::PhysStore32(static_cast<UINT32>(GetMchBar()) + Mirror, GenIoRangeValue(Base, Size));
  return EFI_SUCCESS;
}
