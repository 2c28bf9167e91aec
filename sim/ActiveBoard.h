// The board the host backend of the processor primitives routes to. Tests
// and runs install one for a scope with ScopedActiveBoard; nullptr when none
// is.
#pragma once

namespace sim {

class BoardModel;

// The board of the innermost live guard, or nullptr. Never fails.
BoardModel* ActiveBoard();

// Makes `board` (nullptr: none) the active board for the guard's life and
// puts back the one it replaced. Guards nest: the last one made is the first
// one gone.
// Precondition: guards end in the reverse order of their making (they are
// scoped objects), and `board` outlives the guard.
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
