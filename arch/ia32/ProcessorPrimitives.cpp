// IA-32 backend of the processor primitives: real port I/O, volatile
// single-width accesses, SIDT.
#include "ProcessorPrimitives.h"

namespace cpu {

UINT8 PortIn8(UINT16 Port) {
  UINT8 Value;
  // The port goes in as an immediate when it is a constant up to 0xFF, otherwise in DX. The memory
  // clobber stops the compiler from moving memory accesses across the port access.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

VOID PortOut8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

template <typename T>
static T Load(UINT32 Address) {
  return *reinterpret_cast<volatile const T*>(static_cast<UINTN>(Address));
}

template <typename T>
static VOID Store(UINT32 Address, T Value) {
  *reinterpret_cast<volatile T*>(static_cast<UINTN>(Address)) = Value;
}

UINT8 PhysLoad8(UINT32 Address) { return Load<UINT8>(Address); }
UINT16 PhysLoad16(UINT32 Address) { return Load<UINT16>(Address); }
UINT32 PhysLoad32(UINT32 Address) { return Load<UINT32>(Address); }
// T is deduced from Value, so the parameter's type alone sets the store's width.
VOID PhysStore8(UINT32 Address, UINT8 Value) { Store(Address, Value); }
VOID PhysStore16(UINT32 Address, UINT16 Value) { Store(Address, Value); }
VOID PhysStore32(UINT32 Address, UINT32 Value) { Store(Address, Value); }

IDT_REGISTER StoreIdtr() {
  IDT_REGISTER Idtr;
  // SIDT writes six bytes here, a 16-bit limit then a 32-bit base, so IDT_REGISTER must have no
  // padding between them.
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return Idtr;
}

}  // namespace cpu
