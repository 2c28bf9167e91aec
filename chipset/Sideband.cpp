// PCH private register access through the P2SB bridge: the base record, the
// access object with its memory-mapped method, and the eSPI target query.
#include "chipset/Sideband.h"

#include "ProcessorPrimitives.h"
#include "chipset/PciCfg.h"
#include "chipset/SidebandMessage.h"
#include "chipset/internal/Sideband.h"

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
constexpr UINT32 kEspiTarget2And3EnableBit = 0;
static_assert(kEspiTarget1Config + 2 * kEspiTargetConfigStride == 0xC218 &&
              kEspiTarget1Config + 3 * kEspiTargetConfigStride == 0xC21C);

UINT32 EffectiveOffset(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  return Offset + Access->OffsetBase;
}

// Window address of effective offset E on the object's port: port id in bits
// 23:16, offset bits 19:16 in bits 27:24 and 15:0 in bits 15:0, ORed into the
// window base.
UINT32 SidebandMmioAddress(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset) {
  UINT32 Base = static_cast<UINT32>(Access->Bases->SidebandMmioBase);
  UINT32 Port = static_cast<UINT32>(Access->PortId) << kSbPortShift;
  UINT32 High = (EffectiveOffset & kSbOffsetHighMask) << kSbOffsetHighShift;
  return Base | Port | High | (EffectiveOffset & kSbOffsetLowMask);
}

// A write of Value (IsWrite) then a read back, or the read alone, each one
// memory access of Width bytes (1, 2 or 4).
UINT32 MmioAccess(UINT32 Address, UINT32 Width, BOOLEAN IsWrite, UINT32 Value) {
  if (Width == sizeof(UINT8)) {
    if (IsWrite) {
      cpu::PhysStore8(Address, static_cast<UINT8>(Value));
    }
    return cpu::PhysLoad8(Address);
  }
  if (Width == sizeof(UINT16)) {
    if (IsWrite) {
      cpu::PhysStore16(Address, static_cast<UINT16>(Value));
    }
    return cpu::PhysLoad16(Address);
  }
  if (IsWrite) {
    cpu::PhysStore32(Address, Value);
  }
  return cpu::PhysLoad32(Address);
}

// One access of Width bytes (1, 2 or 4) through the object's method: the
// write of Value when IsWrite, else the read. Memory-mapped writes return the
// read-back, message writes the value written; the callers cut the result to
// their width (all ones stays all ones). *Failed is set only by a message that
// failed, and left alone otherwise.
UINT32 SbAccess(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32 Width, BOOLEAN IsWrite,
                UINT32 Value, BOOLEAN* Failed) {
  UINT32 Effective = EffectiveOffset(Access, Offset);
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio:
      return MmioAccess(SidebandMmioAddress(Access, Effective), Width, IsWrite, Value);
    case kSidebandMethodMessage:
      return SbiMessageAccess(Access, Effective, Width, IsWrite, Value, Failed);
    default:
      return kSidebandAllOnes;
  }
}

UINT32 SbRead(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32 Width) {
  BOOLEAN Failed = FALSE;
  return SbAccess(Access, Offset, Width, FALSE, 0, &Failed);
}

UINT32 SbWrite(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32 Width, UINT32 Value) {
  BOOLEAN Failed = FALSE;
  return SbAccess(Access, Offset, Width, TRUE, Value, &Failed);
}

// A read, then a write of (value read AND AndData) OR OrData, two separate
// accesses of Width bytes. AndData and OrData lie within the width, so the
// value written does too. When the read was a message that failed, nothing is
// written and the result is all ones: no value built from that marker reaches
// the register.
UINT32 SbReadModifyWrite(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32 Width, UINT32 AndData,
                         UINT32 OrData) {
  BOOLEAN Failed = FALSE;
  UINT32 Value = SbAccess(Access, Offset, Width, FALSE, 0, &Failed);
  if (Failed) {
    return kSidebandAllOnes;
  }
  return SbAccess(Access, Offset, Width, TRUE, (Value & AndData) | OrData, &Failed);
}

// The fifteen operations of the object, for each width T.
template <typename T>
T SbReadOp(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  return static_cast<T>(SbRead(Access, Offset, sizeof(T)));
}

template <typename T>
T SbWriteOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T Value) {
  return static_cast<T>(SbWrite(Access, Offset, sizeof(T), Value));
}

template <typename T>
T SbOrOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T OrData) {
  constexpr T kAllBits = static_cast<T>(kSidebandAllOnes);
  return static_cast<T>(SbReadModifyWrite(Access, Offset, sizeof(T), kAllBits, OrData));
}

template <typename T>
T SbAndOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T AndData) {
  return static_cast<T>(SbReadModifyWrite(Access, Offset, sizeof(T), AndData, 0));
}

template <typename T>
T SbAndThenOrOp(const SIDEBAND_ACCESS* Access, UINT32 Offset, T AndData, T OrData) {
  return static_cast<T>(SbReadModifyWrite(Access, Offset, sizeof(T), AndData, OrData));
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

EFI_STATUS InitP2sbBases(P2SB_BASES* Bases) {
  if (Bases == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Bases->P2sbPciAddress = kP2sbPciAddress;
  Bases->SidebandMmioBase = kSidebandMmioBase;
  Bases->FixedMmioBase = kFixedMmioBase;
  return EFI_SUCCESS;
}

VOID BuildSidebandAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access) {
  *Access = kEspiAccessTemplate;
  Access->Bases = Bases;
}

VOID GetEspiAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access) {
  // Bases is the caller's record, never NULL: the status is always success.
  (void)InitP2sbBases(Bases);
  BuildSidebandAccess(Bases, Access);
}

BOOLEAN IsEspiTargetEnabled(UINT32 Target, const SIDEBAND_ACCESS* Access) {
  if (GetSocKind() == kSocKindWithoutEspiTargets || Target > kEspiLastTarget) {
    return FALSE;
  }
  if (Target == 0) {
    return TRUE;
  }
  // Target 1 has its own bit; targets 2 and 3 sit at 4 * Target past target 1.
  UINT32 Config = kEspiTarget1Config;
  UINT32 EnableBit = kEspiTarget1EnableBit;
  if (Target != 1) {
    Config += Target * kEspiTargetConfigStride;
    EnableBit = kEspiTarget2And3EnableBit;
  }
  return static_cast<BOOLEAN>((Access->Read32(Access, Config) >> EnableBit) & 1);
}
