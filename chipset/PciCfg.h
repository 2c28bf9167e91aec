// PCI configuration access over the ECAM window, and the chipset queries.
// Every accessor is one physical access of exactly its width; nothing is
// cached, so each query reads the hardware again. No operation fails. The
// accessors below are the module's only way into the configuration window.
#pragma once

#include "EfiBase.h"
#include "PciCfgAddress.h"
#include "Platform.h"

inline constexpr UINT32 kEcamBase = kPlatformConfigWindowBase;
inline constexpr PCI_CFG_ADDRESS kHostBridge = PciCfgAddress(0, 0, 0, 0);
inline constexpr PCI_CFG_ADDRESS kLpcBridge = PciCfgAddress(0, 31, 0, 0);

// One load of 16 or 32 bits from the register.
UINT16 PciCfgRead16(PCI_CFG_ADDRESS Address);
UINT32 PciCfgRead32(PCI_CFG_ADDRESS Address);
// One store of 16 or 32 bits to the register.
VOID PciCfgWrite16(PCI_CFG_ADDRESS Address, UINT16 Value);
VOID PciCfgWrite32(PCI_CFG_ADDRESS Address, UINT32 Value);
// A 16-bit read, then a 16-bit write of (value read OR OrData).
VOID PciCfgOr16(PCI_CFG_ADDRESS Address, UINT16 OrData);
// A 16-bit read, then a 16-bit write of ((value read AND AndData) OR OrData).
VOID PciCfgAndThenOr16(PCI_CFG_ADDRESS Address, UINT16 AndData, UINT16 OrData);

// MCHBAR: host bridge register 0x48 with its enable bit (bit 0) cleared, not
// tested; the register's upper half at 0x4C is not read, so bits 63:32 are 0.
UINT64 GetMchBar();
// The host bridge's kind byte, register 0xFC (one 8-bit read).
UINT8 GetSocKind();
// TRUE exactly when GetSocKind returns 4.
BOOLEAN IsSocKind4();
// TRUE when GetPchVariant is 1 or 3: the PCH has a second LPC/eSPI bridge,
// which receives every decode value written to the first.
BOOLEAN HasSecondaryLpc();
// The second LPC/eSPI bridge's bus: the byte at MCHBAR + 0x6DA8, plus 1 (in
// 8 bits) when IsSocKind4. Asked only after HasSecondaryLpc returned TRUE.
// Precondition: HasSecondaryLpc() is TRUE.
UINT8 GetSecondaryBusNumber();

// Segment address of the LPC/eSPI function (device 31, function 0) on Bus.
constexpr PCI_CFG_ADDRESS LpcBridgeOnBus(UINT8 Bus) { return PciCfgAddress(Bus, 31, 0, 0); }
