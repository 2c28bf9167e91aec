// PE32 reading and checking, and the base relocation walk. Layouts follow
// the PE/COFF specification.
#include <algorithm>
#include <set>

#include "ImageFormats.h"

namespace imgtool {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

uint32_t FileBackedSize(const SectionHeader& s) { return std::min(s.VirtualSize, s.SizeOfRawData); }

}  // namespace

SectionHeader ReadSectionHeader(const Reader& r, uint64_t at) {
  r.Need(at, kPeSectionHeaderSize, "section header");
  SectionHeader s{};
  for (uint32_t c = 0; c < 8 && r.U8(at + c, "section Name") != 0; ++c)
    s.Name += static_cast<char>(r.U8(at + c, "section Name"));
  s.VirtualSize = r.U32(at + 8, "section VirtualSize");
  s.VirtualAddress = r.U32(at + 12, "section VirtualAddress");
  s.SizeOfRawData = r.U32(at + 16, "section SizeOfRawData");
  s.PointerToRawData = r.U32(at + 20, "section PointerToRawData");
  s.Characteristics = r.U32(at + 36, "section Characteristics");
  return s;
}

void WalkRelocationBlocks(
    const Reader& r, uint64_t offset, uint32_t size,
    const std::function<void(uint16_t type, uint32_t rva, uint64_t entryOffset)>& each) {
  for (uint32_t off = 0; off < size;) {
    if (size - off < 8) r.Fail(offset + off, "truncated relocation block header");
    const uint32_t page = r.U32(offset + off, "block PageRVA");
    const uint32_t blockSize = r.U32(offset + off + 4, "block SizeOfBlock");
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > size - off)
      r.Fail(offset + off + 4, "relocation block size " + Hex(blockSize) + " is invalid");
    for (uint32_t e = 8; e < blockSize; e += 2) {
      const uint16_t entry = r.U16(offset + off + e, "relocation entry");
      const uint16_t type = entry >> 12;
      if (type != kRelBasedAbsolute) each(type, page + (entry & 0xFFF), offset + off + e);
    }
    off += blockSize;
  }
}

const SectionHeader* SectionFor(const std::vector<SectionHeader>& sections, uint32_t rva,
                                uint32_t length) {
  for (const SectionHeader& s : sections) {
    if (rva >= s.VirtualAddress && static_cast<uint64_t>(rva) + length <=
                                       static_cast<uint64_t>(s.VirtualAddress) + FileBackedSize(s))
      return &s;
  }
  return nullptr;
}

const SectionHeader* PeImage::SectionFor(uint32_t rva, uint32_t length) const {
  return imgtool::SectionFor(sections, rva, length);
}

