// PCI configuration access over the ECAM window, and the chipset queries.
// Every accessor is one physical access of exactly its width; nothing is
// cached, so each query reads the hardware again.
#include "chipset/PciCfg.h"

#include "ProcessorPrimitives.h"
#include "chipset/internal/PciCfg.h"

namespace {

// Segment bit 32 of the address lands in window offset bit 28 (256 MB each).
constexpr UINT32 kPciSegmentBit = 1;
constexpr UINT32 kEcamSegmentShift = 28;

// Host bridge registers.
constexpr UINT32 kHostMchBarLow = 0x48;
constexpr UINT32 kMchBarEnable = 1u << 0;
constexpr UINT32 kHostSocKind = 0xFC;
constexpr UINT8 kSocKind4 = 4;

// LPC/eSPI bridge registers.
constexpr UINT32 kLpcDeviceId = 0x02;
constexpr UINT16 kLpcDeviceIdMask = 0xFFE0;

// MCHBAR register holding the second LPC/eSPI bridge's bus.
constexpr UINT32 kMchSecondaryBus = 0x6DA8;

constexpr INT8 kPchVariantUnknown = -1;
// Variants whose PCH carries a second LPC/eSPI bridge.
constexpr INT8 kPchVariantDualLpcA = 1;
constexpr INT8 kPchVariantDualLpcB = 3;

// The LPC/eSPI device id (bits 15:5) of each PCH variant, by variant.
constexpr UINT16 kPchVariantDeviceIds[] = {0x7E00, 0xAE00, 0x7700, 0xB700};

UINT16 ReadLpcDeviceId() { return PciCfgRead16(kLpcBridge + kLpcDeviceId) & kLpcDeviceIdMask; }

}  // namespace

UINT32 PciCfgWindowAddress(PCI_CFG_ADDRESS Address) {
  UINT32 Segment = static_cast<UINT32>(Address >> kPciSegmentShift) & kPciSegmentBit;
  UINT32 WindowOffset = static_cast<UINT32>(Address) | (Segment << kEcamSegmentShift);
  return kEcamBase + WindowOffset;
}

UINT8 PciCfgRead8(PCI_CFG_ADDRESS Address) { return cpu::PhysLoad8(PciCfgWindowAddress(Address)); }

UINT16 PciCfgRead16(PCI_CFG_ADDRESS Address) {
  return cpu::PhysLoad16(PciCfgWindowAddress(Address));
}

VOID PciCfgWrite16(PCI_CFG_ADDRESS Address, UINT16 Value) {
  cpu::PhysStore16(PciCfgWindowAddress(Address), Value);
}

UINT32 PciCfgRead32(PCI_CFG_ADDRESS Address) {
  return cpu::PhysLoad32(PciCfgWindowAddress(Address));
}

VOID PciCfgWrite32(PCI_CFG_ADDRESS Address, UINT32 Value) {
  cpu::PhysStore32(PciCfgWindowAddress(Address), Value);
}

VOID PciCfgOr16(PCI_CFG_ADDRESS Address, UINT16 OrData) {
  UINT16 Value = PciCfgRead16(Address);
  PciCfgWrite16(Address, static_cast<UINT16>(Value | OrData));
}

VOID PciCfgAndThenOr16(PCI_CFG_ADDRESS Address, UINT16 AndData, UINT16 OrData) {
  UINT16 Value = PciCfgRead16(Address);
  PciCfgWrite16(Address, static_cast<UINT16>((Value & AndData) | OrData));
}

UINT64 GetMchBar() { return PciCfgRead32(kHostBridge + kHostMchBarLow) & ~kMchBarEnable; }

UINT8 GetSocKind() { return PciCfgRead8(kHostBridge + kHostSocKind); }

BOOLEAN IsSocKind4() { return GetSocKind() == kSocKind4 ? TRUE : FALSE; }

INT8 GetPchVariant() {
  UINT16 DeviceId = ReadLpcDeviceId();
  for (UINT32 Variant = 0; Variant < sizeof(kPchVariantDeviceIds) / sizeof(UINT16); Variant++) {
    if (kPchVariantDeviceIds[Variant] == DeviceId) {
      return static_cast<INT8>(Variant);
    }
  }
  return kPchVariantUnknown;
}

BOOLEAN HasSecondaryLpc() {
  INT8 Variant = GetPchVariant();
  return (Variant == kPchVariantDualLpcA || Variant == kPchVariantDualLpcB) ? TRUE : FALSE;
}

UINT8 GetSecondaryBusNumber() {
  UINT32 MchBar = static_cast<UINT32>(GetMchBar());
  UINT8 Bus = cpu::PhysLoad8(MchBar + kMchSecondaryBus);
  if (IsSocKind4()) {
    Bus = static_cast<UINT8>(Bus + 1);
  }
  return Bus;
}
