// Byte access, checksums, GUIDs and file I/O of the image-format library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "FileIo.h"
#include "ImageBytes.h"

namespace imgtool {

// Gives the image tools checked little-endian access to byte buffers, additive checksums, GUID
// conversion and whole-file input and output. Reads pass through Reader::Need, which throws
// FormatError with the data's name and the offset; stores pass through At, which throws
// std::out_of_range. The GUID code is built on both, so its binary form gets the same bounds
// checks. Hex formats the numbers in these messages.
std::string Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

void Reader::Fail(uint64_t offset, const std::string& message) const {
  throw FormatError(what_ + ": " + message + " (at offset " + Hex(offset) + ")");
}

void Reader::Need(uint64_t offset, uint64_t length, const std::string& field) const {
  // The length is compared with what remains after offset, because offset + length could wrap for
  // values read from a file. With 16 bytes of data, offset 12 and length 8 fail as 8 > 4, while
  // length 0 at offset 16 passes.
  if (offset > data_.size() || length > data_.size() - offset) {
    Fail(offset, field + " (" + Hex(length) + " bytes) runs past the end of the data (" +
                     Hex(data_.size()) + " bytes)");
  }
}

uint8_t Reader::U8(uint64_t offset, const char* field) const {
  Need(offset, 1, field);
  return data_[offset];
}
uint16_t Reader::U16(uint64_t offset, const char* field) const {
  Need(offset, 2, field);
  return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
}
uint32_t Reader::U24(uint64_t offset, const char* field) const {
  Need(offset, 3, field);
  return static_cast<uint32_t>(data_[offset] | data_[offset + 1] << 8 | data_[offset + 2] << 16);
}
uint32_t Reader::U32(uint64_t offset, const char* field) const {
  Need(offset, 4, field);
  // Each byte is widened to unsigned before the shift, since a promoted int shifted by 24 could
  // reach the sign bit.
  return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
         static_cast<uint32_t>(data_[offset + 2]) << 16 |
         static_cast<uint32_t>(data_[offset + 3]) << 24;
}
uint64_t Reader::U64(uint64_t offset, const char* field) const {
  // The full width is checked first, so a short read is reported as the 8-byte field and not as
  // one of its halves.
  Need(offset, 8, field);
  return U32(offset, field) | static_cast<uint64_t>(U32(offset + 4, field)) << 32;
}

namespace {

// The bytes [offset, offset + width) of data, or std::out_of_range.
uint8_t* At(std::span<uint8_t> data, size_t offset, size_t width) {
  if (offset > data.size() || width > data.size() - offset) {
    throw std::out_of_range("store of " + std::to_string(width) + " bytes at " + Hex(offset) +
                            " past the end of " + Hex(data.size()) + " bytes");
  }
  return data.data() + offset;
}

void PutLittle(std::span<uint8_t> data, size_t offset, uint64_t value, size_t width) {
  // The range is checked before the first byte is written, so a refused store leaves the buffer
  // unchanged.
  uint8_t* p = At(data, offset, width);
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void Put16(std::span<uint8_t> data, size_t offset, uint16_t value) {
  PutLittle(data, offset, value, 2);
}
// Bits above 23 are dropped without an error, so a caller has to check that the value fits.
void Put24(std::span<uint8_t> data, size_t offset, uint32_t value) {
  PutLittle(data, offset, value, 3);
}
void Put32(std::span<uint8_t> data, size_t offset, uint32_t value) {
  PutLittle(data, offset, value, 4);
}
void Put64(std::span<uint8_t> data, size_t offset, uint64_t value) {
  PutLittle(data, offset, value, 8);
}

// Rounds up to a multiple of `to`, which must not be zero and need not be a power of two.
// Align(13, 8) is 20 / 8 * 8 = 16, and an exact multiple stays as it is.
size_t Align(size_t value, size_t to) { return (value + to - 1) / to * to; }

// The sum wraps modulo 256, so storing the negated sum in a zeroed byte brings the total to zero.
uint8_t Sum8(std::span<const uint8_t> data) {
  uint8_t sum = 0;
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// Adds little-endian 16-bit words modulo 65536. An odd last byte is left out, so callers need an
// even length.
uint16_t Sum16(std::span<const uint8_t> data) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    sum = static_cast<uint16_t>(sum + (data[i] | data[i + 1] << 8));
  return sum;
}

Guid Guid::Parse(const std::string& text) {
  // 8-4-4-4-12 hex digits.
  static const int kGroups[] = {8, 4, 4, 4, 12};
  std::string digits;
  size_t pos = 0;
  // `pos` counts characters of the text, dashes included, for the messages; `digits` gathers only
  // the 32 hex digits.
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < kGroups[g]; ++i, ++pos) {
      // The cast matters because isxdigit is undefined for a negative char.
      if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos]))) {
        throw FormatError("GUID \"" + text + "\": expected a hex digit at character " +
                          std::to_string(pos));
      }
      digits += text[pos];
    }
    if (g < 4) {
      if (pos >= text.size() || text[pos] != '-') {
        throw FormatError("GUID \"" + text + "\": expected '-' at character " +
                          std::to_string(pos));
      }
      ++pos;
    }
  }
  if (pos != text.size()) throw FormatError("GUID \"" + text + "\": trailing characters");
  // Positions here count hex digits without the dashes, so byte 3 of data4 starts at 16 + 2 * 3 =
  // 22. The loop above admitted nothing but hex digits, so stoull cannot fail.
  auto field = [&](size_t at, size_t len) {
    return std::stoull(digits.substr(at, len), nullptr, 16);
  };
  Guid g{};
  g.data1 = static_cast<uint32_t>(field(0, 8));
  g.data2 = static_cast<uint16_t>(field(8, 4));
  g.data3 = static_cast<uint16_t>(field(12, 4));
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return g;
}

