// Generic I/O ranges of the LPC/eSPI bridge: the entry point of the other
// decode code. The steps it is built from are in decode/internal/.
#pragma once

#include "EfiBase.h"

// Opens a generic I/O range on Base for LengthAndTarget: the number of ports
// in bits 7:0 (1..255, rounded up to a power of two of at least 4) and the
// target in bits 11:8; bits 15:12 are ignored, and 0x0100 alone means 256
// ports on target 0. The target is tested first (see IsDecodeTargetUsable),
// then SetGenericIoRange opens the range.
//   EFI_INVALID_PARAMETER  a length of 0; no register read
//   EFI_UNSUPPORTED        the target is not usable; no decode register read
//   other statuses         SetGenericIoRange's
[[nodiscard]] EFI_STATUS SetGenericIoRangeFor(UINT16 Base, UINT16 LengthAndTarget);
