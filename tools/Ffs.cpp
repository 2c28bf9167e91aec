// FFS files and sections, and firmware volumes, as the PI specification lays
// them out. The volumes we build have erase polarity 1: free space and unset
// state bits read as 0xFF / 1; the generic walk takes either polarity.
#include <algorithm>

#include "Ffs.h"
#include "Fv.h"
#include "Te.h"

namespace imgtool {

// Wraps a TE image into an FFS file and that file into a firmware volume, and reads both back.
// BuildFfs lays out the sections and seals the checksums; BuildFv parses the file before placing
// it in an erased volume. Reading has two levels: ListFiles walks a volume by its headers alone
// and copes with large files and either erase polarity, while ParseFv adds stricter limits and
// passes each file found to ParseFfs, which checks state, checksums and sections. Input that
// breaks a rule is refused with FormatError.
const Guid kFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
const Guid kBoardIoPeiFileGuid = {
    0x2F6DA2C6, 0x6ED9, 0x43B2, {0xB6, 0x15, 0x90, 0x2A, 0x28, 0x0C, 0xEA, 0x8A}};

const Guid kFirmwareFileSystem3Guid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

namespace {

// The largest value a 24-bit size can hold. In a section header it also means that the real size
// is in the extended field.
constexpr uint32_t kMax24 = 0xFFFFFF;
constexpr size_t kHeaderChecksum = 16, kFileChecksum = 17, kFileType = 18, kFileAttributes = 19,
                 kFileSize = 20, kFileState = 23, kExtendedFileSize = 24;

void AppendSection(Bytes& out, uint8_t type, const Bytes& body) {
  // Padding goes in front of a section and not behind it, so the last section ends the body
  // exactly. The pad bytes belong to no section's size.
  out.resize(Align(out.size(), 4), 0);
  if (body.size() + kSectionHeaderSize > kMax24)
    throw FormatError("section of type " + Hex(type) + " is too large for a 24-bit size");
  const size_t at = out.size();
  out.resize(at + kSectionHeaderSize);
  // The stored size covers the header as well as the body.
  Put24(out, at, static_cast<uint32_t>(body.size() + kSectionHeaderSize));
  out[at + 3] = type;
  out.insert(out.end(), body.begin(), body.end());
}

// What a State other than "data valid" says, from its highest bit set
// (state bits as they read with erase polarity 0).
std::string StateText(uint8_t state) {
  // A file gains state bits as it ages and keeps the earlier ones, so the tests run from the
  // highest bit down and the first match is the latest state.
  if (state & kFileStateReservedBits)
    return "it sets reserved bit " + std::to_string(state & 0x80 ? 7 : 6);
  if (state & kFileHeaderInvalid) return "the header is invalid";
  if (state & kFileDeleted) return "the file is deleted";
  if (state & kFileMarkedForUpdate) return "the file is marked for update";
  // ParseFfs asks only about states other than the full valid set, so if this bit is the highest,
  // a header bit below it is missing.
  if (state & kFileDataValid) return "data valid without a valid header";
  if (state & kFileHeaderValid) return "the data is under construction";
  if (state & kFileHeaderConstruction) return "the header is under construction";
  return "no state bit is set";
}

}  // namespace

uint32_t FfsHeaderSize(const Reader& r, uint64_t at) {
  return (r.U8(at + kFileAttributes, "file Attributes") & kFfsAttribLargeFile) ? kFfsLargeHeaderSize
                                                                               : kFfsHeaderSize;
}

// The attribute bit decides which size field counts. The result is not checked here, so callers
// must compare it with the space they have.
uint64_t FfsFileSize(const Reader& r, uint64_t at) {
  return FfsHeaderSize(r, at) == kFfsLargeHeaderSize
             ? r.U64(at + kExtendedFileSize, "file ExtendedSize")
             : r.U24(at + kFileSize, "file Size");
}

bool FfsHeaderChecksumOk(std::span<const uint8_t> header) {
  uint8_t sum = Sum8(header);
  // The header checksum is defined with the file checksum and State taken as zero, because State
  // changes after the header is sealed. Their values are therefore taken out of the sum again.
  sum = static_cast<uint8_t>(sum - header[kFileChecksum] - header[kFileState]);
  return sum == 0;
}

// Size, attributes and contents must be final before this call, since both checksums depend on
// them. The attributes also decide where the header ends.
void SealFfsFile(std::span<uint8_t> file) {
  const Reader r(file, "FFS file");
  const uint32_t headerSize = FfsHeaderSize(r, 0);
  r.Need(0, headerSize, "FFS file header");
  const uint8_t state = file[kFileState];
  // The header sum has to see zeros in these three bytes. State is put back at the end, and the
  // file checksum is filled in only after the header sum is taken.
  file[kHeaderChecksum] = file[kFileChecksum] = file[kFileState] = 0;
  // Negating makes the total wrap to zero: if the other bytes sum to 0xF0, 0x10 is stored.
  file[kHeaderChecksum] = static_cast<uint8_t>(-Sum8(file.first(headerSize)));
  file[kFileChecksum] = (file[kFileAttributes] & kFfsAttribChecksum)
                            ? static_cast<uint8_t>(-Sum8(file.subspan(headerSize)))
                            : kFfsFixedChecksum;
  file[kFileState] = state;
}

std::vector<FfsSection> ListSections(const Reader& r, uint64_t from, uint64_t end) {
  std::vector<FfsSection> out;
  // Sections are aligned relative to `from`, not to the start of the data. With `from` at 24, a
  // 13-byte section ends at 37, and the next starts at 24 + Align(13, 4) = 40.
  for (uint64_t at = from; at < end; at = from + Align(at - from, 4)) {
    if (end - at < kSectionHeaderSize) r.Fail(at, "truncated section header");
    uint32_t headerSize = kSectionHeaderSize;
    uint64_t size = r.U24(at, "section Size");
    if (size == kMax24) {
      headerSize = kSectionExtendedHeaderSize;
      size = r.U32(at + 4, "section ExtendedSize");
    }
    // The lower limit also keeps the walk moving: a size of 0 would leave `at` in place for ever.
    if (size < headerSize || size > end - at) {
      r.Fail(at, "section size " + Hex(size) + " does not fit the " + Hex(end - at) +
                     " bytes it lies in");
    }
    // The recorded offset and length describe the body, past the header.
    out.push_back({r.U8(at + 3, "section Type"), static_cast<uint32_t>(at + headerSize),
                   static_cast<uint32_t>(size - headerSize), headerSize});
    at += size;
  }
  return out;
}

Bytes BuildFfs(const Guid& name, const Bytes& te, const std::u16string& uiName) {
  ParseTe(te);  // refuse to wrap something that is not a TE image
  Bytes ui;
  // The name is stored as little-endian UTF-16 with a two-byte terminator, so 'A' becomes 41 00.
  for (char16_t c : uiName) {
    ui.push_back(static_cast<uint8_t>(c));
    ui.push_back(static_cast<uint8_t>(c >> 8));
  }
  ui.push_back(0);
  ui.push_back(0);
  Bytes body;
  AppendSection(body, kSectionTe, te);
  AppendSection(body, kSectionUserInterface, ui);
  if (body.size() + kFfsHeaderSize > kMax24)
    throw FormatError("FFS file is too large for a 24-bit size");
  Bytes file(kFfsHeaderSize, 0);
  name.Store(file, 0);
  file[kFileType] = kFvFileTypePeim;
  file[kFileAttributes] = kFfsAttribChecksum;
  Put24(file, kFileSize, static_cast<uint32_t>(body.size() + kFfsHeaderSize));
  // With erase polarity 1 a state bit is set by clearing it, so the byte holds the complement.
  file[kFileState] = static_cast<uint8_t>(~kFileStateValid);  // erase polarity 1
  file.insert(file.end(), body.begin(), body.end());
  // Sealing comes last because the checksums cover the header and the body just added.
  SealFfsFile(file);
  return file;
}

FfsFile ParseFfs(const Bytes& data, size_t offset) {
  const Reader r(data, "FFS file at " + Hex(offset));
  r.Need(offset, kFfsHeaderSize, "FFS file header");
  FfsFile f{};
  f.name = Guid::Read(r, offset, "file Name");
  f.type = data[offset + kFileType];
  f.attributes = data[offset + kFileAttributes];
  // Refused before the size is read, as a large file keeps its real size in another field.
  if (f.attributes & kFfsAttribLargeFile)
    r.Fail(offset + kFileAttributes, "large-file headers are not supported");
  f.size = r.U24(offset + kFileSize, "file Size");
  if (f.size < kFfsHeaderSize)
    r.Fail(offset + kFileSize, "file Size " + Hex(f.size) + " is below the header size");
  // From here on the whole file is known to lie inside the data, so the span and the direct
  // indexing below stay in range.
  r.Need(offset, f.size, "FFS file");
  const std::span<const uint8_t> file(data.data() + offset, f.size);
  // Every state bit counts, bits 7:6 included (reserved: never set), and
  // only "data valid" with the header bits under it is a file to use.
  const uint8_t state = static_cast<uint8_t>(~file[kFileState]);
  if (state != kFileStateValid) {
    r.Fail(offset + kFileState, "file State " + Hex(file[kFileState]) + " is not \"data valid\" (" +
                                    Hex(static_cast<uint8_t>(~kFileStateValid)) +
                                    " with erase polarity 1): " + StateText(state));
  }
  if (!FfsHeaderChecksumOk(file.first(kFfsHeaderSize)))
    r.Fail(offset + kHeaderChecksum, "header checksum does not sum to zero");
  const uint8_t fileSum = file[kFileChecksum];
  if (f.attributes & kFfsAttribChecksum) {
    // The stored checksum is the negated sum of the body, so adding the two has to wrap to zero.
    if (static_cast<uint8_t>(Sum8(file.subspan(kFfsHeaderSize)) + fileSum) != 0)
      r.Fail(offset + kFileChecksum, "data checksum does not sum to zero");
  } else if (fileSum != kFfsFixedChecksum) {
    r.Fail(offset + kFileChecksum,
           "file checksum is " + Hex(fileSum) + " without FFS_ATTRIB_CHECKSUM, not 0xAA");
  }
  for (FfsSection s : ListSections(r, offset + kFfsHeaderSize, offset + f.size)) {
    // Offsets become relative to the file. For a file at 0x48, a section body at 0x64 is recorded
    // as 0x1C.
    s.offset -= static_cast<uint32_t>(offset);
    f.sections.push_back(s);
  }
  return f;
}

FfsFile ParseFfsFile(const Bytes& ffs) {
  const FfsFile f = ParseFfs(ffs, 0);
  // ParseFfs has already refused a Size beyond the buffer, so only trailing bytes can cause a
  // difference and the subtraction cannot wrap.
  if (f.size != ffs.size()) {
    throw FormatError("FFS file: " + Hex(ffs.size() - f.size) +
                      " bytes follow the file's Size of " + Hex(f.size));
  }
  return f;
}

// Returns where the TE image starts within the file, past its section header. Only the first
// section is considered, so a TE image further back does not count.
uint32_t CheckPeimFile(const Bytes& ffs) {
  const FfsFile f = ParseFfsFile(ffs);
  if (f.sections.empty() || f.sections[0].type != kSectionTe)
    throw FormatError("FFS file: the first section is not a TE image");
  const FfsSection& s = f.sections[0];
  const std::span<const uint8_t> te(ffs.data() + s.offset, s.length);
  const std::string what = "TE section of the FFS file at " + Hex(s.offset);
  CheckRunnableTe(te, what);
  return s.offset;
}

Bytes BuildFv(const Bytes& ffs) {
  ParseFfsFile(ffs);
  // The file is rounded up to 8 bytes and the total to whole blocks, so the block map can describe
  // the volume with a single entry.
  const size_t length = Align(kFvHeaderSize + Align(ffs.size(), 8), kFvBlockSize);
  // Everything starts out erased and only the header is zeroed; what the file does not cover stays
  // 0xFF, as ListFiles requires of free space.
  Bytes fv(length, 0xFF);
  std::fill(fv.begin(), fv.begin() + kFvHeaderSize, 0);
  kFirmwareFileSystem2Guid.Store(fv, 16);
  Put64(fv, 32, length);
  Put32(fv, 40, kFvSignature);
  Put32(fv, 44, kFvAttributes);
  Put16(fv, 48, kFvHeaderSize);
  Put16(fv, 52, 0);  // no extended header
  fv[55] = 2;        // Revision
  Put32(fv, 56, static_cast<uint32_t>(length / kFvBlockSize));
  Put32(fv, 60, kFvBlockSize);  // then the {0, 0} terminator at 64
  // Has to follow every other header store, while the checksum field itself is still zero.
  Put16(fv, 50, static_cast<uint16_t>(-Sum16(std::span(fv).first(kFvHeaderSize))));
  // ListFiles looks for the first file at the header length rounded up to kFvFileAlignment, so
  // kFvHeaderSize has to remain a multiple of that.
  std::copy(ffs.begin(), ffs.end(), fv.begin() + kFvHeaderSize);
  return fv;
}

VolumeHeader ReadVolumeHeader(const Reader& r) {
  if (r.Size() < kFvHeaderSize)
    r.Fail(0, "too small for a firmware volume header (" + Hex(r.Size()) + " bytes)");
  if (r.U32(kFvSignatureOffset, "FV Signature") != kFvSignature)
    r.Fail(kFvSignatureOffset, "no firmware volume signature \"_FVH\"");
  VolumeHeader h{};
  h.fileSystemGuid = Guid::Read(r, 16, "FileSystemGuid");
  h.fvLength = r.U64(32, "FvLength");
  h.attributes = r.U32(44, "Attributes");
  h.headerLength = r.U16(48, "HeaderLength");
  // FvLength may be smaller than the data, so a volume can be read from the front of a larger
  // buffer. With the header inside the volume, the copy below stays in range.
  if (h.fvLength > r.Size() || h.fvLength < h.headerLength) {
    r.Fail(32, "FvLength " + Hex(h.fvLength) + " does not fit the " + Hex(r.Size()) +
                   " bytes available");
  }
  // An odd length is refused because Sum16 would skip the last byte.
  if (h.headerLength < kFvHeaderSize || h.headerLength % 2)
    r.Fail(48, "HeaderLength " + Hex(h.headerLength) + " is invalid");
  std::vector<uint8_t> header(h.headerLength);
  for (size_t i = 0; i < header.size(); ++i) header[i] = r.U8(i, "FV header");
  // The sum includes the stored checksum, so an intact header gives zero.
  if (const uint16_t sum = Sum16(header); sum != 0)
    r.Fail(50, "header checksum does not sum to zero (16-bit sum " + Hex(sum) + ")");
  return h;
}

std::vector<FoundFile> ListFiles(const Reader& r) {
  const VolumeHeader v = ReadVolumeHeader(r);
  const uint8_t erased = v.ErasedToOnes() ? 0xFF : 0x00;
  // Returns the offset of the first byte that is not erased, or `to` if there is none; it is not a
  // yes or no answer.
  auto isErased = [&](uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i)
      if (r.U8(i, "volume byte") != erased) return i;
    return to;
  };
  std::vector<FoundFile> out;
  for (size_t off = Align(v.headerLength, kFvFileAlignment); off + kFfsHeaderSize <= v.fvLength;) {
    // A header made up entirely of erased bytes marks the start of free space. Nothing may follow
    // it, so the rest of the volume must be erased too.
    if (isErased(off, off + kFfsHeaderSize) == off + kFfsHeaderSize) {
      if (const uint64_t dirty = isErased(off, v.fvLength); dirty != v.fvLength)
        r.Fail(dirty, "free space from " + Hex(off) + " is not erased");
      break;
    }
    FoundFile f{off, static_cast<size_t>(FfsFileSize(r, off)), FfsHeaderSize(r, off),
                r.U8(off + kFileType, "file Type")};
    // A size of at least the header keeps the walk moving forward, and the upper limit keeps the
    // header copy inside the volume.
    if (f.size < f.headerSize || f.size > v.fvLength - off)
      r.Fail(off, "file of size " + Hex(f.size) + " runs past the volume end " + Hex(v.fvLength));
    std::vector<uint8_t> header(f.headerSize);
    for (size_t i = 0; i < header.size(); ++i) header[i] = r.U8(off + i, "file header");
    if (!FfsHeaderChecksumOk(header))
      r.Fail(off + kHeaderChecksum, "file header checksum is wrong");
    out.push_back(f);
    // Files are aligned relative to the volume's start: with 8-byte alignment, a file at 0x48 of
    // size 0x35 ends at 0x7D and the next begins at 0x80.
    off = Align(off + f.size, kFvFileAlignment);
  }
  return out;
}