// The text is upper case and 36 characters long, which fits the buffer with its terminator, and
// Parse reads it back to the same value.
std::string Guid::ToString() const {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                data4[7]);
  return buffer;
}

// The first three fields are little-endian and data4 is in plain byte order, so a data1 of
// 0x8C8CE578 lies in the data as 78 E5 8C 8C.
Guid Guid::Read(const Reader& r, uint64_t offset, const char* field) {
  r.Need(offset, 16, field);
  Guid g{r.U32(offset, field), r.U16(offset + 4, field), r.U16(offset + 6, field), {}};
  for (int i = 0; i < 8; ++i) g.data4[i] = r.U8(offset + 8 + i, field);
  return g;
}

void Guid::Store(std::span<uint8_t> data, size_t offset) const {
  // Checks all 16 bytes at once, so that a GUID is never stored in part.
  uint8_t* p = At(data, offset, 16);
  Put32(data, offset, data1);
  Put16(data, offset + 4, data2);
  Put16(data, offset + 6, data3);
  std::copy(data4, data4 + 8, p + 8);
}

Bytes ReadFile(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw FormatError(path + ": cannot open for reading: " + std::strerror(errno));
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor and not the path, so the answer is about the very file that is read.
  if (::fstat(fd, &st) != 0) throw FormatError(path + ": cannot read: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "a special file";
    throw FormatError(path + ": is " + kind + ", not a regular file");
  }
  const std::string tooLarge =
      path + ": is larger than the " + std::to_string(kMaxInputBytes) + " bytes an input may be";
  if (static_cast<uint64_t>(st.st_size) > kMaxInputBytes) throw FormatError(tooLarge);
  // The file may grow while it is read: the limit holds for what is read.
  Bytes data;
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FormatError(path + ": cannot read: " + std::strerror(errno));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
    if (data.size() > kMaxInputBytes) throw FormatError(tooLarge);
  }
  return data;
}

// Opening truncates an existing file, so a failure later on leaves it empty or partly written.
void WriteFile(const std::string& path, const Bytes& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FormatError(path + ": cannot open for writing: " + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take fewer bytes than asked, so the loop goes on from `done`. A result of 0 sets
    // no errno and is reported as EIO, which also keeps the loop from spinning.
    if (n <= 0) {
      // Saved first because close may overwrite errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw FormatError(path + ": write failed: " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) throw FormatError(path + ": write failed: " + std::strerror(errno));
}

}  // namespace imgtool