PeImage ParsePe(Bytes file) {
  PeImage pe{};
  pe.file = std::move(file);
  Reader r(pe.file, "PE image");
  if (r.U16(0, "DOS header signature") != kDosMagic) r.Fail(0, "no \"MZ\" DOS header signature");
  const uint32_t ntOffset = r.U32(0x3C, "DOS header e_lfanew");
  if (r.U32(ntOffset, "PE signature") != kPeSignature)
    r.Fail(ntOffset, "no \"PE\\0\\0\" signature where e_lfanew points");
  const uint32_t coff = ntOffset + 4;
  pe.Machine = r.U16(coff + 0, "COFF Machine");
  pe.NumberOfSections = r.U16(coff + 2, "COFF NumberOfSections");
  const uint16_t optSize = r.U16(coff + 16, "COFF SizeOfOptionalHeader");
  const uint32_t opt = coff + 20;
  if (r.U16(opt, "optional header Magic") != kPe32Magic)
    r.Fail(opt, "optional header Magic is " + Hex(r.U16(opt, "Magic")) + ", not PE32 (0x10B)");
  if (optSize < 96) r.Fail(coff + 16, "SizeOfOptionalHeader " + Hex(optSize) + " is below 0x60");
  r.Need(opt, optSize, "optional header");
  pe.AddressOfEntryPoint = r.U32(opt + 16, "AddressOfEntryPoint");
  pe.BaseOfCode = r.U32(opt + 20, "BaseOfCode");
  pe.ImageBase = r.U32(opt + 28, "ImageBase");
  pe.SectionAlignment = r.U32(opt + 32, "SectionAlignment");
  pe.FileAlignment = r.U32(opt + 36, "FileAlignment");
  pe.SizeOfImage = r.U32(opt + 56, "SizeOfImage");
  pe.SizeOfHeaders = r.U32(opt + 60, "SizeOfHeaders");
  pe.SizeOfUninitializedData = r.U32(opt + 12, "SizeOfUninitializedData");
  pe.Subsystem = r.U16(opt + 68, "Subsystem");
  const uint32_t dirCount = r.U32(opt + 92, "NumberOfRvaAndSizes");
  if (dirCount > 16 || 96 + 8 * dirCount > optSize)
    r.Fail(opt + 92, "NumberOfRvaAndSizes " + Hex(dirCount) +
                         " does not fit the optional header of " + Hex(optSize) + " bytes");
  for (uint32_t i = 0; i < dirCount; ++i)
    pe.directories.push_back({r.U32(opt + 96 + 8 * i, "data directory RVA"),
                              r.U32(opt + 100 + 8 * i, "data directory size")});
  pe.sectionTableOffset = opt + optSize;
  r.Need(pe.sectionTableOffset, uint64_t{kPeSectionHeaderSize} * pe.NumberOfSections,
         "section table");
  for (uint32_t i = 0; i < pe.NumberOfSections; ++i) {
    const uint32_t at = pe.sectionTableOffset + i * kPeSectionHeaderSize;
    const SectionHeader s = ReadSectionHeader(r, at);
    if (s.SizeOfRawData != 0)
      r.Need(s.PointerToRawData, s.SizeOfRawData, "raw data of section " + s.Name);
    if (static_cast<uint64_t>(s.VirtualAddress) + std::max(s.VirtualSize, s.SizeOfRawData) >
        pe.SizeOfImage)
      r.Fail(at, "section " + s.Name + " ends beyond SizeOfImage " + Hex(pe.SizeOfImage));
    pe.sections.push_back(s);
  }
  if (pe.SizeOfHeaders < pe.sectionTableOffset + kPeSectionHeaderSize * pe.NumberOfSections)
    r.Fail(opt + 60,
           "SizeOfHeaders " + Hex(pe.SizeOfHeaders) + " does not cover the section table");
  return pe;
}

std::vector<Relocation> ReadRelocationTable(const Reader& r, const RelocationSpace& image,
                                            DataDirectory table) {
  std::vector<Relocation> out;
  if (table.Size == 0) return out;
  const SectionHeader* home = SectionFor(image.sections, table.VirtualAddress, table.Size);
  if (!home)
    r.Fail(table.VirtualAddress, "relocation directory at RVA " + Hex(table.VirtualAddress) +
                                     " is not inside the file-backed part of any section");
  // The file offset of an RVA inside section s.
  auto offset = [&](const SectionHeader& s, uint32_t rva) {
    return static_cast<uint64_t>(s.PointerToRawData + image.fileShift + (rva - s.VirtualAddress));
  };
  std::set<uint32_t> seen;
  WalkRelocationBlocks(r, offset(*home, table.VirtualAddress), table.Size,
                       [&](uint16_t type, uint32_t rva, uint64_t at) {
                         if (type != kRelBasedHighLow)
                           r.Fail(at, "relocation type " + std::to_string(type) + " at RVA " +
                                          Hex(rva) + " is not HIGHLOW (3)");
                         const SectionHeader* s = SectionFor(image.sections, rva, 4);
                         if (!s)
                           r.Fail(at, "relocation at RVA " + Hex(rva) +
                                          " does not patch file-backed bytes of a section");
                         if (!seen.insert(rva).second)
                           r.Fail(at, "relocation at RVA " + Hex(rva) + " appears twice");
                         const uint32_t value = r.U32(offset(*s, rva), "relocated value");
                         if (value < image.imageBase || value >= image.imageBase + image.imageSize)
                           r.Fail(at, "relocation at RVA " + Hex(rva) + " holds " + Hex(value) +
                                          ", outside the image " + Hex(image.imageBase) + ".." +
                                          Hex(image.imageBase + image.imageSize - 1));
                         out.push_back({rva, value});
                       });
  return out;
}

