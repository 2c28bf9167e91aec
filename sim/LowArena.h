// Memory named by 32-bit addresses. In the host build it lies below 4 GiB
// where the host puts it, so that a 32-bit value is also a host pointer; for
// the emulator it has a fixed guest base of its own, and its bytes are mapped
// at those guest addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

class LowArena {
 public:
  // Host memory below 4 GiB, or, given a guest base, addresses from there on.
  // Every failure writes the reason to stderr and aborts the process:
  //   abort  size is 0 or not a multiple of the page size
  //   abort  a guest base not page aligned, or an arena passing 4 GiB
  //   abort  the mapping fails, or lands outside the low 4 GiB
  explicit LowArena(size_t size = 1 << 20, std::optional<uint32_t> guestBase = std::nullopt);
  ~LowArena();
  LowArena(const LowArena&) = delete;
  LowArena& operator=(const LowArena&) = delete;

  uint32_t Base() const { return base_; }  // 32-bit address of the first byte
  size_t Size() const { return size_; }
  uint8_t* Host() const { return host_; }  // host address of the first byte
  // Bump allocation of zeroed bytes, `align` a power of two; returns the
  // 32-bit address. Aborts when the arena is exhausted.
  //   abort  `align` is not a power of two, or fewer than `size` bytes are
  //          left after aligning
  uint32_t Alloc(size_t size, size_t align = 8);
  // The host address of `address`.
  //   abort  `address` is outside the arena
  uint8_t* Ptr(uint32_t address) const;
  // Whether [address, address + len) lies inside the arena.
  bool Contains(uint32_t address, size_t len) const;
  // Back to the state of a new arena: every byte 0, nothing allocated. The
  // mapping, and so Base() and Host(), stay.
  void Reset();

 private:
  uint8_t* host_ = nullptr;
  uint32_t base_ = 0;
  size_t size_ = 0;
  size_t used_ = 0;
};

}  // namespace sim
