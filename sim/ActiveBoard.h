// The board the host backend of the processor primitives routes to. Tests
// and runs install one for a scope with ScopedActiveBoard; nullptr when none
// is.
#pragma once

namespace sim {

class BoardModel;

BoardModel* ActiveBoard();

// Makes `board` (nullptr: none) the active board for the guard's life and
// puts back the one it replaced. Guards nest: the last one made is the first
// one gone.
class ScopedActiveBoard {
 public:
  explicit ScopedActiveBoard(BoardModel* board);
  ~ScopedActiveBoard();
  ScopedActiveBoard(const ScopedActiveBoard&) = delete;
  ScopedActiveBoard& operator=(const ScopedActiveBoard&) = delete;

 private:
  BoardModel* previous_;
};

}  // namespace sim
