// The board's LPC/eSPI decode windows: the tracked table requests and the
// board controller's 256-port block.
#include "board/BoardIo.h"
#include "decode/IoDecode.h"
#include "decode/RangeTracking.h"

namespace {

constexpr UINT16 kBoardControllerBase = 0xE300;
constexpr UINT8 kBoardControllerParam = 0xFF;  // 0xFF ports, rounded up to 256

// A tracked request that fails for want of a record or for a bad range only
// leaves its window closed; any other error ends the bring-up.
constexpr bool EndsBringUp(EFI_STATUS Status) {
  return EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && Status != EFI_INVALID_PARAMETER;
}

}  // namespace

constexpr DECODE_REQUEST BoardDecodeRequests[] = {
    {0x0068, 0x08, 0x00, kDecodeOther},  // 0x68..0x6F: Super I/O config ports 0x6E/0x6F
    {0x02E0, 0x32, 0x00, kDecodeOther},  // 0x2E0..0x311
};
constexpr UINT32 kBoardDecodeRequestCount =
    sizeof(BoardDecodeRequests) / sizeof(BoardDecodeRequests[0]);

namespace {

// Known when the module is built: with every row tracked, as on this board,
// the fixed-decode branch below is never taken and is left out of the image
// (docs/size-policy.md, "decided at build time"); an untracked row still
// takes it.
constexpr bool EveryRowTracked() {
  for (const DECODE_REQUEST& Row : BoardDecodeRequests) {
    if (!NeedsTrackedRange(MakeTrackedRequest(Row), Row.Type)) {
      return false;
    }
  }
  return true;
}
constexpr bool kEveryRowTracked = EveryRowTracked();

}  // namespace

EFI_STATUS OpenBoardDecodes() {
  for (const DECODE_REQUEST& Row : BoardDecodeRequests) {
    const UINT32 Request = MakeTrackedRequest(Row);
    if (kEveryRowTracked || NeedsTrackedRange(Request, Row.Type)) {
      const EFI_STATUS Status = RequestTrackedIoRange(Request, Row.Type);
      if (EndsBringUp(Status)) {
        return Status;
      }
    } else {
      (void)SetIoDecode(Row.Base, Row.Length, Row.Type);
    }
  }
  (void)SetIoDecode(kBoardControllerBase, kBoardControllerParam, kDecodeOther);
  return EFI_SUCCESS;
}
