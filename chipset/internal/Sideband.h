// The steps GetEspiAccess is built from, for the chipset code's own use and
// for the tests.
#pragma once

#include "EfiBase.h"
#include "SidebandAccess.h"

// Sets the three fields of *Bases (kP2sbPciAddress, kSidebandMmioBase,
// kFixedMmioBase).
//   EFI_SUCCESS            the three fields set
//   EFI_INVALID_PARAMETER  Bases is NULL; nothing written
[[nodiscard]] EFI_STATUS InitP2sbBases(P2SB_BASES* Bases);

// Fills every field of *Access: the fifteen operations in position order and
// the eSPI port's settings (memory-mapped, port kEspiPortId, function 0,
// register space 2, not posted, offset base 0), with Bases as given. Reads
// nothing from *Bases.
// Precondition: Access is not NULL.
VOID BuildSidebandAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access);
