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
constexpr UINT32 kEspiTarget1Config = 0xC210;
constexpr UINT32 kEspiTarget1Enable = 1u << 12;
constexpr UINT32 kEspiTarget2Config = 0xC218;
constexpr UINT32 kEspiTarget3Config = 0xC21C;
constexpr UINT32 kEspiTargetNEnable = 1u << 0;

constexpr UINT8 kAllOnes8 = 0xFF;
constexpr UINT16 kAllOnes16 = 0xFFFF;
constexpr UINT32 kAllOnes32 = 0xFFFFFFFF;

UINT32 EffectiveOffset(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  return Offset + Access->OffsetBase;
}

UINT32 MmioAddress(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  return SidebandMmioAddress(Access, EffectiveOffset(Access, Offset));
}

UINT8 SbRead8(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio:
      return cpu::PhysLoad8(MmioAddress(Access, Offset));
    case kSidebandMethodMessage:
      return SbiMessageRead8(Access, EffectiveOffset(Access, Offset));
    default:
      return kAllOnes8;
  }
}

UINT16 SbRead16(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio:
      return cpu::PhysLoad16(MmioAddress(Access, Offset));
    case kSidebandMethodMessage:
      return SbiMessageRead16(Access, EffectiveOffset(Access, Offset));
    default:
      return kAllOnes16;
  }
}

UINT32 SbRead32(const SIDEBAND_ACCESS* Access, UINT32 Offset) {
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio:
      return cpu::PhysLoad32(MmioAddress(Access, Offset));
    case kSidebandMethodMessage:
      return SbiMessageRead32(Access, EffectiveOffset(Access, Offset));
    default:
      return kAllOnes32;
  }
}

// Memory-mapped writes return the read-back, not the value written.
UINT8 SbWrite8(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT8 Value) {
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio: {
      UINT32 Address = MmioAddress(Access, Offset);
      cpu::PhysStore8(Address, Value);
      return cpu::PhysLoad8(Address);
    }
    case kSidebandMethodMessage:
      return SbiMessageWrite8(Access, EffectiveOffset(Access, Offset), Value);
    default:
      return kAllOnes8;
  }
}

UINT16 SbWrite16(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT16 Value) {
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio: {
      UINT32 Address = MmioAddress(Access, Offset);
      cpu::PhysStore16(Address, Value);
      return cpu::PhysLoad16(Address);
    }
    case kSidebandMethodMessage:
      return SbiMessageWrite16(Access, EffectiveOffset(Access, Offset), Value);
    default:
      return kAllOnes16;
  }
}

UINT32 SbWrite32(const SIDEBAND_ACCESS* Access, UINT32 Offset, UINT32 Value) {
  switch (Access->AccessMethod) {
    case kSidebandMethodMmio: {
      UINT32 Address = MmioAddress(Access, Offset);
      cpu::PhysStore32(Address, Value);
      return cpu::PhysLoad32(Address);
    }
    case kSidebandMethodMessage:
      return SbiMessageWrite32(Access, EffectiveOffset(Access, Offset), Value);
    default:
      return kAllOnes32;
  }
}

// Read-modify-write over the object's own Read and Write of one width: two
// separate accesses, the read's result used whatever it is.
template <typename T, T (*Read)(const SIDEBAND_ACCESS*, UINT32),
          T (*Write)(const SIDEBAND_ACCESS*, UINT32, T)>
T SbAndThenOr(const SIDEBAND_ACCESS* Access, UINT32 Offset, T AndData, T OrData) {
  T Value = Read(Access, Offset);
  return Write(Access, Offset, static_cast<T>((Value & AndData) | OrData));
}

template <typename T, T (*Read)(const SIDEBAND_ACCESS*, UINT32),
          T (*Write)(const SIDEBAND_ACCESS*, UINT32, T)>
T SbOr(const SIDEBAND_ACCESS* Access, UINT32 Offset, T OrData) {
  T Value = Read(Access, Offset);
  return Write(Access, Offset, static_cast<T>(Value | OrData));
}

template <typename T, T (*Read)(const SIDEBAND_ACCESS*, UINT32),
          T (*Write)(const SIDEBAND_ACCESS*, UINT32, T)>
T SbAnd(const SIDEBAND_ACCESS* Access, UINT32 Offset, T AndData) {
  T Value = Read(Access, Offset);
  return Write(Access, Offset, static_cast<T>(Value & AndData));
}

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
  Access->Read8 = SbRead8;
  Access->Write8 = SbWrite8;
  Access->Or8 = SbOr<UINT8, SbRead8, SbWrite8>;
  Access->And8 = SbAnd<UINT8, SbRead8, SbWrite8>;
  Access->AndThenOr8 = SbAndThenOr<UINT8, SbRead8, SbWrite8>;
  Access->Read16 = SbRead16;
  Access->Write16 = SbWrite16;
  Access->Or16 = SbOr<UINT16, SbRead16, SbWrite16>;
  Access->And16 = SbAnd<UINT16, SbRead16, SbWrite16>;
  Access->AndThenOr16 = SbAndThenOr<UINT16, SbRead16, SbWrite16>;
  Access->Read32 = SbRead32;
  Access->Write32 = SbWrite32;
  Access->Or32 = SbOr<UINT32, SbRead32, SbWrite32>;
  Access->And32 = SbAnd<UINT32, SbRead32, SbWrite32>;
  Access->AndThenOr32 = SbAndThenOr<UINT32, SbRead32, SbWrite32>;
  Access->AccessMethod = kSidebandMethodMmio;
  Access->PortId = kEspiPortId;
  Access->FunctionId = kEspiFunctionId;
  Access->RegisterSpace = kEspiRegisterSpace;
  Access->Posted = FALSE;
  Access->Bases = Bases;
  Access->OffsetBase = 0;
}

VOID GetEspiAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access) {
  InitP2sbBases(Bases);
  BuildSidebandAccess(Bases, Access);
}

BOOLEAN IsEspiTargetEnabled(UINT32 Target, const SIDEBAND_ACCESS* Access) {
  if (GetSocKind() == kSocKindWithoutEspiTargets) return FALSE;
  switch (Target) {
    case 0:
      return TRUE;
    case 1:
      return (Access->Read32(Access, kEspiTarget1Config) & kEspiTarget1Enable) != 0 ? TRUE : FALSE;
    case 2:
      return (Access->Read32(Access, kEspiTarget2Config) & kEspiTargetNEnable) != 0 ? TRUE : FALSE;
    case 3:
      return (Access->Read32(Access, kEspiTarget3Config) & kEspiTargetNEnable) != 0 ? TRUE : FALSE;
    default:
      return FALSE;
  }
}
