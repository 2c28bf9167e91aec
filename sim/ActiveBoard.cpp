#include "ActiveBoard.h"

namespace sim {

namespace {
BoardModel* gActiveBoard = nullptr;
}  // namespace

void SetActiveBoard(BoardModel* board) { gActiveBoard = board; }
BoardModel* ActiveBoard() { return gActiveBoard; }

}  // namespace sim
