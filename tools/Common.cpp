// Byte access, GUIDs and file I/O shared by the image tools.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "ImageFormats.h"

namespace imgtool {

std::string Hex(uint64_t Value) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof(Buffer), "0x%llX", static_cast<unsigned long long>(Value));
  return Buffer;
}

void Reader::Fail(uint64_t Offset, const std::string& Message) const {
  throw FormatError(What_ + ": " + Message + " (at offset " + Hex(Offset) + ")");
}

void Reader::Need(uint64_t Offset, uint64_t Length, const std::string& Field) const {
  if (Offset > Data_.size() || Length > Data_.size() - Offset)
    Fail(Offset, Field + " (" + Hex(Length) + " bytes) runs past the end of the data (" +
                     Hex(Data_.size()) + " bytes)");
}

uint8_t Reader::U8(uint64_t Offset, const char* Field) const {
  Need(Offset, 1, Field);
  return Data_[Offset];
}
uint16_t Reader::U16(uint64_t Offset, const char* Field) const {
  Need(Offset, 2, Field);
  return static_cast<uint16_t>(Data_[Offset] | Data_[Offset + 1] << 8);
}
uint32_t Reader::U32(uint64_t Offset, const char* Field) const {
  Need(Offset, 4, Field);
  return static_cast<uint32_t>(Data_[Offset]) | static_cast<uint32_t>(Data_[Offset + 1]) << 8 |
         static_cast<uint32_t>(Data_[Offset + 2]) << 16 |
         static_cast<uint32_t>(Data_[Offset + 3]) << 24;
}
uint64_t Reader::U64(uint64_t Offset, const char* Field) const {
  Need(Offset, 8, Field);
  return U32(Offset, Field) | static_cast<uint64_t>(U32(Offset + 4, Field)) << 32;
}

void Put16(Bytes& Data, size_t Offset, uint16_t Value) {
  Data.at(Offset + 1);
  Data[Offset] = static_cast<uint8_t>(Value);
  Data[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}
void Put32(Bytes& Data, size_t Offset, uint32_t Value) {
  Put16(Data, Offset, static_cast<uint16_t>(Value));
  Put16(Data, Offset + 2, static_cast<uint16_t>(Value >> 16));
}
void Put64(Bytes& Data, size_t Offset, uint64_t Value) {
  Put32(Data, Offset, static_cast<uint32_t>(Value));
  Put32(Data, Offset + 4, static_cast<uint32_t>(Value >> 32));
}

Guid Guid::Parse(const std::string& Text) {
  // 8-4-4-4-12 hex digits.
  static const int Groups[] = {8, 4, 4, 4, 12};
  std::string Digits;
  size_t Pos = 0;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < Groups[g]; ++i, ++Pos) {
      if (Pos >= Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[Pos])))
        throw FormatError("GUID \"" + Text + "\": expected a hex digit at character " +
                          std::to_string(Pos));
      Digits += Text[Pos];
    }
    if (g < 4) {
      if (Pos >= Text.size() || Text[Pos] != '-')
        throw FormatError("GUID \"" + Text + "\": expected '-' at character " +
                          std::to_string(Pos));
      ++Pos;
    }
  }
  if (Pos != Text.size()) throw FormatError("GUID \"" + Text + "\": trailing characters");
  auto Field = [&](size_t At, size_t Len) {
    return std::stoull(Digits.substr(At, Len), nullptr, 16);
  };
  Guid G{};
  G.Data1 = static_cast<uint32_t>(Field(0, 8));
  G.Data2 = static_cast<uint16_t>(Field(8, 4));
  G.Data3 = static_cast<uint16_t>(Field(12, 4));
  for (int i = 0; i < 8; ++i) G.Data4[i] = static_cast<uint8_t>(Field(16 + 2 * i, 2));
  return G;
}

std::string Guid::ToString() const {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1,
                Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6],
                Data4[7]);
  return Buffer;
}

void Guid::Store(Bytes& Data, size_t Offset) const {
  Put32(Data, Offset, Data1);
  Put16(Data, Offset + 4, Data2);
  Put16(Data, Offset + 6, Data3);
  for (int i = 0; i < 8; ++i) Data.at(Offset + 8 + i) = Data4[i];
}

Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw FormatError(Path + ": cannot open for reading");
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (!Out) throw FormatError(Path + ": cannot open for writing");
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out) throw FormatError(Path + ": write failed");
}

}  // namespace imgtool