std::vector<Relocation> ReadRelocations(const PeImage& pe) {
  const Reader r(pe.file, "base relocations");
  return ReadRelocationTable(r, {pe.sections, pe.ImageBase, pe.SizeOfImage, 0},
                             pe.Directory(kDirBaseReloc));
}

uint32_t WritableBytes(const PeImage& pe) {
  uint32_t total = 0;
  for (const SectionHeader& s : pe.sections)
    if (s.Characteristics & (kScnMemWrite | kScnCntUninitializedData))
      total += std::max(s.VirtualSize, s.SizeOfRawData);
  return total;
}

std::vector<std::string> CheckXipImage(const PeImage& pe) {
  std::vector<std::string> p;
  if (pe.Machine != kMachineI386) p.push_back("machine is " + Hex(pe.Machine) + ", not i386");
  if (pe.Subsystem < 10 || pe.Subsystem > 12)
    p.push_back("subsystem " + std::to_string(pe.Subsystem) + " is not an EFI subsystem");
  for (const SectionHeader& s : pe.sections) {
    if (s.Characteristics & kScnMemWrite)
      p.push_back("section " + s.Name + " is writable (" + std::to_string(s.VirtualSize) +
                  " bytes)");
    if (s.Characteristics & kScnCntUninitializedData)
      p.push_back("section " + s.Name + " holds uninitialised data");
    if (s.VirtualSize > s.SizeOfRawData)
      p.push_back("section " + s.Name + " needs " +
                  std::to_string(s.VirtualSize - s.SizeOfRawData) +
                  " zero-filled bytes that the flash copy does not hold");
    if (s.VirtualAddress != s.PointerToRawData)
      p.push_back("section " + s.Name + " has RVA " + Hex(s.VirtualAddress) + " but file offset " +
                  Hex(s.PointerToRawData) + ": it cannot execute in place");
  }
  if (pe.SizeOfUninitializedData != 0)
    p.push_back("SizeOfUninitializedData is " + std::to_string(pe.SizeOfUninitializedData));
  for (unsigned d : {kDirImport, kDirIat, kDirDelayImport})
    if (pe.Directory(d).Size != 0 || pe.Directory(d).VirtualAddress != 0)
      p.push_back("data directory " + std::to_string(d) + " (imports) is not empty");
  const SectionHeader* entry = pe.SectionFor(pe.AddressOfEntryPoint, 1);
  if (pe.AddressOfEntryPoint == 0 || !entry || !(entry->Characteristics & kScnMemExecute))
    p.push_back("entry point RVA " + Hex(pe.AddressOfEntryPoint) +
                " is not in an executable section");
  const SectionHeader* code = pe.SectionFor(pe.BaseOfCode, 1);
  if (!code || code->VirtualAddress != pe.BaseOfCode || !(code->Characteristics & kScnCntCode))
    p.push_back("BaseOfCode " + Hex(pe.BaseOfCode) + " is not the start of a code section");
  if (uint64_t{pe.ImageBase} + pe.SizeOfImage > 0x100000000ull)
    p.push_back("image " + Hex(pe.ImageBase) + " + " + Hex(pe.SizeOfImage) + " wraps past 4 GiB");
  try {
    if (ReadRelocations(pe).empty()) p.push_back("the image has no base relocations");
  } catch (const FormatError& e) {
    p.push_back(e.what());
  }
  return p;
}

}  // namespace imgtool
