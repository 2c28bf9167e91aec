// The board's decode requests, opened in order by OpenBoardDecodes. A row of
// type kDecodeOther outside 0x2E, 0x4E and 0x62 is a tracked request; any
// other row goes to SetIoDecode.
#pragma once

#include "DecodeType.h"
#include "EfiBase.h"
#include "ModuleLayouts.h"

inline constexpr DECODE_REQUEST BoardDecodeRequests[] = {
    {0x0068, 0x08, 0x00, kDecodeOther},  // 0x68..0x6F: Super I/O config ports 0x6E/0x6F
    {0x02E0, 0x32, 0x00, kDecodeOther},  // 0x2E0..0x311
};
inline constexpr UINT32 kBoardDecodeRequestCount =
    sizeof(BoardDecodeRequests) / sizeof(BoardDecodeRequests[0]);
