// Builds small hostile TE images for the emulator: one code section whose
// bytes the test writes, placed where the emulator puts images, so that the
// code knows the absolute address of each of its bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "emu/Emu.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

// With StrippedSize equal to the TE header, an RVA is a file offset; the
// section follows the header and the one section header.
inline constexpr uint32_t kCodeRva = emu::kTeHeaderSize + emu::kTeSectionHeaderSize;
inline constexpr uint32_t kImageBase = emu::kTeHeaderPlace;  // StrippedSize 0x28: header there
inline constexpr uint32_t kCode = kImageBase + kCodeRva;     // address of the first code byte

// Code bytes with little-endian immediates appended in order.
class Code {
 public:
  Code& operator()(std::initializer_list<uint8_t> bytes) {
    b_.insert(b_.end(), bytes);
    return *this;
  }
  Code& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  uint32_t Here() const { return kCode + static_cast<uint32_t>(b_.size()); }
  const Bytes& Contents() const { return b_; }

 private:
  Bytes b_;
};

// A TE image of `code`, entered at its first byte; imageBaseSkew moves the
// ImageBase field away from where the image is placed.
inline Bytes BuildTe(const Bytes& code, int32_t imageBaseSkew = 0) {
  Bytes te(kCodeRva, 0);
  auto put = [&te](uint32_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) te[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, emu::kTeSignature, 2);
  put(2, emu::kTeMachineIa32, 2);
  put(4, 1, 1);                   // NumberOfSections
  put(6, emu::kTeHeaderSize, 2);  // StrippedSize
  put(8, kCodeRva, 4);            // AddressOfEntryPoint
  put(12, kCodeRva, 4);           // BaseOfCode
  put(16, kImageBase + imageBaseSkew, 4);
  const uint32_t s = emu::kTeHeaderSize;  // the section header
  const char name[8] = ".text";
  for (int i = 0; i < 8; ++i) te[s + i] = static_cast<uint8_t>(name[i]);
  put(s + 8, static_cast<uint32_t>(code.size()), 4);   // VirtualSize
  put(s + 12, kCodeRva, 4);                            // VirtualAddress
  put(s + 16, static_cast<uint32_t>(code.size()), 4);  // SizeOfRawData
  put(s + 20, kCodeRva, 4);                            // PointerToRawData
  put(s + 36, 0x60000020, 4);                          // code, execute, read
  te.insert(te.end(), code.begin(), code.end());
  return te;
}

// `code` followed by nops, so that BuildTe makes a file of `fileBytes`.
inline Bytes Padded(Bytes code, uint32_t fileBytes) {
  code.resize(fileBytes - kCodeRva, 0x90);
  return code;
}

inline std::string Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace hostile
