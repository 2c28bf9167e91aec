// The base of the host's image-format library: byte buffers, FormatError,
// the bounds-checked Reader, little-endian stores, the PI checksums and
// GUIDs. Every reader checks bounds and reports what is wrong and where
// through FormatError; nothing trusts input.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace imgtool {

using Bytes = std::vector<uint8_t>;

// A malformed or unacceptable input. The message names the field and offset.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" and upper-case hex digits, the form every message uses.
std::string Hex(uint64_t value);

// Bounds-checked little-endian reads from a borrowed byte buffer. `what`
// names the buffer in messages ("TE image", "PEI volume"); every failure
// throws FormatError as "<what>: <message> (at offset <offset>)".
class Reader {
 public:
  Reader(std::span<const uint8_t> data, std::string what) : data_(data), what_(std::move(what)) {}
  // The value at offset; `field` names it when the buffer ends first.
  //   FormatError  the value runs past the end of the buffer
  uint8_t U8(uint64_t offset, const char* field) const;
  uint16_t U16(uint64_t offset, const char* field) const;
  uint32_t U24(uint64_t offset, const char* field) const;
  uint32_t U32(uint64_t offset, const char* field) const;
  uint64_t U64(uint64_t offset, const char* field) const;
  // Throws unless [offset, offset + length) lies inside the buffer.
  //   FormatError  the range runs past the end of the buffer
  void Need(uint64_t offset, uint64_t length, const std::string& field) const;
  // Always throws FormatError, as "<what>: <message> (at offset <offset>)".
  [[noreturn]] void Fail(uint64_t offset, const std::string& message) const;
  size_t Size() const { return data_.size(); }
  const std::string& What() const { return what_; }

 private:
  std::span<const uint8_t> data_;
  std::string what_;
};

// Little-endian stores; each throws std::out_of_range when the value does
// not fit the buffer.
//   std::out_of_range  [offset, offset + width) is not inside `data`; nothing
//                      stored
void Put16(std::span<uint8_t> data, size_t offset, uint16_t value);
void Put24(std::span<uint8_t> data, size_t offset, uint32_t value);
void Put32(std::span<uint8_t> data, size_t offset, uint32_t value);
void Put64(std::span<uint8_t> data, size_t offset, uint64_t value);

// Rounds value up to a multiple of to.
// Precondition: to is not 0.
size_t Align(size_t value, size_t to);

// The 8-bit sum of bytes and the 16-bit sum of little-endian words, as the
// FFS and firmware volume checksums use them.
uint8_t Sum8(std::span<const uint8_t> data);
uint16_t Sum16(std::span<const uint8_t> data);

// EFI_GUID; stored with Data1..Data3 little-endian.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", throws FormatError otherwise.
  //   FormatError  a character that is not a hex digit or '-' where one is
  //                due, or characters after the last group
  static Guid Parse(const std::string& text);
  // The GUID stored at offset of r; `field` names it in messages.
  static Guid Read(const Reader& r, uint64_t offset, const char* field);
  std::string ToString() const;
  // Stores the GUID's 16 bytes at offset; throws std::out_of_range.
  void Store(std::span<uint8_t> data, size_t offset) const;
  bool operator==(const Guid&) const = default;
};

}  // namespace imgtool
