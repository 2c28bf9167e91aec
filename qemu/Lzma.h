// LZMA "alone" streams as OVMF's compressed volume holds them: a properties
// byte, a 32-bit dictionary size, a 64-bit uncompressed size (the real size,
// never "unknown"), then the raw stream.
#pragma once

#include <cstdint>

#include "ImageBytes.h"

namespace ovmf {

// Decodes the stream at data[0..size); throws imgtool::FormatError on a
// malformed or truncated stream, or one whose size field is not the real size.
imgtool::Bytes LzmaDecodeAlone(const uint8_t* data, size_t size);
// Encodes plain with the given properties byte and dictionary size, the
// header holding the real size; throws imgtool::FormatError.
imgtool::Bytes LzmaEncodeAlone(const imgtool::Bytes& plain, uint8_t properties, uint32_t dictSize);

}  // namespace ovmf
