#include "ActiveBoard.h"

namespace sim {

namespace {
BoardModel* activeBoard = nullptr;
}  // namespace

BoardModel* ActiveBoard() { return activeBoard; }

ScopedActiveBoard::ScopedActiveBoard(BoardModel* board) : previous_(activeBoard) {
  activeBoard = board;
}

ScopedActiveBoard::~ScopedActiveBoard() { activeBoard = previous_; }

}  // namespace sim
