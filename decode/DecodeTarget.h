// The LPC/eSPI targets that decode requests may name.
#pragma once

#include "EfiBase.h"
#include "Platform.h"
#include "SidebandAccess.h"

// Target 0 (the primary target) and eSPI targets 1, 2 and 3: the bridge's
// register layout.
inline constexpr UINT32 kDecodeTargetCount = 4;
// The targets the platform's bridge has: target 0 alone when it lacks the
// eSPI targets.
inline constexpr UINT32 kPresentTargetCount = kPlatformHasEspiTargets ? kDecodeTargetCount : 1;

// TRUE for target 0 without any access; for targets 1..3 what
// IsEspiTargetEnabled reads through Access (the SoC kind, then the target's
// enable register); FALSE for targets from kPresentTargetCount up, without
// any access. The one test of a request's target, for fixed decodes and
// generic ranges alike.
// Precondition: for targets 1..3 on a platform with eSPI targets, Access is
// the eSPI access object (see GetEspiAccess).
BOOLEAN IsDecodeTargetUsable(UINT32 Target, const SIDEBAND_ACCESS* Access);
