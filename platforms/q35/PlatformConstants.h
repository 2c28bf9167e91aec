// QEMU's q35 machine (ICH9, LPC bridge 0:31.0, device id 0x2918) as its stock
// firmware sets it up: the configuration window lies at 0xB0000000. q35 has
// no P2SB bridge and no sideband window; the module reaches them only to ask
// whether eSPI targets 1..3 are enabled, and the addresses below read 0 there
// (nothing is mapped), which says no.
// Read through include/Platform.h, which states what each constant is.
#pragma once

#include "PciCfgAddress.h"

inline constexpr UINT32 kPlatformConfigWindowBase = 0xB0000000;
inline constexpr UINT32 kPlatformSidebandWindowBase = 0xE0000000;
inline constexpr UINT32 kPlatformFixedMmioBase = 0xFED00000;
inline constexpr PCI_CFG_ADDRESS kPlatformP2sbFunction = PciCfgAddress(0, 31, 1, 0);
