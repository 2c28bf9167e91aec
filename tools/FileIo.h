// Whole files in and out of the image-format library.
#pragma once

#include <cstdint>
#include <string>

#include "ImageBytes.h"

namespace imgtool {

// Largest input file read: far above any image or object of the module.
inline constexpr uint64_t kMaxInputBytes = 64u << 20;
// The whole file, or the whole of `data` written over it. An input must be a
// regular file of at most kMaxInputBytes (a FIFO or a device is refused
// without waiting on it); every write is checked, to the close.
//   FormatError  "<path>: cannot open for reading: <reason>", "is a FIFO, not
//                a regular file", "is larger than ...", "cannot read" (ReadFile)
//   FormatError  "<path>: cannot open for writing: <reason>" or "write
//                failed: <reason>" (WriteFile)
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace imgtool
