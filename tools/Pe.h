// PE32 images (the PE/COFF format): headers, sections, base relocations
// and the rules of an image that runs in place from flash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ImageBytes.h"

namespace imgtool {

inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kPe32Magic = 0x010B;
inline constexpr uint32_t kScnCntCode = 0x00000020;
inline constexpr uint32_t kScnCntUninitializedData = 0x00000080;
inline constexpr uint32_t kScnMemExecute = 0x20000000;
inline constexpr uint32_t kScnMemWrite = 0x80000000;
inline constexpr unsigned kDirImport = 1;
inline constexpr unsigned kDirBaseReloc = 5;
inline constexpr unsigned kDirDebug = 6;
inline constexpr unsigned kDirIat = 12;
inline constexpr unsigned kDirDelayImport = 13;
inline constexpr uint16_t kRelBasedAbsolute = 0;
inline constexpr uint16_t kRelBasedHighLow = 3;
inline constexpr uint16_t kRelBasedDir64 = 10;
inline constexpr uint32_t kPeSectionHeaderSize = 40;  // also in a TE image

struct DataDirectory {
  uint32_t virtualAddress = 0;
  uint32_t size = 0;
  bool operator==(const DataDirectory&) const = default;
};

struct SectionHeader {
  std::string name;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t sizeOfRawData;
  uint32_t pointerToRawData;
  uint32_t characteristics;
};

// The 40-byte section header at `at` of r (PE and TE share it).
//   FormatError  the header runs past the end of r
SectionHeader ReadSectionHeader(const Reader& r, uint64_t at);

struct PeImage {
  Bytes file;
  uint16_t machine;
  uint16_t numberOfSections;
  uint32_t sectionTableOffset;  // where the section headers start = TE StrippedSize
  uint32_t addressOfEntryPoint;
  uint32_t baseOfCode;
  uint32_t imageBase;
  uint32_t sectionAlignment;
  uint32_t fileAlignment;
  uint32_t sizeOfImage;
  uint32_t sizeOfHeaders;
  uint32_t sizeOfUninitializedData;
  uint16_t subsystem;
  std::vector<DataDirectory> directories;  // NumberOfRvaAndSizes entries
  std::vector<SectionHeader> sections;

  DataDirectory Directory(unsigned index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
  // The section holding [rva, rva + length) in its file-backed bytes, or null.
  const SectionHeader* SectionFor(uint32_t rva, uint32_t length) const;
};

// Parses and validates the headers of a PE32 image (structure only).
//   FormatError  no "MZ" or "PE\0\0" signature, not PE32, an optional header
//                or directory count out of range, a section past
//                SizeOfImage, SizeOfHeaders short of the section table, or a
//                header or section's raw data running past the file
PeImage ParsePe(Bytes file);

// The section holding [rva, rva + length) in its file-backed bytes, or null.
const SectionHeader* SectionFor(const std::vector<SectionHeader>& sections, uint32_t rva,
                                uint32_t length);

// Walks the base relocation blocks at [offset, offset + size) of r: calls
// each(type, rva, entryOffset) for every entry that is not padding. Throws
// FormatError on a truncated or mis-sized block.
//   FormatError  a truncated block header, or a block size below 8, not a
//                multiple of 2 or past the table; what `each` throws passes
//                through, after the entries before it were given
void WalkRelocationBlocks(
    const Reader& r, uint64_t offset, uint32_t size,
    const std::function<void(uint16_t type, uint32_t rva, uint64_t entryOffset)>& each);

// One HIGHLOW fix-up: the RVA it patches and the address stored there.
struct Relocation {
  uint32_t rva;
  uint32_t target;
};
// What the relocation rules need of an image, PE or TE: its sections, where
// it runs, and where a section's bytes lie in the file read (PointerToRawData
// + fileShift: 0 in a PE, 40 - StrippedSize in a TE).
struct RelocationSpace {
  const std::vector<SectionHeader>& sections;
  uint64_t imageBase;
  uint64_t imageSize;
  int64_t fileShift;
};
// Walks the relocation table of an image read by r; every entry must be
// HIGHLOW or padding, patch 4 file-backed bytes of a section, once, and hold
// an address inside the image. Throws FormatError.
//   FormatError  the table lies outside a section's file-backed bytes
//   FormatError  an entry of another type, outside a section, given twice,
//                or holding an address outside the image
//   FormatError  WalkRelocationBlocks's
std::vector<Relocation> ReadRelocationTable(const Reader& r, const RelocationSpace& image,
                                            DataDirectory table);
// The same of a PE's base relocation directory; the same failures.
std::vector<Relocation> ReadRelocations(const PeImage& pe);

// Checks the rules of a flash-resident image; returns a list of problems
// (empty when the image is acceptable). Throws nothing: a FormatError met
// while reading the relocations is one of the problems.
std::vector<std::string> CheckXipImage(const PeImage& pe);

// Bytes of the sections that are writable or hold uninitialised data, each
// counted at the larger of its virtual and raw sizes.
uint32_t WritableBytes(const PeImage& pe);

}  // namespace imgtool
