// The freestanding helpers the compiler may call for block copies and
// fills (structure copies, zeroed locals). Written with string instructions
// so that the compiler cannot turn them back into calls to themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Count) {
  void* Result = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Count) : : "memory");
  return Result;
}

void* memset(void* Destination, int Value, size_t Count) {
  void* Result = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
  return Result;
}

void* memmove(void* Destination, const void* Source, size_t Count) {
  if (Destination <= Source || static_cast<const char*>(Source) + Count <= Destination) {
    return memcpy(Destination, Source, Count);
  }
  // Overlap with the destination above the source: copy backwards.
  void* Result = Destination;
  char* D = static_cast<char*>(Destination) + Count - 1;
  const char* S = static_cast<const char*>(Source) + Count - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(D), "+S"(S), "+c"(Count) : : "memory");
  return Result;
}

}  // extern "C"
