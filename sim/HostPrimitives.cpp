// The host backend of the processor primitives: every port and physical
// access goes to the active board model.
#include "HostPrimitives.h"

#include <cstdio>
#include <cstdlib>

#include "BoardModel.h"

namespace sim {

namespace {

// All zero until SetHostIdtr is called; one value for the whole process, not one per board.
IDT_REGISTER gIdtr{};

// Looks the active board up anew on each primitive call, so a change of active board takes effect
// at the very next access. The name serves only the message written before the abort.
BoardModel& Board(const char* primitive) {
  BoardModel* board = ActiveBoard();
  if (board == nullptr) {
    std::fprintf(stderr, "cpu::%s called with no active board (sim::ScopedActiveBoard)\n",
                 primitive);
    std::abort();
  }
  return *board;
}

constexpr uint8_t kByte = 1;
constexpr uint8_t kWord = 2;
constexpr uint8_t kDword = 4;

}  // namespace

void SetHostIdtr(const IDT_REGISTER& idtr) { gIdtr = idtr; }
IDT_REGISTER HostIdtr() { return gIdtr; }

}  // namespace sim

namespace cpu {

UINT8 PortIn8(UINT16 port) { return sim::Board("PortIn8").PortIn(port); }
void PortOut8(UINT16 port, UINT8 value) { sim::Board("PortOut8").PortOut(port, value); }

// The board returns 32 bits for any width, so the narrower loads cut the value to their own size;
// the width passed must match the return type.
UINT8 PhysLoad8(UINT32 address) {
  return static_cast<UINT8>(sim::Board("PhysLoad8").Load(address, sim::kByte));
}
UINT16 PhysLoad16(UINT32 address) {
  return static_cast<UINT16>(sim::Board("PhysLoad16").Load(address, sim::kWord));
}
UINT32 PhysLoad32(UINT32 address) { return sim::Board("PhysLoad32").Load(address, sim::kDword); }
void PhysStore8(UINT32 address, UINT8 value) {
  sim::Board("PhysStore8").Store(address, sim::kByte, value);
}
void PhysStore16(UINT32 address, UINT16 value) {
  sim::Board("PhysStore16").Store(address, sim::kWord, value);
}
void PhysStore32(UINT32 address, UINT32 value) {
  sim::Board("PhysStore32").Store(address, sim::kDword, value);
}

// Returns the stored value instead of executing the processor instruction, so the module finds the
// simulated IDT.
IDT_REGISTER StoreIdtr() { return sim::HostIdtr(); }

}  // namespace cpu
