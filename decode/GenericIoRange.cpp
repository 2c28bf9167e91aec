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
constexpr UINT32 kEspiTargetSlots = 1;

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
constexpr UINT32 kGenIoMaskField = 0x00FC0000;
constexpr UINT32 kGenIoMaskShift = 16;
constexpr UINT32 kGenIoSizeBitsMask = 0xFC;

// Generic range registers of the bridge and their MCHBAR mirrors.
constexpr UINT32 kTarget0RangeReg = 0x84;
constexpr UINT32 kTarget0RangeMirror = 0x7A30;
constexpr UINT32 kSlotStride = 4;
constexpr UINT32 kEspiRangeReg[kTargetCount] = {0, 0xA4, 0x204, 0x244};
constexpr UINT32 kEspiRangeMirror[kTargetCount] = {0, 0x7ABC, 0x7AC8, 0x7AD0};

struct LEGAL_LOW_RANGE {
  UINT8 Start;
  UINT8 Length;
};

// A range based below 0x100 must lie wholly inside one of these.
constexpr LEGAL_LOW_RANGE LegalLowRanges[] = {
    {0x00, 0x20}, {0x44, 0x08}, {0x54, 0x0C}, {0x68, 0x08}, {0x80, 0x10}, {0xC0, 0x40},
};

UINT32 SlotCount(UINT32 Target) { return Target == 0 ? kTarget0Slots : kEspiTargetSlots; }

// Kept out of line: the IA-32 image is smaller so.
[[gnu::noinline]] UINT32 RangeRegister(UINT32 Target, UINT32 Slot) {
  return Target == 0 ? kTarget0RangeReg + kSlotStride * Slot : kEspiRangeReg[Target];
}

BOOLEAN IsEspiTarget(UINT32 Target) { return Target != 0 && Target < kTargetCount; }

UINT32 RangeMirror(UINT32 Target, UINT32 Slot) {
  return IsEspiTarget(Target) ? kEspiRangeMirror[Target] : kTarget0RangeMirror + kSlotStride * Slot;
}

GEN_IO_RANGE GenIoRangeValue(UINT16 Base, UINT32 Size) {
  return (((Size - 1) & kGenIoSizeBitsMask) << kGenIoMaskShift) | (Base & kGenIoBaseMask) |
         kGenIoEnable;
}

// First port of a register image, and one past its last port.
UINT32 RangeStart(GEN_IO_RANGE Value) { return Value & kGenIoBaseMask; }

UINT32 RangeLength(GEN_IO_RANGE Value) {
  return ((Value & kGenIoMaskField) + (kMinRangeSize << kGenIoMaskShift)) >> kGenIoMaskShift;
}

BOOLEAN IsRangeEnabled(GEN_IO_RANGE Value) { return (Value & kGenIoEnable) != 0 ? TRUE : FALSE; }

GEN_IO_RANGE_ENTRY DecodeGenIoRange(GEN_IO_RANGE Value) {
  GEN_IO_RANGE_ENTRY Entry;
  Entry.Base = RangeStart(Value);
  Entry.Length = RangeLength(Value);
  Entry.Enabled = IsRangeEnabled(Value);
  return Entry;
}

// The register images of a target's slots, read in slot order; the slots it
// does not have are left 0 (disabled).
VOID ReadRangeValues(UINT32 Target, GEN_IO_RANGE* Values) {
  for (UINT32 Slot = 0; Slot < kTarget0Slots; Slot++) {
    Values[Slot] = Slot < SlotCount(Target)
                       ? cpu::PhysLoad32(LpcWindowAddress(0, RangeRegister(Target, Slot)))
                       : 0;
  }
}

// [Base, Base + Size) lies inside the enabled range [Start, Start + Length).
BOOLEAN RangeCovers(BOOLEAN Enabled, UINT32 Start, UINT32 Length, UINT16 Base, UINT32 Size) {
  return Enabled && Start <= Base && Base + Size <= Start + Length;
}

