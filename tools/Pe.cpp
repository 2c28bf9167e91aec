// PE32 reading and checking, and the base relocation walk. Layouts follow
// the PE/COFF specification.
#include <algorithm>
#include <set>

#include "Pe.h"

namespace imgtool {

namespace {

// Turns PE32 bytes into a PeImage, decodes its base relocations and judges whether the image can
// execute in place. ParsePe comes first and throws on headers, directories or section data that do
// not fit, so the later functions work from section headers already checked against the file.
// WalkRelocationBlocks decodes the raw blocks, and ReadRelocationTable hangs its per-entry rules
// on that walk through a callback. CheckXipImage collects its findings as strings instead,
// catching a relocation FormatError as one more finding.
constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

// The bytes of a section that exist both in memory and in the file. With VirtualSize 0x1234 and
// SizeOfRawData 0x1400 this is 0x1234, leaving out file padding; with the two swapped it leaves
// out the zero-filled tail.
uint32_t FileBackedSize(const SectionHeader& s) { return std::min(s.virtualSize, s.sizeOfRawData); }

}  // namespace

SectionHeader ReadSectionHeader(const Reader& r, uint64_t at) {
  r.Need(at, kPeSectionHeaderSize, "section header");
  SectionHeader s{};
  // Name is NUL-padded to 8 bytes, but a name of exactly 8 characters has no terminator, so the
  // loop must also stop on the count.
  for (uint32_t c = 0; c < 8 && r.U8(at + c, "section Name") != 0; ++c)
    s.name += static_cast<char>(r.U8(at + c, "section Name"));
  s.virtualSize = r.U32(at + 8, "section VirtualSize");
  s.virtualAddress = r.U32(at + 12, "section VirtualAddress");
  s.sizeOfRawData = r.U32(at + 16, "section SizeOfRawData");
  s.pointerToRawData = r.U32(at + 20, "section PointerToRawData");
  s.characteristics = r.U32(at + 36, "section Characteristics");
  return s;
}

// Calls `each` once per entry that is not padding, in table order; a size of 0 makes no call. An
// exception thrown by `each` ends the walk.
void WalkRelocationBlocks(
    const Reader& r, uint64_t offset, uint32_t size,
    const std::function<void(uint16_t type, uint32_t rva, uint64_t entryOffset)>& each) {
  for (uint32_t off = 0; off < size;) {
    if (size - off < 8) r.Fail(offset + off, "truncated relocation block header");
    const uint32_t page = r.U32(offset + off, "block PageRVA");
    const uint32_t blockSize = r.U32(offset + off + 4, "block SizeOfBlock");
    // The minimum of 8 guarantees that every pass advances, since a SizeOfBlock of 0 would loop
    // forever. An even size keeps the 2-byte entries whole, and the upper bound keeps `off` from
    // passing `size`, so `size - off` cannot wrap.
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > size - off)
      r.Fail(offset + off + 4, "relocation block size " + Hex(blockSize) + " is invalid");
    for (uint32_t e = 8; e < blockSize; e += 2) {
      const uint16_t entry = r.U16(offset + off + e, "relocation entry");
      // The top 4 bits are the type and the low 12 the offset in the page: entry 0x3124 in the
      // page at 0x1000 is type 3 at RVA 0x1124. ABSOLUTE entries only pad a block and patch
      // nothing.
      const uint16_t type = entry >> 12;
      if (type != kRelBasedAbsolute) each(type, page + (entry & 0xFFF), offset + off + e);
    }
    off += blockSize;
  }
}

// Returns the first section whose file-backed part holds the whole range, or null. The pointer
// refers into `sections`, so it lasts only while that vector is unchanged. The sums are 64-bit so
// that an RVA near 4 GiB cannot wrap into a match.
const SectionHeader* SectionFor(const std::vector<SectionHeader>& sections, uint32_t rva,
                                uint32_t length) {
  for (const SectionHeader& s : sections) {
    if (rva >= s.virtualAddress && static_cast<uint64_t>(rva) + length <=
                                       static_cast<uint64_t>(s.virtualAddress) + FileBackedSize(s))
      return &s;
  }
  return nullptr;
}

const SectionHeader* PeImage::SectionFor(uint32_t rva, uint32_t length) const {
  return imgtool::SectionFor(sections, rva, length);
}

