// The test of a decode request's target, shared by fixed decodes and generic
// ranges.
#include "decode/DecodeTarget.h"

#include "chipset/Sideband.h"

BOOLEAN IsDecodeTargetUsable(UINT32 Target, const SIDEBAND_ACCESS* Access) {
  if (Target == 0) {
    return TRUE;
  }
  return Target < kPresentTargetCount && IsEspiTargetEnabled(Target, Access);
}
