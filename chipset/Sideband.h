// PCH private register access through the P2SB bridge: the access object for
// the eSPI port, and the eSPI target query. Building the object step by step
// is in chipset/internal/.
#pragma once

#include "EfiBase.h"
#include "Platform.h"
#include "SidebandAccess.h"

inline constexpr UINT64 kP2sbPciAddress = kPlatformP2sbFunction;
inline constexpr UINT64 kSidebandMmioBase = kPlatformSidebandWindowBase;
inline constexpr UINT64 kFixedMmioBase = kPlatformFixedMmioBase;
inline constexpr UINT8 kEspiPortId = 0x6D;

// Fills *Bases with the P2SB addresses and *Access with the eSPI port's
// memory-mapped access object pointing at *Bases (InitP2sbBases, then
// BuildSidebandAccess). Touches no hardware. *Bases must outlive every use of
// *Access.
// Precondition: Bases and Access point to the caller's records (not NULL).
VOID GetEspiAccess(P2SB_BASES* Bases, SIDEBAND_ACCESS* Access);

// TRUE when eSPI target Target is enabled. Every call first reads the SoC
// kind (GetSocKind, one read of the host bridge's register 0xFC), whatever
// the target. Then: with SoC kind 5 FALSE for every target; target 0 TRUE;
// target 1 bit 12 of Read32 at 0xC210; targets 2 and 3 bit 0 of Read32 at
// 0xC218 and 0xC21C; any other target FALSE. Only targets 1..3 read more.
// Precondition: for targets 1..3, Access is a built access object (see
// GetEspiAccess); it is not used for the other targets.
BOOLEAN IsEspiTargetEnabled(UINT32 Target, const SIDEBAND_ACCESS* Access);
