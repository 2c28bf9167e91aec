// FFS files and sections, and firmware volumes, as the PI specification lays
// them out. The volume has erase polarity 1: free space and unset state bits
// read as 0xFF / 1.
#include <algorithm>

#include "ImageFormats.h"

namespace imgtool {

const Guid kFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
const Guid kBoardIoPeiFileGuid = {
    0x2F6DA2C6, 0x6ED9, 0x43B2, {0xB6, 0x15, 0x90, 0x2A, 0x28, 0x0C, 0xEA, 0x8A}};

namespace {

constexpr uint8_t kFileStateBits = kFileHeaderConstruction | kFileHeaderValid | kFileDataValid;
constexpr uint8_t kFfsAttribLargeFile = 0x01;
constexpr uint32_t kMax24 = 0xFFFFFF;

size_t Align(size_t value, size_t to) { return (value + to - 1) / to * to; }

uint32_t Get24(const Reader& r, uint64_t offset, const char* field) {
  return r.U8(offset, field) | r.U8(offset + 1, field) << 8 | r.U8(offset + 2, field) << 16;
}

void Put24(Bytes& data, size_t offset, uint32_t value) {
  data.at(offset + 2);
  data[offset] = static_cast<uint8_t>(value);
  data[offset + 1] = static_cast<uint8_t>(value >> 8);
  data[offset + 2] = static_cast<uint8_t>(value >> 16);
}

void AppendSection(Bytes& out, uint8_t type, const Bytes& body) {
  out.resize(Align(out.size(), 4), 0);
  if (body.size() + kSectionHeaderSize > kMax24)
    throw FormatError("section of type " + Hex(type) + " is too large for a 24-bit size");
  const size_t at = out.size();
  out.resize(at + kSectionHeaderSize);
  Put24(out, at, static_cast<uint32_t>(body.size() + kSectionHeaderSize));
  out[at + 3] = type;
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

uint8_t Sum8(const uint8_t* data, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

uint16_t Sum16(const uint8_t* data, size_t length) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2)
    sum = static_cast<uint16_t>(sum + (data[i] | data[i + 1] << 8));
  return sum;
}

Bytes BuildFfs(const Guid& name, const Bytes& te, const std::u16string& uiName) {
  ParseTe(te);  // refuse to wrap something that is not a TE image
  Bytes ui;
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
  file[18] = kFvFileTypePeim;
  file[19] = kFfsAttribChecksum;
  Put24(file, 20, static_cast<uint32_t>(body.size() + kFfsHeaderSize));
  // The header checksum treats State and the file checksum as zero.
  file[16] = static_cast<uint8_t>(-Sum8(file.data(), kFfsHeaderSize));
  file[17] = static_cast<uint8_t>(-Sum8(body.data(), body.size()));
  file[23] = static_cast<uint8_t>(~kFileStateBits);  // erase polarity 1
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

FfsFile ParseFfs(const Bytes& data, size_t offset) {
  Reader r(data, "FFS file at " + Hex(offset));
  r.Need(offset, kFfsHeaderSize, "FFS file header");
  FfsFile f{};
  f.Name.Data1 = r.U32(offset, "file name");
  f.Name.Data2 = r.U16(offset + 4, "file name");
  f.Name.Data3 = r.U16(offset + 6, "file name");
  for (int i = 0; i < 8; ++i) f.Name.Data4[i] = data[offset + 8 + i];
  f.Type = data[offset + 18];
  f.Attributes = data[offset + 19];
  if (f.Attributes & kFfsAttribLargeFile)
    r.Fail(offset + 19, "large-file headers are not supported");
  f.Size = Get24(r, offset + 20, "file Size");
  if (f.Size < kFfsHeaderSize)
    r.Fail(offset + 20, "file Size " + Hex(f.Size) + " is below the header size");
  r.Need(offset, f.Size, "FFS file");
  const uint8_t state = static_cast<uint8_t>(~data[offset + 23]);
  if ((state & 0x3F) != kFileStateBits)
    r.Fail(offset + 23, "file State " + Hex(data[offset + 23]) + " is not header+data valid");
  Bytes header(data.begin() + offset, data.begin() + offset + kFfsHeaderSize);
  header[17] = 0;
  header[23] = 0;
  if (Sum8(header.data(), header.size()) != 0)
    r.Fail(offset + 16, "header checksum does not sum to zero");
  const uint8_t fileSum = data[offset + 17];
  if (f.Attributes & kFfsAttribChecksum) {
    if (static_cast<uint8_t>(Sum8(&data[offset + kFfsHeaderSize], f.Size - kFfsHeaderSize) +
                             fileSum) != 0)
      r.Fail(offset + 17, "data checksum does not sum to zero");
  } else if (fileSum != 0xAA) {
    r.Fail(offset + 17,
           "file checksum is " + Hex(fileSum) + " without FFS_ATTRIB_CHECKSUM, not 0xAA");
  }
  for (size_t at = kFfsHeaderSize; at < f.Size;) {
    at = Align(at, 4);
    if (at >= f.Size) break;
    if (f.Size - at < kSectionHeaderSize) r.Fail(offset + at, "truncated section header");
    const uint32_t size = Get24(r, offset + at, "section size");
    if (size < kSectionHeaderSize || size > f.Size - at)
      r.Fail(offset + at, "section size " + Hex(size) + " does not fit the file");
    f.sections.push_back({data[offset + at + 3], static_cast<uint32_t>(at + kSectionHeaderSize),
                          size - kSectionHeaderSize});
    at += size;
  }
  return f;
}

Bytes BuildFv(const Bytes& ffs) {
  const FfsFile f = ParseFfs(ffs, 0);
  if (f.Size != ffs.size())
    throw FormatError("FFS input has " + Hex(ffs.size() - f.Size) + " trailing bytes");
  const size_t length = Align(kFvHeaderSize + Align(ffs.size(), 8), kFvBlockSize);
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
  Put16(fv, 50, static_cast<uint16_t>(-Sum16(fv.data(), kFvHeaderSize)));
  std::copy(ffs.begin(), ffs.end(), fv.begin() + kFvHeaderSize);
  return fv;
}

FirmwareVolume ParseFv(const Bytes& fv) {
  Reader r(fv, "firmware volume");
  FirmwareVolume v{};
  if (r.U32(40, "FV Signature") != kFvSignature) r.Fail(40, "no \"_FVH\" signature");
  Guid fs{
      r.U32(16, "FileSystemGuid"), r.U16(20, "FileSystemGuid"), r.U16(22, "FileSystemGuid"), {}};
  r.Need(24, 8, "FileSystemGuid");
  std::copy(fv.begin() + 24, fv.begin() + 32, fs.Data4);
  if (!(fs == kFirmwareFileSystem2Guid))
    r.Fail(16, "file system " + fs.ToString() + " is not FFS2");
  v.length = r.U64(32, "FvLength");
  if (v.length != fv.size())
    r.Fail(32, "FvLength " + Hex(v.length) + " is not the volume's size " + Hex(fv.size()));
  v.Attributes = r.U32(44, "Attributes");
  if (!(v.Attributes & kFvbErasePolarity)) r.Fail(44, "only erase polarity 1 is supported");
  v.HeaderLength = r.U16(48, "HeaderLength");
  r.Need(0, v.HeaderLength, "FV header");
  if (v.HeaderLength < 0x40 || v.HeaderLength % 2)
    r.Fail(48, "HeaderLength " + Hex(v.HeaderLength) + " is invalid");
  if (Sum16(fv.data(), v.HeaderLength) != 0) r.Fail(50, "header checksum does not sum to zero");
  if (r.U8(55, "Revision") != 2) r.Fail(55, "Revision is not 2");
  uint64_t blocks = 0;
  size_t map = 56;
  for (;; map += 8) {
    if (map + 8 > v.HeaderLength)
      r.Fail(map, "block map has no {0, 0} terminator inside the header");
    const uint32_t count = r.U32(map, "NumBlocks"), len = r.U32(map + 4, "Length");
    if (count == 0 && len == 0) break;
    if (count == 0 || len == 0) r.Fail(map, "block map entry with a zero field");
    blocks += uint64_t{count} * len;
  }
  if (blocks != v.length) r.Fail(56, "block map covers " + Hex(blocks) + " bytes, not FvLength");
  size_t first = v.HeaderLength;
  if (const uint16_t ext = r.U16(52, "ExtHeaderOffset"))
    first = ext + r.U32(ext + 16, "ExtHeaderSize");
  for (size_t off = Align(first, 8); off + kFfsHeaderSize <= fv.size();) {
    if (std::all_of(fv.begin() + off, fv.begin() + off + kFfsHeaderSize,
                    [](uint8_t b) { return b == 0xFF; })) {
      auto dirty = std::find_if(fv.begin() + off, fv.end(), [](uint8_t b) { return b != 0xFF; });
      if (dirty != fv.end()) r.Fail(dirty - fv.begin(), "free space is not erased");
      break;
    }
    v.files.push_back(ParseFfs(fv, off));
    v.fileOffsets.push_back(static_cast<uint32_t>(off));
    off = Align(off + v.files.back().Size, 8);
  }
  return v;
}

}  // namespace imgtool