FirmwareVolume ParseFv(const Bytes& fv) {
  const Reader r(fv, "firmware volume");
  const VolumeHeader h = ReadVolumeHeader(r);
  if (!(h.fileSystemGuid == kFirmwareFileSystem2Guid))
    r.Fail(16, "file system " + h.fileSystemGuid.ToString() + " is not FFS2");
  // ReadVolumeHeader tolerates bytes after the volume; here the buffer has to be exactly one
  // volume.
  if (h.fvLength != fv.size())
    r.Fail(32, "FvLength " + Hex(h.fvLength) + " is not the volume's size " + Hex(fv.size()));
  if (!h.ErasedToOnes()) r.Fail(44, "only erase polarity 1 is supported");
  if (r.U8(55, "Revision") != 2) r.Fail(55, "Revision is not 2");
  if (r.U16(52, "ExtHeaderOffset") != 0) r.Fail(52, "extended headers are not supported");
  FirmwareVolume v{h.fvLength, h.attributes, h.headerLength, {}, {}};
  uint64_t blocks = 0;
  // Each entry is a block count and a block length, and the products must add up to the volume: 16
  // blocks of 0x1000 cover 0x10000 bytes. The walk must meet the {0, 0} entry before the header
  // ends.
  for (size_t map = 56;; map += 8) {
    if (map + 8 > v.headerLength)
      r.Fail(map, "block map has no {0, 0} terminator inside the header");
    const uint32_t count = r.U32(map, "NumBlocks"), len = r.U32(map + 4, "Length");
    if (count == 0 && len == 0) break;
    if (count == 0 || len == 0) r.Fail(map, "block map entry with a zero field");
    blocks += uint64_t{count} * len;
  }
  if (blocks != v.length) r.Fail(56, "block map covers " + Hex(blocks) + " bytes, not FvLength");
  for (const FoundFile& f : ListFiles(r)) {
    // ListFiles has checked only the headers, so each file is parsed in full here. The two vectors
    // grow together, so an index means the same file in both.
    v.files.push_back(ParseFfs(fv, f.offset));
    v.fileOffsets.push_back(static_cast<uint32_t>(f.offset));
  }
  return v;
}

}  // namespace imgtool
