// Memory below 4 GiB at a fixed address range, so that a 32-bit value can
// name it in the host build, and the emulator can map the very same bytes at
// the same guest addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class LowArena {
 public:
  explicit LowArena(size_t size = 1 << 20);
  ~LowArena();
  LowArena(const LowArena&) = delete;
  LowArena& operator=(const LowArena&) = delete;

  uint32_t base() const { return base_; }
  size_t size() const { return size_; }
  uint8_t* host() const { return host_; }
  // Bump allocation; returns the 32-bit address.
  uint32_t Alloc(size_t size, size_t align = 8);
  uint8_t* Ptr(uint32_t address) const;  // aborts outside the arena
  bool Contains(uint32_t address, size_t len) const;

 private:
  uint8_t* host_ = nullptr;
  uint32_t base_ = 0;
  size_t size_ = 0;
  size_t used_ = 0;
};

}  // namespace sim
