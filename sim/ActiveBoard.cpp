#include "ActiveBoard.h"

namespace sim {

namespace {
BoardModel* activeBoard = nullptr;
}  // namespace

void SetActiveBoard(BoardModel* board) { activeBoard = board; }
BoardModel* ActiveBoard() { return activeBoard; }

}  // namespace sim
