// PCH private register access through the P2SB bridge: the base record, the
// access object with its memory-mapped method, and the eSPI target query.
#include "chipset/Sideband.h"

#include "ProcessorPrimitives.h"
#include "chipset/PciCfg.h"
#include "chipset/SidebandMessage.h"

namespace {

// Sideband window address fields.
constexpr UINT32 kSbPortShift = 16;
constexpr UINT32 kSbOffsetLowMask = 0xFFFF;
constexpr UINT32 kSbOffsetHighMask = 0xF0000;
constexpr UINT32 kSbOffsetHighShift = 8;

// Settings of the object built for the eSPI port.
constexpr UINT16 kEspiFunctionId = 0;
constexpr UINT32 kEspiRegisterSpace = 2;

// eSPI target-enable registers and bits; target 0 is always enabled.
constexpr UINT8 kSocKindWithoutEspiTargets = 5;
constexpr UINT32 kEspiLastTarget = 3;
constexpr UINT32 kEspiTarget1Config = 0xC210;
constexpr UINT32 kEspiTarget1EnableBit = 12;
constexpr UINT32 kEspiTargetConfigStride = 4;
constexpr UINT32 kEspiTargetNEnableBit = 0;
static_assert(kEspiTarget1Config + 2 * kEspiTargetConfigStride == 0xC218 &&
              kEspiTarget1Config + 3 * kEspiTargetConfigStride == 0xC21C);

constexpr UINT32 kAllOnes = 0xFFFFFFFF;

UINT32 EffectiveOffset(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  return Offset + Access->OffsetBase;
}

// A write of Value (IsWrite) then a read back, or the read alone, each one
// memory access of Width bytes (1, 2 or 4).
UINT32 MmioAccess(UINT32 Address, UINT32 Width, BOOLEAN IsWrite, UINT32 Value) {
  if (Width == sizeof(UINT8)) {
    if (IsWrite) cpu::PhysStore8(Address, static_cast<UINT8>(Value));
    return cpu::PhysLoad8(Address);
  }
  if (Width == sizeof(UINT16)) {
    if (IsWrite) cpu::PhysStore16(Address, static_cast<UINT16>(Value));
    return cpu::PhysLoad16(Address);
  }
  if (IsWrite) cpu::PhysStore32(Address, Value);
  return cpu::PhysLoad32(Address);
}

// What an operation does, with its width in bytes in the low bits. A
// read-modify-write reads, then writes the value read combined with Data:
// ORed with it (kOpOr), ANDed with it, or for kOpAndThenOr ANDed with Data's
// bits 15:0 and then ORed with its bits 31:16 (both 8- and 16-bit values fit).
constexpr UINT32 kOpWidthMask = 0x7;
constexpr UINT32 kOpRead = 1u << 3;
constexpr UINT32 kOpWrite = 1u << 4;
constexpr UINT32 kOpOr = 1u << 5;
constexpr UINT32 kOpAndThenOr = 1u << 6;
constexpr UINT32 kOpReadModifyWrite = kOpRead | kOpWrite;

constexpr UINT32 kBitsPerByte = 8;
constexpr UINT32 kBitsPerDword = 32;
constexpr UINT32 kOrDataShift = 16;
constexpr UINT32 kAndDataMask = 0xFFFF;

// All ones in the low Width bytes.
UINT32 WidthMask(UINT32 Width) { return kAllOnes >> (kBitsPerDword - Width * kBitsPerByte); }

// One access of Op's width: the write of Value when Op has kOpWrite, else
// the read. The callers cut the result to their width (all ones stays all
// ones). Memory-mapped writes return the read-back, not the value written.
// *Failed is set only by a message that failed.
UINT32 SbAccess(UINT32 Op, UINT32 Value, const SIDEBAND_ACCESS* Access, UINT32 Offset,
                BOOLEAN* Failed) {
  UINT32 Width = Op & kOpWidthMask;
  BOOLEAN IsWrite = (Op & kOpWrite) != 0 ? TRUE : FALSE;
  UINT32 Effective = EffectiveOffset(Access, Offset);
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio:
      return MmioAccess(SidebandMmioAddress(Access, Effective), Width, IsWrite, Value);
    case kSidebandMethodMessage:
      return SbiMessageAccess(Access, Effective, Width, IsWrite, Value, Failed);
    default:
      return kAllOnes;
  }
}

// The read of a read-modify-write, of Width bytes: FALSE when it was a
// message that failed, and then the operation writes nothing.
BOOLEAN SbReadForUpdate(UINT32 Width, const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32* Value) {
  BOOLEAN Failed = FALSE;
  *Value = SbAccess(kOpRead | Width, 0, Access, Offset, &Failed);
  return Failed ? FALSE : TRUE;
}

// Every operation comes here with the object and offset in the stack slots
// its caller filled, so that most operations are a jump with Op and Data set.
// A read-modify-write is two separate accesses; when its read was a message
// that failed, nothing is written and the result is all ones (no value built
// from that marker reaches the register). The value written stays within the
// width.
UINT32 SbOperate(UINT32 Op, UINT32 Data, const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  BOOLEAN Failed = FALSE;
  if ((Op & kOpReadModifyWrite) == kOpReadModifyWrite) {
    UINT32 Value;
    if (!SbReadForUpdate(Op & kOpWidthMask, Access, Offset, &Value)) return kAllOnes;
    if ((Op & kOpOr) != 0) {
      Data = (Value & WidthMask(Op & kOpWidthMask)) | Data;
    } else if ((Op & kOpAndThenOr) != 0) {
      Data = (Value & (Data & kAndDataMask)) | (Data >> kOrDataShift);
    } else {
      Data = Value & Data;
    }
  }
  return SbAccess(Op, Data, Access, Offset, &Failed);
}

