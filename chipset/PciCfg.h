// PCI configuration access over the ECAM window, and the chipset queries.
#pragma once

#include "EfiBase.h"
#include "PciCfgAddress.h"
#include "Platform.h"

inline constexpr UINT32 kEcamBase = kPlatformConfigWindowBase;
inline constexpr PCI_CFG_ADDRESS kHostBridge = PciCfgAddress(0, 0, 0, 0);
inline constexpr PCI_CFG_ADDRESS kLpcBridge = PciCfgAddress(0, 31, 0, 0);

// Memory address of a configuration register in the window.
UINT32 PciCfgWindowAddress(PCI_CFG_ADDRESS Address);

UINT8 PciCfgRead8(PCI_CFG_ADDRESS Address);
UINT16 PciCfgRead16(PCI_CFG_ADDRESS Address);
void PciCfgWrite16(PCI_CFG_ADDRESS Address, UINT16 Value);
UINT32 PciCfgRead32(PCI_CFG_ADDRESS Address);
void PciCfgWrite32(PCI_CFG_ADDRESS Address, UINT32 Value);
void PciCfgOr16(PCI_CFG_ADDRESS Address, UINT16 OrData);
void PciCfgAndThenOr16(PCI_CFG_ADDRESS Address, UINT16 AndData, UINT16 OrData);

UINT64 GetMchBar();
UINT8 GetSocKind();
BOOLEAN IsSocKind4();
INT8 GetPchVariant();
BOOLEAN HasSecondaryLpc();
UINT8 GetSecondaryBusNumber();

// Segment address of the LPC/eSPI function (device 31, function 0) on Bus.
constexpr PCI_CFG_ADDRESS LpcBridgeOnBus(UINT8 Bus) { return PciCfgAddress(Bus, 31, 0, 0); }

// Window address of register Offset (below 0x1000) of the LPC/eSPI function
// on Bus. Segment 0 and a register inside the function: the address is 32-bit
// and equals PciCfgWindowAddress(LpcBridgeOnBus(Bus) + Offset).
constexpr UINT32 LpcWindowAddress(UINT8 Bus, UINT32 Offset) {
  return kEcamBase + static_cast<UINT32>(LpcBridgeOnBus(Bus)) + Offset;
}
static_assert(LpcWindowAddress(0, 0x80) == kEcamBase + 0xF8080);
static_assert(LpcWindowAddress(0xFF, 0x244) == kEcamBase + 0xFFF8244);