// Some enabled range [Start, End] of the four images has Start <= Low and
// High <= End, End being one past its last port. With Low = Base and High =
// Base + Size the range covers the request; with the two swapped, the request
// [Base, Base + Size] meets the range, touching included.
BOOLEAN AnyRangeSpans(const GEN_IO_RANGE* Values, UINT32 Low, UINT32 High) {
  for (UINT32 Slot = 0; Slot < kTarget0Slots; Slot++) {
    GEN_IO_RANGE Value = Values[Slot];
    UINT32 Start = RangeStart(Value);
    if (IsRangeEnabled(Value) && Start <= Low && High <= Start + RangeLength(Value)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ValuesCover(const GEN_IO_RANGE* Values, UINT16 Base, UINT32 Size) {
  return AnyRangeSpans(Values, Base, Base + Size);
}

UINT32 RoundUpRangeSize(UINT32 Length) {
  UINT32 Size = kMinRangeSize;
  while (Size < Length) {
    Size <<= 1;
  }
  return Size;
}

BOOLEAN IsTargetUsable(UINT32 Target) {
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

EFI_STATUS CheckRangeShape(UINT16 Base, UINT32 Size) {
  if (!IsRangeSize(Size)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Base % kRangeBaseAlign != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Base < kLowPortLimit && !IsLegalLowRange(Base, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Lowest slot whose enable bit is clear, or SlotCount when all are taken.
UINT32 FindFreeSlot(UINT32 Target, const GEN_IO_RANGE* Values) {
  UINT32 Slot = 0;
  while (Slot < SlotCount(Target) && IsRangeEnabled(Values[Slot])) {
    Slot++;
  }
  return Slot;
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
  return SetGenericIoRange(Target, Base, Size);
}

EFI_STATUS SetGenericIoRange(UINT32 Target, UINT16 Base, UINT32 Size) {
  EFI_STATUS Status = CheckRangeShape(Base, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Target >= kTargetCount) {
    return EFI_INVALID_PARAMETER;
  }
  GEN_IO_RANGE Values[kTarget0Slots];
  ReadRangeValues(Target, Values);
  if (ValuesCover(Values, Base, Size)) {
    return EFI_SUCCESS;
  }
  if (IsRangeClaimedByOtherTarget(Target, Base, Size)) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Slot = FindFreeSlot(Target, Values);
  if (Slot == SlotCount(Target)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = WriteGenericIoRangeMirror(Target, Base, Size, Slot);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  GEN_IO_RANGE Value = GenIoRangeValue(Base, Size);
  UINT32 Register = RangeRegister(Target, Slot);
  cpu::PhysStore32(LpcWindowAddress(0, Register), Value);
  if (HasSecondaryLpc()) {
    cpu::PhysStore32(LpcWindowAddress(GetSecondaryBusNumber(), Register), Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadGenericIoRanges(UINT32 Target, GEN_IO_RANGE_ENTRY* Entries) {
  if (Entries == nullptr || Target >= kTargetCount) {
    return EFI_INVALID_PARAMETER;
  }
  GEN_IO_RANGE Values[kTarget0Slots];
  ReadRangeValues(Target, Values);
  for (UINT32 Slot = 0; Slot < kTarget0Slots; Slot++) {
    Entries[Slot] = {};
  }
  for (UINT32 Slot = 0; Slot < SlotCount(Target); Slot++) {
    Entries[Slot] = DecodeGenIoRange(Values[Slot]);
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
  for (UINT32 Other = 0; Other < kTargetCount; Other++) {
    if (Other == Target) {
      continue;
    }
    GEN_IO_RANGE Values[kTarget0Slots];
    ReadRangeValues(Other, Values);
    if (AnyRangeSpans(Values, Base + Size, Base)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS WriteGenericIoRangeMirror(UINT32 Target, UINT16 Base, UINT32 Size, UINT32 Slot) {
  if (Target != 0 && Slot != 0) {
    return EFI_UNSUPPORTED;
  }
  UINT32 MchBar = static_cast<UINT32>(GetMchBar());
  cpu::PhysStore32(MchBar + RangeMirror(Target, Slot), GenIoRangeValue(Base, Size));
  return EFI_SUCCESS;
}
