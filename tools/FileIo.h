// Whole files in and out of the image-format library.
#pragma once

#include <string>

#include "ImageBytes.h"

namespace imgtool {

// The whole file, or the whole of `data` written over it.
//   FormatError  "<path>: cannot open for reading" (ReadFile)
//   FormatError  "<path>: cannot open for writing" or "write failed" (WriteFile)
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace imgtool