// SbOperate's result cut to T, kept out of line: an operation of width T
// returns the very type of this call and so can jump to it.
template <typename T>
[[gnu::noinline]] T SbOperateAs(UINT32 Op, UINT32 Data, const SIDEBAND_ACCESS* Access,
                                UINT32 Offset) {
  return static_cast<T>(SbOperate(Op, Data, Access, Offset));
}

// The operation of width T; 32-bit results need no cut.
template <typename T>
T SbRun(UINT32 Op, UINT32 Data, const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  if constexpr (sizeof(T) == sizeof(UINT32)) {
    return SbOperate(Op | sizeof(T), Data, Access, Offset);
  } else {
    return SbOperateAs<T>(Op | sizeof(T), Data, Access, Offset);
  }
}

// The fifteen operations of the object, for each width T.
template <typename T>
T SbReadOp(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  return SbRun<T>(kOpRead, 0, Access, Offset);
}

template <typename T>
T SbWriteOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T Value) {
  return SbRun<T>(kOpWrite, Value, Access, Offset);
}

template <typename T>
T SbOrOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T OrData) {
  return SbRun<T>(kOpReadModifyWrite | kOpOr, OrData, Access, Offset);
}

template <typename T>
T SbAndOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T AndData) {
  return SbRun<T>(kOpReadModifyWrite, AndData, Access, Offset);
}

// Two 32-bit values do not fit in Data: that width does its read and its
// write itself, under the same rule as SbOperate.
template <typename T>
T SbAndThenOrOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T AndData, T OrData) {
  if constexpr (sizeof(T) == sizeof(UINT32)) {
    UINT32 Value;
    if (!SbReadForUpdate(sizeof(T), Access, Offset, &Value)) return kAllOnes;
    return SbRun<T>(kOpWrite, (Value & AndData) | OrData, Access, Offset);
  } else {
    UINT32 Masks = AndData | (static_cast<UINT32>(OrData) << kOrDataShift);
    return SbRun<T>(kOpReadModifyWrite | kOpAndThenOr, Masks, Access, Offset);
  }
}

// The object as GetEspiAccess builds it, less its base record.
constexpr SIDEBAND_ACCESS kEspiAccessTemplate = {
    SbReadOp<UINT8>,
    SbWriteOp<UINT8>,
    SbOrOp<UINT8>,
    SbAndOp<UINT8>,
    SbAndThenOrOp<UINT8>,
    SbReadOp<UINT16>,
    SbWriteOp<UINT16>,
    SbOrOp<UINT16>,
    SbAndOp<UINT16>,
    SbAndThenOrOp<UINT16>,
    SbReadOp<UINT32>,
    SbWriteOp<UINT32>,
    SbOrOp<UINT32>,
    SbAndOp<UINT32>,
    SbAndThenOrOp<UINT32>,
    kSidebandMethodMmio,
    kEspiPortId,
    kEspiFunctionId,
    kEspiRegisterSpace,
    FALSE,
    nullptr,
    0,
};

}  // namespace

UINT32 SidebandMmioAddress(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset) {
  UINT32 Base = static_cast<UINT32>(Access->Bases->SidebandMmioBase);
  UINT32 Port = static_cast<UINT32>(Access->PortId) << kSbPortShift;
  UINT32 High = (EffectiveOffset & kSbOffsetHighMask) << kSbOffsetHighShift;
  return Base | Port | High | (EffectiveOffset & kSbOffsetLowMask);
}

EFI_STATUS InitP2sbBases(P2SB_BASES* Bases) {
  if (Bases == nullptr) return EFI_INVALID_PARAMETER;
  Bases->P2sbPciAddress = kP2sbPciAddress;
  Bases->SidebandMmioBase = kSidebandMmioBase;
  Bases->FixedMmioBase = kFixedMmioBase;
  return EFI_SUCCESS;
}

VOID BuildSidebandAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access) {
  *Access = kEspiAccessTemplate;
  Access->Bases = Bases;
}

// Kept out of line: the decode paths that build the object share one copy.
[[gnu::noinline]] VOID GetEspiAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access) {
  InitP2sbBases(Bases);
  BuildSidebandAccess(Bases, Access);
}

BOOLEAN IsEspiTargetEnabled(UINT32 Target, const SIDEBAND_ACCESS* Access) {
  if (GetSocKind() == kSocKindWithoutEspiTargets || Target > kEspiLastTarget) return FALSE;
  if (Target == 0) return TRUE;
  // Target 1 has its own bit; targets 2 and 3 sit at 4 * Target past target 1.
  UINT32 Config = kEspiTarget1Config;
  UINT32 EnableBit = kEspiTarget1EnableBit;
  if (Target != 1) {
    Config += Target * kEspiTargetConfigStride;
    EnableBit = kEspiTargetNEnableBit;
  }
  return static_cast<BOOLEAN>((Access->Read32(Access, Config) >> EnableBit) & 1);
}
