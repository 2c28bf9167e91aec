// The names the report gives a status and a flagged access.
#pragma once

#include <string>

#include "EfiBase.h"
#include "sim/Trace.h"

namespace cli {

// "EFI_SUCCESS", "EFI_UNSUPPORTED", ...; an unknown code gets a generic name.
std::string StatusName(EFI_STATUS status);
// The words for a flagged access's kind: "not forwarded" (a port the bridge
// sends nowhere), "forwarded, nothing answered", "unmapped memory"; "" for a
// region that is not flagged.
const char* FlagName(sim::Region region);

}  // namespace cli
