// The host backend of the processor primitives: every port and physical
// access goes to the active board model.
#include "HostPrimitives.h"

#include <cstdio>
#include <cstdlib>

#include "BoardModel.h"

namespace sim {

namespace {

IDT_REGISTER g_idtr{};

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

void SetHostIdtr(const IDT_REGISTER& idtr) { g_idtr = idtr; }
IDT_REGISTER HostIdtr() { return g_idtr; }

}  // namespace sim

namespace cpu {

UINT8 PortIn8(UINT16 Port) { return sim::Board("PortIn8").PortIn(Port); }
void PortOut8(UINT16 Port, UINT8 Value) { sim::Board("PortOut8").PortOut(Port, Value); }

UINT8 PhysLoad8(UINT32 Address) {
  return static_cast<UINT8>(sim::Board("PhysLoad8").Load(Address, sim::kByte));
}
UINT16 PhysLoad16(UINT32 Address) {
  return static_cast<UINT16>(sim::Board("PhysLoad16").Load(Address, sim::kWord));
}
UINT32 PhysLoad32(UINT32 Address) { return sim::Board("PhysLoad32").Load(Address, sim::kDword); }
void PhysStore8(UINT32 Address, UINT8 Value) {
  sim::Board("PhysStore8").Store(Address, sim::kByte, Value);
}
void PhysStore16(UINT32 Address, UINT16 Value) {
  sim::Board("PhysStore16").Store(Address, sim::kWord, Value);
}
void PhysStore32(UINT32 Address, UINT32 Value) {
  sim::Board("PhysStore32").Store(Address, sim::kDword, Value);
}

IDT_REGISTER StoreIdtr() { return sim::HostIdtr(); }

}  // namespace cpu
