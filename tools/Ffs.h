// FFS files and their sections (PI specification): building the module's
// PEIM file, parsing and checking one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ImageBytes.h"

namespace imgtool {

inline constexpr uint8_t kFvFileTypePeiCore = 0x04;
inline constexpr uint8_t kFvFileTypePeim = 0x06;
inline constexpr uint8_t kFvFileTypeFirmwareVolumeImage = 0x0B;
inline constexpr uint8_t kFvFileTypeFfsPad = 0xF0;
inline constexpr uint8_t kSectionGuidDefined = 0x02;
inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionTe = 0x12;
inline constexpr uint8_t kSectionUserInterface = 0x15;
inline constexpr uint8_t kSectionFirmwareVolumeImage = 0x17;
inline constexpr uint8_t kFfsAttribLargeFile = 0x01;
inline constexpr uint8_t kFfsAttribDataAlignment2 = 0x02;
inline constexpr uint8_t kFfsAttribChecksum = 0x40;
inline constexpr uint8_t kFfsFixedChecksum = 0xAA;  // IntegrityCheck.File without the attribute
inline constexpr uint8_t kFileHeaderConstruction = 0x01;
inline constexpr uint8_t kFileHeaderValid = 0x02;
inline constexpr uint8_t kFileDataValid = 0x04;
inline constexpr uint8_t kFileMarkedForUpdate = 0x08;
inline constexpr uint8_t kFileDeleted = 0x10;
inline constexpr uint8_t kFileHeaderInvalid = 0x20;
inline constexpr uint8_t kFileStateReservedBits = 0xC0;
inline constexpr uint8_t kFileStateValid =
    kFileHeaderConstruction | kFileHeaderValid | kFileDataValid;
inline constexpr uint32_t kFfsHeaderSize = 24;
inline constexpr uint32_t kFfsLargeHeaderSize = 32;  // with FFS_ATTRIB_LARGE_FILE
inline constexpr uint32_t kSectionHeaderSize = 4;
inline constexpr uint32_t kSectionExtendedHeaderSize = 8;  // Size 0xFFFFFF, then a 32-bit size
extern const Guid kBoardIoPeiFileGuid;                     // 2F6DA2C6-6ED9-43B2-B615-902A280CEA8A

// The FFS file header at the start of file: its size (24, or 32 with
// FFS_ATTRIB_LARGE_FILE) and the whole file's size. Throws FormatError.
//   FormatError  the header runs past the end of r
uint32_t FfsHeaderSize(const Reader& r, uint64_t at);
uint64_t FfsFileSize(const Reader& r, uint64_t at);
// True when IntegrityCheck.Header makes the header sum to zero, with
// IntegrityCheck.File and State counted as zero.
bool FfsHeaderChecksumOk(std::span<const uint8_t> header);
// Sets IntegrityCheck.Header and .File of the whole FFS file in file
// (0xAA without FFS_ATTRIB_CHECKSUM); State is left as it is.
//   FormatError  the header runs past the end of `file`; nothing written
void SealFfsFile(std::span<uint8_t> file);

// A PEIM file: the TE section first, then the user-interface section.
//   FormatError  a section or the file too large for a 24-bit size
Bytes BuildFfs(const Guid& name, const Bytes& te, const std::u16string& uiName);

struct FfsSection {
  uint8_t type;
  uint32_t offset;      // of the section data: from the start of the area walked, or of
                        // the file in FfsFile::sections
  uint32_t length;      // of the section data
  uint32_t headerSize;  // 4, or 8 with the extended size
};
// The sections in [from, end) of r, each 4-byte aligned from `from`.
// Throws FormatError on a section that does not fit.
//   FormatError  a truncated section header, or a size that does not fit
//                [at, end)
std::vector<FfsSection> ListSections(const Reader& r, uint64_t from, uint64_t end);
struct FfsFile {
  Guid name;
  uint8_t type;
  uint8_t attributes;
  uint32_t size;
  std::vector<FfsSection> sections;
};
// Parses one FFS file (erase polarity 1) at offset of data and checks its
// checksums, state ("data valid", nothing else) and section chain.
//   FormatError  a large-file header, a Size below the header or past the
//                data, a State other than "data valid", a header or data
//                checksum that is wrong, or ListSections's
FfsFile ParseFfs(const Bytes& data, size_t offset);
// The same of a file that is one FFS file and nothing after it.
//   FormatError  ParseFfs's, or bytes after the file's Size
FfsFile ParseFfsFile(const Bytes& ffs);
// What a PEIM file must be before it goes into a volume: one FFS file whose
// first section is a TE image laid out to execute in place, with valid
// relocations. Returns the TE's offset in ffs; throws FormatError.
//   FormatError  ParseFfsFile's, a first section that is not TE, or the TE's
//                (CheckRunnableTe)
uint32_t CheckPeimFile(const Bytes& ffs);

}  // namespace imgtool
