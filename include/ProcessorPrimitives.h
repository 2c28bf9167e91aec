// The one facade through which the module reaches hardware. Each physical
// load or store is exactly one access of the named width. Plain RAM (HOBs,
// PEI tables, the stack) is reached by ordinary pointers, not through here.
// Backends: arch/ia32 (inline asm, volatile) and sim (the board model).
// No operation fails or returns a status.
#pragma once

#include "EfiBase.h"

struct IDT_REGISTER {
  UINT16 Limit;
  UINT32 Base;
} __attribute__((packed));
static_assert(sizeof(IDT_REGISTER) == 6);
static_assert(offsetof(IDT_REGISTER, Base) == 2);

namespace cpu {

UINT8 PortIn8(UINT16 Port);
VOID PortOut8(UINT16 Port, UINT8 Value);

UINT8 PhysLoad8(UINT32 Address);
UINT16 PhysLoad16(UINT32 Address);
UINT32 PhysLoad32(UINT32 Address);
VOID PhysStore8(UINT32 Address, UINT8 Value);
VOID PhysStore16(UINT32 Address, UINT16 Value);
VOID PhysStore32(UINT32 Address, UINT32 Value);

IDT_REGISTER StoreIdtr();

}  // namespace cpu
