// PCH private register access through the P2SB bridge: the base record, the
// access object and the eSPI target query.
#pragma once

#include "EfiBase.h"
#include "Platform.h"
#include "SidebandAccess.h"

inline constexpr UINT64 kP2sbPciAddress = kPlatformP2sbFunction;
inline constexpr UINT64 kSidebandMmioBase = kPlatformSidebandWindowBase;
inline constexpr UINT64 kFixedMmioBase = kPlatformFixedMmioBase;
inline constexpr UINT8 kEspiPortId = 0x6D;

EFI_STATUS InitP2sbBases(P2SB_BASES* Bases);
VOID BuildSidebandAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access);
VOID GetEspiAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access);
BOOLEAN IsEspiTargetEnabled(UINT32 Target, const SIDEBAND_ACCESS* Access);

// Window address of effective offset E on the object's port.
UINT32 SidebandMmioAddress(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset);
