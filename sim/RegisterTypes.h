// The machinery of the host side's register descriptions: fields of a value,
// register values that only their own register's fields read and set, and
// the Register base that ties a register to its space, offsets and width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace hw {

// Every bit of a T set: what a read reaches when nothing answers it.
template <typename T>
inline constexpr T kAllOnes = static_cast<T>(~T{0});

// A field given a value wider than its bits: never constant, so a constant
// expression that reaches it does not compile; at run time the process stops
// with a message rather than keep the value's low bits.
[[noreturn]] inline void FieldValueDoesNotFitItsBits(unsigned hi, unsigned lo, uint64_t value) {
  std::fprintf(stderr, "register field %u:%u cannot hold 0x%llX\n", hi, lo,
               static_cast<unsigned long long>(value));
  std::abort();
}

// The bits Hi..Lo of a value of type T: where a field sits, and how to take
// it out of and put it into a whole value.
template <unsigned Hi, unsigned Lo, typename T>
struct FieldBits {
  static_assert(Hi >= Lo && Hi < 8 * sizeof(T), "field bits outside the register");
  static constexpr unsigned kShift = Lo;
  static constexpr unsigned kWidth = Hi - Lo + 1;
  static constexpr T kMax = static_cast<T>((uint64_t{1} << kWidth) - 1);
  static constexpr T kMask = static_cast<T>(kMax << Lo);

  static constexpr T Extract(T whole) { return static_cast<T>((whole >> Lo) & kMax); }
  // Precondition: field fits in the field's bits (a constant that does not,
  // does not compile; a run-time one stops the process).
  static constexpr T Insert(T whole, uint64_t field) {
    if (field > kMax) FieldValueDoesNotFitItsBits(Hi, Lo, field);
    return static_cast<T>((whole & ~kMask) | ((static_cast<T>(field) << Lo) & kMask));
  }
};

// A field of an address layout (a window offset, not a register): Get
// returns the field moved down to bit 0; Set returns `whole` with the field
// replaced by `field`.
template <unsigned Hi, unsigned Lo, typename T = uint32_t>
struct Field : FieldBits<Hi, Lo, T> {
  static constexpr T Get(T whole) { return FieldBits<Hi, Lo, T>::Extract(whole); }
  static constexpr T Set(T whole, uint64_t field) {
    return FieldBits<Hi, Lo, T>::Insert(whole, field);
  }
  static constexpr bool On(T whole) { return Get(whole) != 0; }
};

// A value of register R: the raw bits, reachable only through R's fields or
// the one named conversion each way (R::FromRaw, Raw), for values that come
// raw from outside the model (a board file, a trace entry, a snapshot).
template <typename R, typename T>
class RegValue {
 public:
  constexpr RegValue() = default;
  static constexpr RegValue FromRaw(T raw) { return RegValue(raw); }
  constexpr T Raw() const { return raw_; }
  friend constexpr bool operator==(RegValue, RegValue) = default;

 private:
  explicit constexpr RegValue(T raw) : raw_(raw) {}
  T raw_ = 0;
};

// The raw bits of each value of a table of one register's values.
template <typename R, typename T, size_t N>
constexpr std::array<T, N> RawValues(const std::array<RegValue<R, T>, N>& values) {
  std::array<T, N> raw{};
  for (size_t i = 0; i < N; ++i) raw[i] = values[i].Raw();
  return raw;
}

// A field of register Owner: it reads and sets values of Owner only, so a
// field cannot be applied to another register's value or to a bare integer.
template <typename Owner, unsigned Hi, unsigned Lo, typename T>
struct RegField : FieldBits<Hi, Lo, T> {
  template <typename V>
  static constexpr T Get(V value) {
    static_assert(std::is_same_v<V, typename Owner::Value>,
                  "a field reads and sets only values of its own register");
    return FieldBits<Hi, Lo, T>::Extract(value.Raw());
  }
  template <typename V>
  static constexpr V Set(V value, uint64_t field) {
    static_assert(std::is_same_v<V, typename Owner::Value>,
                  "a field reads and sets only values of its own register");
    return V::FromRaw(FieldBits<Hi, Lo, T>::Insert(value.Raw(), field));
  }
  template <typename V>
  static constexpr bool On(V value) {
    return Get(value) != 0;
  }
};

// The spaces a register sits in: a PCI function's configuration space, the
// MCHBAR block, I/O ports, the Super I/O's chip registers and the selected
// logical device's (both reached by index through its data port), and a
// sideband port's private registers.
enum class RegSpace : uint8_t { Function, Mchbar, Port, SuperIoChip, SuperIoLdn, Private };

// The width every register of a space has, where the hardware reaches it
// only at one width: the board controller's ports and the Super I/O's
// indexes hold bytes, a sideband port's private registers dwords. 0: the
// space's registers are of any width, each read and written at its own.
constexpr unsigned SpaceAccessBytes(RegSpace space) {
  switch (space) {
    case RegSpace::Port:
    case RegSpace::SuperIoChip:
    case RegSpace::SuperIoLdn:
      return 1;
    case RegSpace::Private:
      return 4;
    case RegSpace::Function:
    case RegSpace::Mchbar:
      return 0;
  }
  return 0;
}
// Whether register R has the width its space's accesses take. Every
// accessor asserts it, so a register declared wider or narrower than its
// space does not compile where it is read or written.
template <typename R>
inline constexpr bool kAtSpaceWidth =
    SpaceAccessBytes(R::kSpace) == 0 || R::kBytes == SpaceAccessBytes(R::kSpace);

// Register Self, of type T (its width), in `S`, at each of `Offsets`: one
// instance, or one per target or slot, by index. A register type derives
// from it as `struct Foo : Register<Foo, ...>` and names its fields with Bits
// and Bit, which take the register's width and belong to it alone.
template <typename Self, RegSpace S, typename T, uint32_t... Offsets>
struct Register {
  static_assert(std::is_unsigned_v<T> && sizeof...(Offsets) > 0);
  using Raw = T;
  using Value = RegValue<Self, T>;
  static constexpr RegSpace kSpace = S;
  static constexpr unsigned kBytes = sizeof(T);
  static constexpr size_t kInstances = sizeof...(Offsets);
  static constexpr std::array<uint32_t, kInstances> kOffsets = {Offsets...};
  static constexpr T kAllOnes = hw::kAllOnes<T>;      // the register read with nothing behind it
  static constexpr unsigned kHexDigits = 2 * kBytes;  // its value written out in full
  // The offset of instance `index`.
  // Precondition: index < kInstances (a constant index past them does not
  // compile).
  static constexpr uint32_t Offset(size_t index = 0) { return kOffsets[index]; }
  // A value that comes raw from outside the model.
  static constexpr Value FromRaw(T raw) { return Value::FromRaw(raw); }

  template <unsigned Hi, unsigned Lo>
  using Bits = RegField<Self, Hi, Lo, T>;
  template <unsigned B>
  using Bit = RegField<Self, B, B, T>;
};

}  // namespace hw
