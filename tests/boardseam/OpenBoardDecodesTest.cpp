// OpenBoardDecodes against every status a tracked request can return. This
// binary links a stand-in for RequestTrackedIoRange, which the real tracking
// code cannot be made to return at will; SetIoDecode is the module's own,
// running on the board model.
#include <gtest/gtest.h>

#include <vector>

#include "board/BoardIo.h"
#include "decode/RangeTracking.h"
#include "sim/BoardModel.h"

namespace {

struct TrackedCall {
  UINT32 request;
  UINT32 type;
  bool operator==(const TrackedCall&) const = default;
};

std::vector<TrackedCall> gCalls;
std::vector<EFI_STATUS> gReplies;  // one per call, in order

}  // namespace

EFI_STATUS RequestTrackedIoRange(UINT32 request, UINT32 type) {
  const size_t n = gCalls.size();
  gCalls.push_back({request, type});
  return n < gReplies.size() ? gReplies[n] : EFI_SUCCESS;
}

namespace {

constexpr EFI_STATUS kWarning = 0x00000004;
constexpr uint32_t kBoardControllerRange = 0x00FCE301;  // 0xE300..0xE3FF on target 0
const TrackedCall kRow0 = {0x00080068, 0xFF};
const TrackedCall kRow1 = {0x003202E0, 0xFF};

// A tracked request that fails for want of a record or for a bad range, or
// that succeeds with a warning, leaves the rest of the bring-up running; any
// other error ends it at once with that error.
TEST(OpenBoardDecodes, TrackedStatusDecidesWhetherTheBringUpGoesOn) {
  struct Case {
    EFI_STATUS status;
    bool goesOn;
  };
  const Case cases[] = {
      {EFI_SUCCESS, true},           {kWarning, true},         {EFI_OUT_OF_RESOURCES, true},
      {EFI_INVALID_PARAMETER, true}, {EFI_UNSUPPORTED, false}, {EFI_DEVICE_ERROR, false},
      {EFI_TIMEOUT, false},          {EFI_NO_RESPONSE, false}, {EFI_NOT_FOUND, false},
  };
  for (size_t row = 0; row < 2; ++row) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "row " << row << " status " << std::hex << c.status);
      sim::BoardModel board;
      const sim::ScopedActiveBoard active(&board);
      gCalls.clear();
      gReplies = {EFI_SUCCESS, EFI_SUCCESS};
      gReplies[row] = c.status;
      const EFI_STATUS result = OpenBoardDecodes();
      EXPECT_EQ(result, c.goesOn ? EFI_SUCCESS : c.status);
      std::vector<TrackedCall> calls = {kRow0, kRow1};
      if (!c.goesOn) calls.resize(row + 1);
      EXPECT_EQ(gCalls, calls);
      // The board controller window is the last step.
      EXPECT_EQ(board.Lpc().genericRanges0[0].Raw(), c.goesOn ? kBoardControllerRange : 0u);
      EXPECT_EQ(board.AccessTrace().Writes().empty(), !c.goesOn);
    }
  }
}

}  // namespace
