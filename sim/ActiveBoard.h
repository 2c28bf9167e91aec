// The board the host backend of the processor primitives routes to. Tests
// and runs install one for their duration; nullptr when none is.
#pragma once

namespace sim {

class BoardModel;

void SetActiveBoard(BoardModel* board);
BoardModel* ActiveBoard();

}  // namespace sim
