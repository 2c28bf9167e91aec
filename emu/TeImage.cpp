/*
 * Turns a TE file into a TeImage placed below 4 GiB. LoadTeImage checks what the path names, reads
 * the bytes and passes them to ParseTeImage, which takes them over, has imgtool check the header,
 * applies the emulator's own limits and copies out the fields. Format errors leave as ImageError.
 * Start and End derive the occupied address range from the filled fields.
 */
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

using imgtool::Hex;

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

bool IsCode(const TeSection& s) {
  return (s.characteristics & (imgtool::kScnMemExecute | imgtool::kScnCntCode)) != 0;
}

// Either size may be the larger: zero-filled data has more virtual than raw bytes, file padding
// the reverse.
uint64_t Extent(const TeSection& s) { return std::max(s.virtualSize, s.sizeOfRawData); }

}  // namespace

uint32_t TeImage::Start() const { return HeaderAddress(); }

// 64 bits wide because an image that touches the top has End 0x100000000, which would wrap to 0 in
// 32.
uint64_t TeImage::End() const {
  uint64_t end = uint64_t{HeaderAddress()} + file.size();
  for (const TeSection& s : sections)
    end = std::max(end, uint64_t{imageBase} + s.virtualAddress + Extent(s));
  return end;
}

TeImage ParseTeImage(std::vector<uint8_t> file, const std::string& origin) {
  TeImage te;
  te.origin = origin;
  te.file = std::move(file);
  try {
    // What the volume builder refuses of a PEIM's TE, the emulator refuses too.
    const imgtool::TeHeader h = imgtool::CheckRunnableTe(te.file, origin);
    const imgtool::Reader r(te.file, origin);
    if (h.machine != kTeMachineIa32)
      r.Fail(2, "Machine is " + Hex(h.machine) + ", expected 0x14C (IA-32)");
    // The file's bytes lie from the TE header's place on.
    if (imgtool::TeHeaderAddress(h) + te.file.size() > kFourGiB)
      r.Fail(16, "ImageBase " + Hex(h.imageBase) + " puts the image above 4 GiB");
    if (h.sections.empty()) r.Fail(4, "NumberOfSections is 0");
    te.machine = h.machine;
    te.strippedSize = h.strippedSize;
    te.entryRva = h.addressOfEntryPoint;
    te.imageBase = static_cast<uint32_t>(h.imageBase);
    te.sections = h.sections;
    bool entryInCode = false;
    for (size_t i = 0; i < te.sections.size(); ++i) {
      const TeSection& s = te.sections[i];
      // Summed from the 64-bit h.imageBase: te.imageBase + virtualAddress could wrap in 32 bits
      // and pass. Ending exactly at 4 GiB is accepted.
      if (h.imageBase + s.virtualAddress + Extent(s) > kFourGiB) {
        // The offset is that of the section's VirtualAddress field: for i = 1, 40 + 40 + 12 = 92.
        r.Fail(kTeHeaderSize + i * kTeSectionHeaderSize + 12,
               "section " + std::to_string(i) + " '" + s.name + "' extends above 4 GiB");
      }
      entryInCode = entryInCode || (IsCode(s) && te.entryRva >= s.virtualAddress &&
                                    te.entryRva < s.virtualAddress + Extent(s));
    }
    if (!entryInCode)
      r.Fail(8, "AddressOfEntryPoint " + Hex(te.entryRva) + " is not inside an executable section");
  } catch (const imgtool::FormatError& e) {
    throw ImageError(e.what());
  }
  return te;
}

TeImage LoadTeImage(const std::string& path) {
  const std::string who = "TE image '" + path + "'";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw ImageError("cannot open " + who + ": " + std::strerror(errno));
  // Comes before the open, which would block on a FIFO that has no writer.
  if (!S_ISREG(st.st_mode)) throw ImageError(who + " is not a regular file");
  // st_size sizes the buffer below, so this limit also bounds the allocation.
  if (static_cast<uint64_t>(st.st_size) > kMaxImageBytes) {
    throw ImageError(who + " is " + std::to_string(st.st_size) + " bytes, more than the " +
                     std::to_string(kMaxImageBytes) + " bytes of flash it must fit in");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + who + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since the stat gives a short count and fails here.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || in.bad())
    throw ImageError("cannot read " + who + ": " + std::strerror(errno));
  return ParseTeImage(std::move(bytes), path);
}

}  // namespace emu
