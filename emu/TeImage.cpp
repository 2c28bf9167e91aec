#include "TeImage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace emu {

namespace {

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

class Bytes {
 public:
  Bytes(const std::vector<uint8_t>& d, const std::string& origin) : d_(d), origin_(origin) {}
  [[noreturn]] void Fail(uint64_t offset, const std::string& what) const {
    throw ImageError(origin_ + ": " + what + " (file offset " + Hex(offset) + ")");
  }
  uint32_t Get(uint64_t offset, unsigned width, const char* field) const {
    if (offset + width > d_.size())
      Fail(offset,
           std::string("file ends inside ") + field + " (file is " + Hex(d_.size()) + " bytes)");
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{d_[offset + i]} << (8 * i);
    return v;
  }

 private:
  const std::vector<uint8_t>& d_;
  const std::string& origin_;
};

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

}  // namespace

uint32_t TeImage::Start() const { return HeaderAddress(); }

uint64_t TeImage::End() const {
  uint64_t end = uint64_t{HeaderAddress()} + file.size();
  for (const TeSection& s : sections) {
    const uint64_t e =
        uint64_t{imageBase} + s.virtualAddress + std::max(s.virtualSize, s.sizeOfRawData);
    end = std::max(end, e);
  }
  return end;
}

TeImage ParseTeImage(std::vector<uint8_t> file, const std::string& origin) {
  TeImage te;
  te.origin = origin;
  te.file = std::move(file);
  const Bytes b(te.file, origin);
  if (te.file.size() < kTeHeaderSize)
    b.Fail(0, "too short for a TE header: " + Hex(te.file.size()) + " bytes, need " +
                  Hex(kTeHeaderSize));
  const uint32_t sig = b.Get(0, 2, "Signature");
  if (sig != kTeSignature)
    b.Fail(0, "not a TE image: Signature is " + Hex(sig) + ", expected 0x5A56 (\"VZ\")");
  te.machine = static_cast<uint16_t>(b.Get(2, 2, "Machine"));
  if (te.machine != kTeMachineIa32)
    b.Fail(2, "Machine is " + Hex(te.machine) + ", expected 0x14C (IA-32)");
  const unsigned sections = b.Get(4, 1, "NumberOfSections");
  te.strippedSize = static_cast<uint16_t>(b.Get(6, 2, "StrippedSize"));
  te.entryRva = b.Get(8, 4, "AddressOfEntryPoint");
  const uint64_t base =
      uint64_t{b.Get(16, 4, "ImageBase")} | (uint64_t{b.Get(20, 4, "ImageBase")} << 32);
  if (te.strippedSize < kTeHeaderSize)
    b.Fail(6, "StrippedSize " + Hex(te.strippedSize) + " is smaller than the TE header (" +
                  Hex(kTeHeaderSize) +
                  "): the stripped PE headers cannot have been replaced by it");
  if (base + te.strippedSize + te.file.size() > kFourGiB)
    b.Fail(16, "ImageBase " + Hex(base) + " puts the image above 4 GiB");
  te.imageBase = static_cast<uint32_t>(base);
  if (sections == 0) b.Fail(4, "NumberOfSections is 0");
  const uint64_t table = kTeHeaderSize;
  if (table + uint64_t{sections} * kTeSectionHeaderSize > te.file.size())
    b.Fail(table, "the " + std::to_string(sections) +
                      " section headers run past the end of the file (" + Hex(te.file.size()) +
                      " bytes)");
  bool entryInCode = false;
  for (unsigned i = 0; i < sections; ++i) {
    const uint64_t h = table + uint64_t{i} * kTeSectionHeaderSize;
    TeSection s;
    for (unsigned c = 0; c < 8 && te.file[h + c] != 0; ++c)
      s.name.push_back(static_cast<char>(te.file[h + c]));
    s.virtualSize = b.Get(h + 8, 4, "VirtualSize");
    s.virtualAddress = b.Get(h + 12, 4, "VirtualAddress");
    s.sizeOfRawData = b.Get(h + 16, 4, "SizeOfRawData");
    s.pointerToRawData = b.Get(h + 20, 4, "PointerToRawData");
    s.characteristics = b.Get(h + 36, 4, "Characteristics");
    const std::string who = "section " + std::to_string(i) + " '" + s.name + "'";
    if (s.sizeOfRawData != 0) {
      if (s.pointerToRawData < te.strippedSize)
        b.Fail(h + 20, who + ": PointerToRawData " + Hex(s.pointerToRawData) +
                           " lies in the stripped headers");
      const uint64_t off = uint64_t{s.pointerToRawData} - te.strippedSize + kTeHeaderSize;
      if (off + s.sizeOfRawData > te.file.size())
        b.Fail(h + 16, who + ": raw data " + Hex(off) + "+" + Hex(s.sizeOfRawData) +
                           " runs past the end of the file (" + Hex(te.file.size()) + " bytes)");
      // Execute in place: a section's bytes must already sit at their RVA.
      if (s.pointerToRawData != s.virtualAddress)
        b.Fail(h + 12, who + ": VirtualAddress " + Hex(s.virtualAddress) +
                           " differs from PointerToRawData " + Hex(s.pointerToRawData) +
                           ", so the image cannot execute in place");
    }
    if (base + s.virtualAddress + std::max(s.virtualSize, s.sizeOfRawData) > kFourGiB)
      b.Fail(h + 12, who + " extends above 4 GiB");
    const bool code = (s.characteristics & 0x20000000u) != 0 || (s.characteristics & 0x20u) != 0;
    if (code && te.entryRva >= s.virtualAddress &&
        te.entryRva < s.virtualAddress + std::max(s.virtualSize, s.sizeOfRawData))
      entryInCode = true;
    te.sections.push_back(s);
  }
  if (!entryInCode)
    b.Fail(8, "AddressOfEntryPoint " + Hex(te.entryRva) + " is not inside an executable section");
  return te;
}

TeImage LoadTeImage(const std::string& path) {
  const std::string who = "TE image '" + path + "'";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw ImageError("cannot open " + who + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw ImageError(who + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxImageBytes)
    throw ImageError(who + " is " + std::to_string(st.st_size) + " bytes, more than the " +
                     std::to_string(kMaxImageBytes) + " bytes of flash it must fit in");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + who + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || in.bad())
    throw ImageError("cannot read " + who + ": " + std::strerror(errno));
  return ParseTeImage(std::move(bytes), path);
}

}  // namespace emu
