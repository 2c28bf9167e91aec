// Generic I/O ranges of the LPC/eSPI bridge: four slots for target 0, one for
// each eSPI target 1..3. Every value goes to the MCHBAR mirror first, then to
// the bridge on bus 0, then to the second bridge when the PCH has one. The
// bridge registers are the only record of what is open.
#include "decode/GenericIoRange.h"

#include "DecodeType.h"
#include "ProcessorPrimitives.h"
#include "chipset/PciCfg.h"
#include "chipset/Sideband.h"
#include "decode/DecodeTarget.h"
#include "decode/internal/GenericIoRange.h"

namespace {

constexpr UINT32 kTarget0SlotCount = kGenIoRangeEntryCount;
constexpr UINT32 kEspiTargetSlotCount = 1;

// LengthAndTarget: ports in bits 7:0, target in bits 11:8 as in a
// DECODE_TYPE; 0x0100 alone means 256 ports on target 0.
constexpr UINT16 kLengthAndTarget256OnTarget0 = 0x0100;
constexpr UINT16 kLengthMask = 0x00FF;

constexpr UINT32 kMinRangeSize = 4;
constexpr UINT32 kMaxRangeSize = 256;
constexpr UINT32 kRangeBaseAlign = 4;
constexpr UINT32 kLowPortLimit = 0x100;

// GEN_IO_RANGE fields.
constexpr UINT32 kGenIoEnable = 0x00000001;
constexpr UINT32 kGenIoBaseMask = 0x0000FFFC;
constexpr UINT32 kGenIoMaskShift = 16;
constexpr UINT32 kGenIoSizeBitsMask = 0xFC;

// Generic range register of the bridge and its MCHBAR mirror.
struct RANGE_SLOT {
  UINT16 Register;
  UINT16 Mirror;
};
constexpr RANGE_SLOT kTarget0Slots[kTarget0SlotCount] = {
    {0x84, 0x7A30}, {0x88, 0x7A34}, {0x8C, 0x7A38}, {0x90, 0x7A3C}};
// The one slot of each eSPI target, target 1 first.
constexpr RANGE_SLOT kEspiTargetSlots[kDecodeTargetCount - 1] = {
    {0xA4, 0x7ABC}, {0x204, 0x7AC8}, {0x244, 0x7AD0}};
constexpr UINT32 kMirrorStride = 4;
static_assert(kTarget0Slots[1].Mirror == kTarget0Slots[0].Mirror + kMirrorStride &&
              kTarget0Slots[2].Mirror == kTarget0Slots[0].Mirror + 2 * kMirrorStride &&
              kTarget0Slots[3].Mirror == kTarget0Slots[0].Mirror + 3 * kMirrorStride);

struct LEGAL_LOW_RANGE {
  UINT8 Start;
  UINT8 Length;
};

// A range based below 0x100 must lie wholly inside one of these.
constexpr LEGAL_LOW_RANGE LegalLowRanges[] = {
    {0x00, 0x20}, {0x44, 0x08}, {0x54, 0x0C}, {0x68, 0x08}, {0x80, 0x10}, {0xC0, 0x40},
};

// For a target below kDecodeTargetCount.
UINT32 SlotCount(UINT32 Target) { return Target == 0 ? kTarget0SlotCount : kEspiTargetSlotCount; }

const RANGE_SLOT& SlotOf(UINT32 Target, UINT32 Slot) {
  return Target == 0 ? kTarget0Slots[Slot] : kEspiTargetSlots[Target - 1];
}

GEN_IO_RANGE GenIoRangeValue(UINT16 Base, UINT32 Size) {
  return (((Size - 1) & kGenIoSizeBitsMask) << kGenIoMaskShift) | (Base & kGenIoBaseMask) |
         kGenIoEnable;
}

GEN_IO_RANGE_ENTRY DecodeGenIoRange(GEN_IO_RANGE Value) {
  GEN_IO_RANGE_ENTRY Entry;
  Entry.Base = Value & kGenIoBaseMask;
  Entry.Length = ((Value >> kGenIoMaskShift) & kGenIoSizeBitsMask) + kMinRangeSize;
  Entry.Enabled = (Value & kGenIoEnable) != 0 ? TRUE : FALSE;
  return Entry;
}

// One past the entry's last port.
UINT32 EntryEnd(const GEN_IO_RANGE_ENTRY& Entry) {
  return static_cast<UINT32>(Entry.Base) + Entry.Length;
}

// The request [Base, Base + Size) lies inside the enabled entry.
BOOLEAN RangeInside(const GEN_IO_RANGE_ENTRY& Entry, UINT16 Base, UINT32 Size) {
  return Entry.Enabled && Entry.Base <= Base && Base + Size <= EntryEnd(Entry);
}

// The request [Base, Base + Size] meets the enabled entry, touching
// included: it starts or ends inside the entry, or contains it.
BOOLEAN RangeMeets(const GEN_IO_RANGE_ENTRY& Entry, UINT16 Base, UINT32 Size) {
  return Entry.Enabled && Entry.Base <= Base + Size && Base <= EntryEnd(Entry);
}

UINT32 RoundUpRangeSize(UINT32 Length) {
  UINT32 Size = kMinRangeSize;
  while (Size < Length) {
    Size <<= 1;
  }
  return Size;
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

// Writes the range into Slot of Target: the MCHBAR mirror, the bridge on bus
// 0, then the second bridge when the PCH has one (its bus lies in MCHBAR:
// a platform without MCHBAR has none).
[[nodiscard]] EFI_STATUS WriteRangeSlot(UINT32 Target, UINT32 Slot, UINT16 Base, UINT32 Size) {
  EFI_STATUS Status = WriteGenericIoRangeMirror(Target, Base, Size, Slot);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const GEN_IO_RANGE Value = GenIoRangeValue(Base, Size);
  const UINT32 Register = SlotOf(Target, Slot).Register;
  PciCfgWrite32(LpcBridgeOnBus(0) + Register, Value);
  if (kPlatformHasMchbar && HasSecondaryLpc()) {
    PciCfgWrite32(LpcBridgeOnBus(GetSecondaryBusNumber()) + Register, Value);
  }
  return EFI_SUCCESS;
}

// The test of the target comes before any test of the range.
BOOLEAN IsTargetUsable(UINT32 Target) {
  P2SB_BASES Bases;
  SIDEBAND_ACCESS Access;
  GetEspiAccess(&Bases, &Access);
  return IsDecodeTargetUsable(Target, &Access);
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
    Target = DecodeTarget(LengthAndTarget);
    Size = RoundUpRangeSize(Length);
  }
  if (!IsTargetUsable(Target)) {
    return EFI_UNSUPPORTED;
  }
  return SetGenericIoRange(Target, Base, Size);
}

EFI_STATUS SetGenericIoRange(UINT32 Target, UINT16 Base, UINT32 Size) {
  if (!IsRangeSize(Size) || !IsRangeBaseLegal(Base, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  GEN_IO_RANGE_ENTRY Entries[kGenIoRangeEntryCount];
  EFI_STATUS Status = ReadGenericIoRanges(Target, Entries);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IsRangeAlreadyDecoded(Base, Size, Entries)) {
    return EFI_SUCCESS;
  }
  if (IsRangeClaimedByOtherTarget(Target, Base, Size)) {
    return EFI_UNSUPPORTED;
  }
  // The lowest slot of the target whose enable bit is clear.
  for (UINT32 Slot = 0; Slot < SlotCount(Target); Slot++) {
    if (!Entries[Slot].Enabled) {
      return WriteRangeSlot(Target, Slot, Base, Size);
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ReadGenericIoRanges(UINT32 Target, GEN_IO_RANGE_ENTRY* Entries) {
  if (Entries == nullptr || Target >= kPresentTargetCount) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Slot = 0; Slot < kGenIoRangeEntryCount; Slot++) {
    Entries[Slot] = {};
  }
  for (UINT32 Slot = 0; Slot < SlotCount(Target); Slot++) {
    Entries[Slot] =
        DecodeGenIoRange(PciCfgRead32(LpcBridgeOnBus(0) + SlotOf(Target, Slot).Register));
  }
  return EFI_SUCCESS;
}

BOOLEAN IsRangeAlreadyDecoded(UINT16 Base, UINT32 Size, const GEN_IO_RANGE_ENTRY* Entries) {
  for (UINT32 Slot = 0; Slot < kGenIoRangeEntryCount; Slot++) {
    if (RangeInside(Entries[Slot], Base, Size)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsRangeClaimedByOtherTarget(UINT32 Target, UINT16 Base, UINT32 Size) {
  for (UINT32 Other = 0; Other < kPresentTargetCount; Other++) {
    GEN_IO_RANGE_ENTRY Entries[kGenIoRangeEntryCount];
    if (Other == Target || EFI_ERROR(ReadGenericIoRanges(Other, Entries))) {
      continue;
    }
    for (UINT32 Slot = 0; Slot < kGenIoRangeEntryCount; Slot++) {
      if (RangeMeets(Entries[Slot], Base, Size)) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

EFI_STATUS WriteGenericIoRangeMirror(UINT32 Target, UINT16 Base, UINT32 Size, UINT32 Slot) {
  if (Target != 0 && Slot != 0) {
    return EFI_UNSUPPORTED;
  }
  // Target 0, and any target from kDecodeTargetCount up: the mirror of
  // target 0's slot Slot, whatever Slot is, at the stride of its mirrors.
  UINT32 Mirror = kTarget0Slots[0].Mirror + kMirrorStride * Slot;
  if (Target != 0 && Target < kDecodeTargetCount) {
    Mirror = kEspiTargetSlots[Target - 1].Mirror;
  }
  if (kPlatformHasMchbar) {
    cpu::PhysStore32(static_cast<UINT32>(GetMchBar()) + Mirror, GenIoRangeValue(Base, Size));
  }
  return EFI_SUCCESS;
}
