// Firmware volumes (PI specification): building the one-file volume of the
// module, parsing it strictly, and the generic header and file walk of any
// volume.
#pragma once

#include <cstdint>
#include <vector>

#include "Ffs.h"
#include "ImageBytes.h"

namespace imgtool {

inline constexpr uint32_t kFvFileAlignment = 8;
inline constexpr uint32_t kFvSignatureOffset = 40;
inline constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
inline constexpr uint32_t kFvHeaderSize = 0x48;       // with one block map entry and terminator
inline constexpr uint32_t kFvBlockSize = 0x1000;
inline constexpr uint32_t kFvbErasePolarity = 0x00000800;
// Read/write/lock capabilities and status, sticky write, memory mapped, erase
// polarity 1, 16-byte alignment.
inline constexpr uint32_t kFvAttributes = 0x0004FEFF;
extern const Guid kFirmwareFileSystem2Guid;  // 8C8CE578-8A3D-4F1C-9935-896185C32DD3
extern const Guid kFirmwareFileSystem3Guid;  // 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A

// A firmware volume holding one file, block size 4 KiB.
//   FormatError  ParseFfsFile refuses ffs
Bytes BuildFv(const Bytes& ffs);
struct FirmwareVolume {
  uint64_t length;
  uint32_t attributes;
  uint16_t headerLength;
  std::vector<FfsFile> files;
  std::vector<uint32_t> fileOffsets;
};
// Parses the volume BuildFv makes, strictly: FFS2, erase polarity 1, one
// block map, every file parsed by ParseFfs. Throws FormatError.
//   FormatError  ReadVolumeHeader's or ListFiles's; not FFS2, FvLength other
//                than the size, polarity 0, Revision not 2, an extended
//                header, or a bad block map; ParseFfs's for a file
FirmwareVolume ParseFv(const Bytes& fv);

// The generic header check of any firmware volume at the start of r:
// signature, FvLength within the buffer, HeaderLength, checksum.
struct VolumeHeader {
  uint64_t fvLength;
  uint16_t headerLength;
  uint32_t attributes;
  Guid fileSystemGuid;
  bool ErasedToOnes() const { return (attributes & kFvbErasePolarity) != 0; }
};
//   FormatError  too small, no "_FVH", FvLength past the buffer, a bad
//                HeaderLength, or a header checksum that is wrong
VolumeHeader ReadVolumeHeader(const Reader& r);
// A file found by ListFiles, offsets from the volume's start.
struct FoundFile {
  size_t offset = 0;
  size_t size = 0;
  size_t headerSize = 0;
  uint8_t type = 0;
};
// The files of the volume at the start of r, in order: header checksums
// checked, and the free space after the last file erased. Throws FormatError.
//   FormatError  ReadVolumeHeader's; a file past the volume's end, a file
//                header checksum that is wrong, or free space not erased
std::vector<FoundFile> ListFiles(const Reader& r);

}  // namespace imgtool
