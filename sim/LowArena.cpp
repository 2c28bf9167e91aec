// Low memory for the host build: a MAP_32BIT mapping, so that a 32-bit value
// (the services-table cell, the IDT base, HOB addresses) can name it.
#include "LowArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Held in 64 bits, because the limit itself does not fit in 32.
constexpr uint64_t kFourGiB = uint64_t{1} << 32;

[[noreturn]] void Fail(const char* what, uint64_t a, uint64_t b) {
  std::fprintf(stderr, "LowArena: %s (0x%llx, 0x%llx)\n", what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

}  // namespace

LowArena::LowArena(size_t size, std::optional<uint32_t> guestBase) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size == 0 || size % page != 0)
    Fail("size is not a positive multiple of the page size", size, page);
  // The sum is taken in 64 bits so that it cannot wrap. With 4 KiB pages, base 0xFFFFF000 and size
  // 0x1000 reach exactly 4 GiB and pass.
  if (guestBase && (*guestBase % page != 0 || *guestBase + uint64_t{size} > kFourGiB))
    Fail("guest base is not page aligned, or the arena passes 4 GiB", *guestBase, size);
  // With a guest base the host pages may lie anywhere. Without one the host address itself becomes
  // base_, so it has to fit in 32 bits.
  const int low = guestBase ? 0 : MAP_32BIT;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | low, -1, 0);
  if (p == MAP_FAILED) Fail("mmap failed", size, 0);
  const uint64_t addr = reinterpret_cast<uintptr_t>(p);
  if (!guestBase && (addr == 0 || addr + size > kFourGiB || addr % page != 0)) {
    munmap(p, size);
    Fail("mapping is not page aligned below 4 GiB", addr, size);
  }
  host_ = static_cast<uint8_t*>(p);
  base_ = guestBase ? *guestBase : static_cast<uint32_t>(addr);
  size_ = size;
}

LowArena::~LowArena() {
  if (host_ != nullptr) munmap(host_, size_);
}

uint32_t LowArena::Alloc(size_t size, size_t align) {
  if (align == 0 || (align & (align - 1)) != 0)
    Fail("Alloc: alignment is not a power of two", align, 0);
  // Rounds the offset up, not the address: used_ 13 with align 8 gives 20 & ~7 = 16.
  const size_t start = (used_ + align - 1) & ~(align - 1);
  // Compared by subtraction after start is checked, so that a huge size cannot wrap past the test.
  if (start > size_ || size > size_ - start) Fail("Alloc: arena exhausted", size, size_ - used_);
  used_ = start + size;
  std::memset(host_ + start, 0, size);
  return base_ + static_cast<uint32_t>(start);
}

void LowArena::Reset() {
  // The whole arena: its user may have written outside what it allocated.
  std::memset(host_, 0, size_);
  used_ = 0;
}

bool LowArena::Contains(uint32_t address, size_t len) const {
  // The first test keeps address - base_ from wrapping. A len of 0 just past the last byte counts
  // as inside, which is why Ptr asks for one byte.
  return address >= base_ && address - base_ <= size_ && len <= size_ - (address - base_);
}

uint8_t* LowArena::Ptr(uint32_t address) const {
  if (!Contains(address, 1)) Fail("Ptr: address outside the arena", address, base_);
  return host_ + (address - base_);
}

}  // namespace sim
