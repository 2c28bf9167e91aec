// Host-build state of the processor primitives that is not board hardware:
// the IDT register that cpu::StoreIdtr returns.
#pragma once

#include "ProcessorPrimitives.h"

namespace sim {

void SetHostIdtr(const IDT_REGISTER& idtr);
IDT_REGISTER HostIdtr();

}  // namespace sim
