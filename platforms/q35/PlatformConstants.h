// QEMU's q35 machine (ICH9, LPC bridge 0:31.0, device id 0x2918) as its stock
// firmware sets it up: the configuration window lies at 0xB0000000 and holds
// one segment (256 MB; PCI memory starts right above it). q35 has
// no P2SB bridge (0:31.1 reads all ones) and no sideband window; the module
// would reach the window only to ask whether eSPI targets 1..3 are enabled,
// which a platform without them never does, so the default's values serve.
// ICH9 has no MCHBAR (host bridge 0x48 reads 0: the decode mirrors would land
// in low RAM) and no eSPI targets 1..3 (its LPC function has 256 bytes of
// configuration space, and 0xA0/0xA4 are power-management registers).
// Read through include/Platform.h, which states what each constant is.
#pragma once

#include "PciCfgAddress.h"

inline constexpr UINT32 kPlatformConfigWindowBase = 0xB0000000;
inline constexpr UINT32 kPlatformConfigWindowSegments = 1;
inline constexpr UINT32 kPlatformSidebandWindowBase = 0xE0000000;
inline constexpr UINT32 kPlatformFixedMmioBase = 0xFED00000;
inline constexpr PCI_CFG_ADDRESS kPlatformP2sbFunction = PciCfgAddress(0, 31, 1, 0);
inline constexpr bool kPlatformHasMchbar = false;
inline constexpr bool kPlatformHasEspiTargets = false;
