// The fixed addresses of the chipset layer, one set per platform. The build
// picks the platform: its folder platforms/<name>/ is on the include path
// and holds PlatformConstants.h, which defines
//   kPlatformConfigWindowBase    UINT32: base of the PCI configuration window
//                                (segment 0, then segment 1, 256 MB each)
//   kPlatformConfigWindowSegments UINT32: how many segments the window holds
//                                (1 or 2); a platform with one never has a
//                                function on segment 1
//   kPlatformSidebandWindowBase  UINT32: base of the P2SB sideband window
//   kPlatformFixedMmioBase       UINT32: the fixed MMIO base kept in P2SB_BASES
//   kPlatformP2sbFunction        PCI_CFG_ADDRESS: the P2SB bridge's function,
//                                register field 0
//   kPlatformHasMchbar           bool: the host bridge has an MCHBAR block;
//                                without one no decode mirror is stored
//   kPlatformHasEspiTargets      bool: the bridge has eSPI targets 1..3;
//                                without them their registers are neither
//                                read nor written, and only target 0 decodes
// Module code reads them through here only; the checks below hold for every
// platform.
#pragma once

#include "PciCfgAddress.h"
#include "PlatformConstants.h"

namespace platform_checks {

constexpr UINT64 kWindowAlignment = 0x10000000;  // one 256 MB segment
constexpr UINT64 kMaxSegments = 2;               // segment bit 32 of PCI_CFG_ADDRESS
constexpr UINT64 kConfigWindowSize = kPlatformConfigWindowSegments * kWindowAlignment;

constexpr bool Overlap(UINT64 FirstA, UINT64 SizeA, UINT64 FirstB, UINT64 SizeB) {
  return FirstA < FirstB + SizeB && FirstB < FirstA + SizeA;
}

}  // namespace platform_checks

// Window addresses are formed by adding (configuration) or ORing (sideband)
// the offset into the base: both bases are segment-aligned, and both windows,
// each at the size the platform gives it, lie below 4 GB without overlapping.
static_assert(kPlatformConfigWindowSegments >= 1 &&
              kPlatformConfigWindowSegments <= platform_checks::kMaxSegments);
static_assert(kPlatformConfigWindowBase % platform_checks::kWindowAlignment == 0);
static_assert(kPlatformSidebandWindowBase % platform_checks::kWindowAlignment == 0);
static_assert(UINT64{kPlatformConfigWindowBase} + platform_checks::kConfigWindowSize <=
              0x100000000ull);
static_assert(!platform_checks::Overlap(kPlatformConfigWindowBase,
                                        platform_checks::kConfigWindowSize,
                                        kPlatformSidebandWindowBase,
                                        platform_checks::kWindowAlignment));
static_assert((kPlatformP2sbFunction & kPciOffsetMask) == 0 &&
              kPlatformP2sbFunction >> kPciSegmentShift == 0);