PeImage ParsePe(Bytes file) {
  PeImage pe{};
  // The bytes must be moved in before the Reader is made, because it only borrows them from
  // pe.file.
  pe.file = std::move(file);
  Reader r(pe.file, "PE image");
  if (r.U16(0, "DOS header signature") != kDosMagic) r.Fail(0, "no \"MZ\" DOS header signature");
  const uint32_t ntOffset = r.U32(0x3C, "DOS header e_lfanew");
  if (r.U32(ntOffset, "PE signature") != kPeSignature)
    r.Fail(ntOffset, "no \"PE\\0\\0\" signature where e_lfanew points");
  const uint32_t coff = ntOffset + 4;
  pe.machine = r.U16(coff + 0, "COFF Machine");
  pe.numberOfSections = r.U16(coff + 2, "COFF NumberOfSections");
  const uint16_t optSize = r.U16(coff + 16, "COFF SizeOfOptionalHeader");
  const uint32_t opt = coff + 20;
  if (r.U16(opt, "optional header Magic") != kPe32Magic)
    r.Fail(opt, "optional header Magic is " + Hex(r.U16(opt, "Magic")) + ", not PE32 (0x10B)");
  // The fixed PE32 fields take 96 bytes and the data directories follow them, so this also covers
  // the fixed-offset reads below.
  if (optSize < 96) r.Fail(coff + 16, "SizeOfOptionalHeader " + Hex(optSize) + " is below 0x60");
  r.Need(opt, optSize, "optional header");
  pe.addressOfEntryPoint = r.U32(opt + 16, "AddressOfEntryPoint");
  pe.baseOfCode = r.U32(opt + 20, "BaseOfCode");
  pe.imageBase = r.U32(opt + 28, "ImageBase");
  pe.sectionAlignment = r.U32(opt + 32, "SectionAlignment");
  pe.fileAlignment = r.U32(opt + 36, "FileAlignment");
  pe.sizeOfImage = r.U32(opt + 56, "SizeOfImage");
  pe.sizeOfHeaders = r.U32(opt + 60, "SizeOfHeaders");
  pe.sizeOfUninitializedData = r.U32(opt + 12, "SizeOfUninitializedData");
  pe.subsystem = r.U16(opt + 68, "Subsystem");
  const uint32_t dirCount = r.U32(opt + 92, "NumberOfRvaAndSizes");
  // Testing the count against 16 first keeps 8 * dirCount from wrapping. A full set of 16 needs 96
  // + 128 = 224 bytes.
  if (dirCount > 16 || 96 + 8 * dirCount > optSize) {
    r.Fail(opt + 92, "NumberOfRvaAndSizes " + Hex(dirCount) +
                         " does not fit the optional header of " + Hex(optSize) + " bytes");
  }
  for (uint32_t i = 0; i < dirCount; ++i) {
    pe.directories.push_back({r.U32(opt + 96 + 8 * i, "data directory RVA"),
                              r.U32(opt + 100 + 8 * i, "data directory size")});
  }
  // The table's place follows from the declared optional header size, not from the number of
  // directories read.
  pe.sectionTableOffset = opt + optSize;
  r.Need(pe.sectionTableOffset, uint64_t{kPeSectionHeaderSize} * pe.numberOfSections,
         "section table");
  for (uint32_t i = 0; i < pe.numberOfSections; ++i) {
    const uint32_t at = pe.sectionTableOffset + i * kPeSectionHeaderSize;
    const SectionHeader s = ReadSectionHeader(r, at);
    // A section without raw data has no file range to check, so its PointerToRawData is ignored.
    if (s.sizeOfRawData != 0)
      r.Need(s.pointerToRawData, s.sizeOfRawData, "raw data of section " + s.name);
    // Both the memory extent and the raw data must end within the image, hence the larger size.
    if (static_cast<uint64_t>(s.virtualAddress) + std::max(s.virtualSize, s.sizeOfRawData) >
        pe.sizeOfImage)
      r.Fail(at, "section " + s.name + " ends beyond SizeOfImage " + Hex(pe.sizeOfImage));
    pe.sections.push_back(s);
  }
  if (pe.sizeOfHeaders < pe.sectionTableOffset + kPeSectionHeaderSize * pe.numberOfSections) {
    r.Fail(opt + 60,
           "SizeOfHeaders " + Hex(pe.sizeOfHeaders) + " does not cover the section table");
  }
  return pe;
}

// Each entry returned is an RVA with the 32-bit value stored there. An empty table gives an empty
// list, not an error; the first bad entry throws.
std::vector<Relocation> ReadRelocationTable(const Reader& r, const RelocationSpace& image,
                                            DataDirectory table) {
  std::vector<Relocation> out;
  if (table.size == 0) return out;
  const SectionHeader* home = SectionFor(image.sections, table.virtualAddress, table.size);
  if (!home) {
    r.Fail(table.virtualAddress, "relocation directory at RVA " + Hex(table.virtualAddress) +
                                     " is not inside the file-backed part of any section");
  }
  // The file offset of an RVA inside section s.
  auto offset = [&](const SectionHeader& s, uint32_t rva) {
    // With a section at RVA 0x1000, raw data at 0x400 and fileShift 0, RVA 0x1010 is at offset
    // 0x410.
    return static_cast<uint64_t>(s.pointerToRawData + image.fileShift + (rva - s.virtualAddress));
  };
  std::set<uint32_t> seen;
  WalkRelocationBlocks(
      r, offset(*home, table.virtualAddress), table.size,
      [&](uint16_t type, uint32_t rva, uint64_t at) {
        if (type != kRelBasedHighLow) {
          r.Fail(at, "relocation type " + std::to_string(type) + " at RVA " + Hex(rva) +
                         " is not HIGHLOW (3)");
        }
        // HIGHLOW patches 4 bytes, so all four must be backed by the file.
        const SectionHeader* s = SectionFor(image.sections, rva, 4);
        if (!s) {
          r.Fail(at, "relocation at RVA " + Hex(rva) +
                         " does not patch file-backed bytes of a section");
        }
        // Rebasing adds the load delta once per entry, so a repeated RVA would be adjusted twice.
        if (!seen.insert(rva).second)
          r.Fail(at, "relocation at RVA " + Hex(rva) + " appears twice");
        const uint32_t value = r.U32(offset(*s, rva), "relocated value");
        // The stored value must be an address inside the image at its linked base. For base
        // 0xFFF00000 and size 0x2000, 0xFFF01FFF passes and 0xFFF02000 does not.
        if (value < image.imageBase || value >= image.imageBase + image.imageSize) {
          r.Fail(at, "relocation at RVA " + Hex(rva) + " holds " + Hex(value) +
                         ", outside the image " + Hex(image.imageBase) + ".." +
                         Hex(image.imageBase + image.imageSize - 1));
        }
        out.push_back({rva, value});
      });
  return out;
}

