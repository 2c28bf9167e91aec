// Host-build state of the processor primitives that is not board hardware:
// the IDT register that cpu::StoreIdtr returns.
#pragma once

#include "ProcessorPrimitives.h"

namespace sim {

// The processor primitives of the host build never fail: a port or memory
// access without an active board (ScopedActiveBoard) writes the primitive's
// name to stderr and aborts the process.
void SetHostIdtr(const IDT_REGISTER& idtr);
IDT_REGISTER HostIdtr();

}  // namespace sim
