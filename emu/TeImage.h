// A Terse Executable (PI specification, TE image format) as the emulator
// places it: parsed and checked header and sections, and the guest addresses
// of its bytes when it executes in place at its image base.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Te.h"

namespace emu {

// Anything that makes a run impossible or ends it abnormally; the message
// names what is wrong and where (file offset, field or guest address).
class EmuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The image itself is at fault: missing, unreadable, not a regular file,
// malformed, or based where the emulator cannot place it.
class ImageError : public EmuError {
 public:
  using EmuError::EmuError;
};

// The TE layout comes from the image-format library.
using imgtool::kTeHeaderSize;
using imgtool::kTeSignature;
inline constexpr uint32_t kTeSectionHeaderSize = imgtool::kPeSectionHeaderSize;
inline constexpr uint16_t kTeMachineIa32 = imgtool::kMachineI386;
// VirtualAddress is an RVA; PointerToRawData an offset in the original PE file.
using TeSection = imgtool::SectionHeader;

struct TeImage {
  std::string origin;  // file name or description, for messages
  std::vector<uint8_t> file;
  uint16_t machine = 0;
  uint16_t strippedSize = 0;
  uint32_t entryRva = 0;
  uint32_t imageBase = 0;
  std::vector<TeSection> sections;

  // RVA of file offset x is x - sizeof(TE header) + StrippedSize; the image
  // executes in place, so its address is ImageBase + RVA.
  uint32_t HeaderAddress() const { return imageBase + strippedSize - kTeHeaderSize; }
  uint32_t EntryAddress() const { return imageBase + entryRva; }
  // First and one-past-last guest address that the image occupies (file
  // bytes and the virtual extent of every section).
  uint32_t Start() const;
  uint64_t End() const;
};

// Parse and check a TE image; throws ImageError naming the field and offset.
//   ImageError  what imgtool::ParseTe refuses (size, signature, headers)
//   ImageError  a machine other than IA-32, no sections, the file or a
//               section past 4 GiB, or an entry point outside every
//               executable section
TeImage ParseTeImage(std::vector<uint8_t> file, const std::string& origin);
// The largest image file read: the flash above the firmware volume's base.
inline constexpr uint32_t kMaxImageBytes = 0x100000;
// Reads a regular file of at most kMaxImageBytes and parses it; throws ImageError.
//   ImageError  the file cannot be opened or read, is not a regular file, or
//               is larger than kMaxImageBytes
//   ImageError  ParseTeImage's, for what it holds
TeImage LoadTeImage(const std::string& path);

}  // namespace emu
