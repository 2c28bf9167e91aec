// Calls an access object's operation by its position in the table (1..15),
// independent of the field names.
#pragma once

#include <cstdint>
#include <cstring>

#include "SidebandAccess.h"

// Runs the operations of an access object from table rows. A row gives position, width and kind;
// the function pointer is copied out of the object at that position's offset and called through
// the signature that width and kind imply. Arguments are cut to the operation's width on the way
// in, and results are widened to 32 bits on the way out. Rows are found by number, so SbOp, the
// table and the object's layout must keep one order.
enum class OpKind { Read, Write, Rmw1, Rmw2 };

struct OpInfo {
  int position;
  const char* name;
  uint8_t width;  // bytes
  OpKind kind;
};

// The operations by name, numbered as their positions in the table.
enum class SbOp : int {
  Read8 = 1,
  Write8,
  Or8,
  And8,
  AndThenOr8,
  Read16,
  Write16,
  Or16,
  And16,
  AndThenOr16,
  Read32,
  Write32,
  Or32,
  And32,
  AndThenOr32,
};

// Row i must hold position i + 1, because rows are picked as position - 1.
inline constexpr OpInfo kSidebandOps[15] = {
    {1, "Read8", 1, OpKind::Read},        {2, "Write8", 1, OpKind::Write},
    {3, "Or8", 1, OpKind::Rmw1},          {4, "And8", 1, OpKind::Rmw1},
    {5, "AndThenOr8", 1, OpKind::Rmw2},   {6, "Read16", 2, OpKind::Read},
    {7, "Write16", 2, OpKind::Write},     {8, "Or16", 2, OpKind::Rmw1},
    {9, "And16", 2, OpKind::Rmw1},        {10, "AndThenOr16", 2, OpKind::Rmw2},
    {11, "Read32", 4, OpKind::Read},      {12, "Write32", 4, OpKind::Write},
    {13, "Or32", 4, OpKind::Rmw1},        {14, "And32", 4, OpKind::Rmw1},
    {15, "AndThenOr32", 4, OpKind::Rmw2},
};

constexpr const OpInfo& Op(SbOp op) { return kSidebandOps[static_cast<int>(op) - 1]; }
static_assert(Op(SbOp::AndThenOr32).position == 15 && Op(SbOp::Read16).width == 2);

template <typename Fn>
Fn OpAt(const SIDEBAND_ACCESS& access, int position) {
  Fn fn;
  // Copying the bytes reads the pointer without needing a member of type Fn at that place.
  std::memcpy(&fn, reinterpret_cast<const char*>(&access) + SidebandOpOffset(position), sizeof fn);
  return fn;
}

template <typename T>
uint32_t CallOpOfWidth(const SIDEBAND_ACCESS& a, const OpInfo& op, uint32_t offset, uint32_t x,
                       uint32_t y) {
  using Read = T (*)(const SIDEBAND_ACCESS*, UINT32);
  using Write = T (*)(const SIDEBAND_ACCESS*, UINT32, T);
  using Rmw2 = T (*)(const SIDEBAND_ACCESS*, UINT32, T, T);
  switch (op.kind) {
    case OpKind::Read:
      return OpAt<Read>(a, op.position)(&a, offset);
    case OpKind::Write:
    // Or and And take one value argument, so they share the signature of a write.
    case OpKind::Rmw1:
      return OpAt<Write>(a, op.position)(&a, offset, static_cast<T>(x));
    case OpKind::Rmw2:
      return OpAt<Rmw2>(a, op.position)(&a, offset, static_cast<T>(x), static_cast<T>(y));
  }
  return 0;
}

// x is Value, OrData or AndData; y is the OrData of AndThenOr.
inline uint32_t CallOp(const SIDEBAND_ACCESS& a, const OpInfo& op, uint32_t offset, uint32_t x = 0,
                       uint32_t y = 0) {
  if (op.width == 1) return CallOpOfWidth<UINT8>(a, op, offset, x, y);
  if (op.width == 2) return CallOpOfWidth<UINT16>(a, op, offset, x, y);
  return CallOpOfWidth<UINT32>(a, op, offset, x, y);
}

inline uint32_t AllOnes(uint8_t width) {
  // Width 4 stands apart because shifting a 32-bit value by 32 is undefined; width 2 gives (1 <<
  // 16) - 1 = 0xFFFF.
  return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}
