// Byte access, GUIDs and file I/O shared by the image tools.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "ImageFormats.h"

namespace imgtool {

std::string Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

void Reader::Fail(uint64_t offset, const std::string& message) const {
  throw FormatError(what_ + ": " + message + " (at offset " + Hex(offset) + ")");
}

void Reader::Need(uint64_t offset, uint64_t length, const std::string& field) const {
  if (offset > data_.size() || length > data_.size() - offset)
    Fail(offset, field + " (" + Hex(length) + " bytes) runs past the end of the data (" +
                     Hex(data_.size()) + " bytes)");
}

uint8_t Reader::U8(uint64_t offset, const char* field) const {
  Need(offset, 1, field);
  return data_[offset];
}
uint16_t Reader::U16(uint64_t offset, const char* field) const {
  Need(offset, 2, field);
  return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
}
uint32_t Reader::U32(uint64_t offset, const char* field) const {
  Need(offset, 4, field);
  return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
         static_cast<uint32_t>(data_[offset + 2]) << 16 |
         static_cast<uint32_t>(data_[offset + 3]) << 24;
}
uint64_t Reader::U64(uint64_t offset, const char* field) const {
  Need(offset, 8, field);
  return U32(offset, field) | static_cast<uint64_t>(U32(offset + 4, field)) << 32;
}

void Put16(Bytes& data, size_t offset, uint16_t value) {
  data.at(offset + 1);
  data[offset] = static_cast<uint8_t>(value);
  data[offset + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(Bytes& data, size_t offset, uint32_t value) {
  Put16(data, offset, static_cast<uint16_t>(value));
  Put16(data, offset + 2, static_cast<uint16_t>(value >> 16));
}
void Put64(Bytes& data, size_t offset, uint64_t value) {
  Put32(data, offset, static_cast<uint32_t>(value));
  Put32(data, offset + 4, static_cast<uint32_t>(value >> 32));
}

Guid Guid::Parse(const std::string& text) {
  // 8-4-4-4-12 hex digits.
  static const int groups[] = {8, 4, 4, 4, 12};
  std::string digits;
  size_t pos = 0;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < groups[g]; ++i, ++pos) {
      if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])))
        throw FormatError("GUID \"" + text + "\": expected a hex digit at character " +
                          std::to_string(pos));
      digits += text[pos];
    }
    if (g < 4) {
      if (pos >= text.size() || text[pos] != '-')
        throw FormatError("GUID \"" + text + "\": expected '-' at character " +
                          std::to_string(pos));
      ++pos;
    }
  }
  if (pos != text.size()) throw FormatError("GUID \"" + text + "\": trailing characters");
  auto field = [&](size_t at, size_t len) {
    return std::stoull(digits.substr(at, len), nullptr, 16);
  };
  Guid g{};
  g.Data1 = static_cast<uint32_t>(field(0, 8));
  g.Data2 = static_cast<uint16_t>(field(8, 4));
  g.Data3 = static_cast<uint16_t>(field(12, 4));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return g;
}

std::string Guid::ToString() const {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1,
                Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6],
                Data4[7]);
  return buffer;
}

void Guid::Store(Bytes& data, size_t offset) const {
  Put32(data, offset, Data1);
  Put16(data, offset + 4, Data2);
  Put16(data, offset + 6, Data3);
  for (int i = 0; i < 8; ++i) data.at(offset + 8 + i) = Data4[i];
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError(path + ": cannot open for reading");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw FormatError(path + ": cannot open for writing");
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw FormatError(path + ": write failed");
}

}  // namespace imgtool
