// The default platform: a PCH board. Its configuration window lies at
// 0xC0000000 (two segments of 256 MB), the sideband window at 0xE0000000 and
// the P2SB bridge at bus 0, device 31, function 1.
// Read through include/Platform.h, which states what each constant is.
#pragma once

#include "PciCfgAddress.h"

inline constexpr UINT32 kPlatformConfigWindowBase = 0xC0000000;
inline constexpr UINT32 kPlatformConfigWindowSegments = 2;
inline constexpr UINT32 kPlatformSidebandWindowBase = 0xE0000000;
inline constexpr UINT32 kPlatformFixedMmioBase = 0xFED00000;
inline constexpr PCI_CFG_ADDRESS kPlatformP2sbFunction = PciCfgAddress(0, 31, 1, 0);
inline constexpr bool kPlatformHasMchbar = true;
inline constexpr bool kPlatformHasEspiTargets = true;
