// The registers of one Super I/O logical device, in one flat block: a value
// and a "given" bit for each of the 256 indexes, so that copying a device's
// state (a board built, a state taken before and after a boot) costs one
// fixed-size copy, however many registers the board gives. It reads like the
// map it replaces: the registers given or written, in index order, as
// (register, value) pairs.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace sim {

class LdnRegisters {
 public:
  // The standard container's names, so that it reads as the map did (range
  // for, the algorithms, find/at/count).
  // NOLINTBEGIN(readability-identifier-naming)
  using key_type = uint8_t;
  using mapped_type = uint8_t;
  using value_type = std::pair<uint8_t, uint8_t>;

  class const_iterator {
   public:
    using value_type = LdnRegisters::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;
    using iterator_category = std::forward_iterator_tag;
    struct Arrow {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };
    const_iterator() = default;
    value_type operator*() const { return {static_cast<uint8_t>(at_), regs_->values_[at_]}; }
    Arrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      at_ = regs_->Next(at_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class LdnRegisters;
    const_iterator(const LdnRegisters* regs, unsigned at) : regs_(regs), at_(at) {}
    const LdnRegisters* regs_ = nullptr;
    unsigned at_ = kCount;
  };
  using iterator = const_iterator;

  LdnRegisters() = default;
  LdnRegisters(std::initializer_list<value_type> values) {
    for (const auto& [reg, value] : values) (*this)[reg] = value;
  }

  // The register, given from now on (0 when it was not).
  uint8_t& operator[](uint8_t reg) {
    given_.set(reg);
    return values_[reg];
  }
  // Precondition of at: the register is given (std::out_of_range otherwise).
  uint8_t at(uint8_t reg) const;
  size_t count(uint8_t reg) const { return given_.test(reg) ? 1 : 0; }
  const_iterator find(uint8_t reg) const {
    return given_.test(reg) ? const_iterator(this, reg) : end();
  }
  const_iterator begin() const { return {this, Next(0)}; }
  const_iterator end() const { return {this, kCount}; }
  size_t size() const { return given_.count(); }
  bool empty() const { return given_.none(); }
  // NOLINTEND(readability-identifier-naming)
  // Equal when the same registers are given with the same values.
  bool operator==(const LdnRegisters& o) const;

 private:
  static constexpr unsigned kCount = 256;
  unsigned Next(unsigned from) const {
    while (from < kCount && !given_.test(from)) ++from;
    return from;
  }
  std::array<uint8_t, kCount> values_{};  // 0 where not given
  std::bitset<kCount> given_;
};

}  // namespace sim
