/*
 * Keeps one process-wide board pointer, shared by all threads, which each guard saves, replaces
 * and later restores.
 */
#include "ActiveBoard.h"

namespace sim {

namespace {
BoardModel* gActiveBoard = nullptr;
}  // namespace

BoardModel* ActiveBoard() { return gActiveBoard; }

ScopedActiveBoard::ScopedActiveBoard(BoardModel* board) : previous_(gActiveBoard) {
  gActiveBoard = board;
}

ScopedActiveBoard::~ScopedActiveBoard() { gActiveBoard = previous_; }

}  // namespace sim