// The shift is 0 because a PE's PointerToRawData already counts from the start of this file.
std::vector<Relocation> ReadRelocations(const PeImage& pe) {
  const Reader r(pe.file, "base relocations");
  return ReadRelocationTable(r, {pe.sections, pe.imageBase, pe.sizeOfImage, 0},
                             pe.Directory(kDirBaseReloc));
}

// A section that is both writable and uninitialised counts once, at the larger of its two sizes.
uint32_t WritableBytes(const PeImage& pe) {
  uint32_t total = 0;
  for (const SectionHeader& s : pe.sections) {
    if (s.characteristics & (kScnMemWrite | kScnCntUninitializedData))
      total += std::max(s.virtualSize, s.sizeOfRawData);
  }
  return total;
}

std::vector<std::string> CheckXipImage(const PeImage& pe) {
  std::vector<std::string> p;
  if (pe.machine != kMachineI386) p.push_back("machine is " + Hex(pe.machine) + ", not i386");
  // 10 to 12 are the EFI application, boot service driver and runtime driver subsystems.
  if (pe.subsystem < 10 || pe.subsystem > 12)
    p.push_back("subsystem " + std::to_string(pe.subsystem) + " is not an EFI subsystem");
  for (const SectionHeader& s : pe.sections) {
    if (s.characteristics & kScnMemWrite) {
      p.push_back("section " + s.name + " is writable (" + std::to_string(s.virtualSize) +
                  " bytes)");
    }
    if (s.characteristics & kScnCntUninitializedData)
      p.push_back("section " + s.name + " holds uninitialised data");
    if (s.virtualSize > s.sizeOfRawData) {
      p.push_back("section " + s.name + " needs " +
                  std::to_string(s.virtualSize - s.sizeOfRawData) +
                  " zero-filled bytes that the flash copy does not hold");
    }
    // Nothing copies sections to their RVAs when code runs from flash, so each must already sit at
    // its RVA in the file.
    if (s.virtualAddress != s.pointerToRawData) {
      p.push_back("section " + s.name + " has RVA " + Hex(s.virtualAddress) + " but file offset " +
                  Hex(s.pointerToRawData) + ": it cannot execute in place");
    }
  }
  if (pe.sizeOfUninitializedData != 0)
    p.push_back("SizeOfUninitializedData is " + std::to_string(pe.sizeOfUninitializedData));
  for (unsigned d : {kDirImport, kDirIat, kDirDelayImport}) {
    if (pe.Directory(d).size != 0 || pe.Directory(d).virtualAddress != 0)
      p.push_back("data directory " + std::to_string(d) + " (imports) is not empty");
  }
  // The lookup covers file-backed bytes only, so an entry point in a zero-filled tail is refused
  // too.
  const SectionHeader* entry = pe.SectionFor(pe.addressOfEntryPoint, 1);
  if (pe.addressOfEntryPoint == 0 || !entry || !(entry->characteristics & kScnMemExecute)) {
    p.push_back("entry point RVA " + Hex(pe.addressOfEntryPoint) +
                " is not in an executable section");
  }
  const SectionHeader* code = pe.SectionFor(pe.baseOfCode, 1);
  if (!code || code->virtualAddress != pe.baseOfCode || !(code->characteristics & kScnCntCode))
    p.push_back("BaseOfCode " + Hex(pe.baseOfCode) + " is not the start of a code section");
  // The 64-bit sum lets an image end exactly at 4 GiB: 0xFFFFE000 + 0x2000 passes.
  if (uint64_t{pe.imageBase} + pe.sizeOfImage > 0x100000000ull)
    p.push_back("image " + Hex(pe.imageBase) + " + " + Hex(pe.sizeOfImage) + " wraps past 4 GiB");
  // Reading stops at the first bad relocation, so this adds at most one problem and keeps those
  // found above.
  try {
    if (ReadRelocations(pe).empty()) p.push_back("the image has no base relocations");
  } catch (const FormatError& e) {
    p.push_back(e.what());
  }
  return p;
}

}  // namespace imgtool
