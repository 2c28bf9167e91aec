// The register writers of the fixed decodes, for the decode code's own use
// and for the tests. Other code calls SetIoDecode.
#pragma once

#include "EfiBase.h"
#include "SidebandAccess.h"

// Writes Value to the I/O decode ranges register: its MCHBAR mirror (32-bit,
// zero-extended; none on a platform without MCHBAR), the bridge on bus 0,
// then the second bridge when the PCH has one. Nothing is written at all when the bridge already
// holds Value; the second bridge is never read.
VOID WriteIoDecodeRanges(UINT16 Value);

// Writes Enables to Target's I/O enables register. Target 0's register holds
// the union of the enabled targets' registers (a disabled target counts as
// 0): for Target 0 it is rebuilt from Enables and the others, for targets
// 1..3 it is widened by Enables. Target 0's value goes to its MCHBAR mirror,
// the bridge and the second bridge; then a target 1..3 value goes to its own
// register on the bridge and the second bridge. Nothing is written when
// Target's register already holds its new value. Access is the eSPI access
// object, used only to ask IsEspiTargetEnabled.
// Targets the bridge lacks count as disabled and are never read.
//   EFI_SUCCESS      the register holds its new value (written if it changed)
//   EFI_UNSUPPORTED  a Target the bridge lacks (4 and above; 1 and above
//                    without eSPI targets); nothing read or written
// Precondition: Access is the eSPI access object (see GetEspiAccess).
[[nodiscard]] EFI_STATUS WriteIoEnables(UINT32 Target, UINT16 Enables,
                                        const SIDEBAND_ACCESS* Access);
