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

size_t Align(size_t Value, size_t To) { return (Value + To - 1) / To * To; }

uint32_t Get24(const Reader& R, uint64_t Offset, const char* Field) {
  return R.U8(Offset, Field) | R.U8(Offset + 1, Field) << 8 | R.U8(Offset + 2, Field) << 16;
}

void Put24(Bytes& Data, size_t Offset, uint32_t Value) {
  Data.at(Offset + 2);
  Data[Offset] = static_cast<uint8_t>(Value);
  Data[Offset + 1] = static_cast<uint8_t>(Value >> 8);
  Data[Offset + 2] = static_cast<uint8_t>(Value >> 16);
}

void AppendSection(Bytes& Out, uint8_t Type, const Bytes& Body) {
  Out.resize(Align(Out.size(), 4), 0);
  if (Body.size() + kSectionHeaderSize > kMax24)
    throw FormatError("section of type " + Hex(Type) + " is too large for a 24-bit size");
  const size_t At = Out.size();
  Out.resize(At + kSectionHeaderSize);
  Put24(Out, At, static_cast<uint32_t>(Body.size() + kSectionHeaderSize));
  Out[At + 3] = Type;
  Out.insert(Out.end(), Body.begin(), Body.end());
}

}  // namespace

uint8_t Sum8(const uint8_t* Data, size_t Length) {
  uint8_t Sum = 0;
  for (size_t i = 0; i < Length; ++i) Sum = static_cast<uint8_t>(Sum + Data[i]);
  return Sum;
}

uint16_t Sum16(const uint8_t* Data, size_t Length) {
  uint16_t Sum = 0;
  for (size_t i = 0; i + 1 < Length; i += 2)
    Sum = static_cast<uint16_t>(Sum + (Data[i] | Data[i + 1] << 8));
  return Sum;
}

Bytes BuildFfs(const Guid& Name, const Bytes& Te, const std::u16string& UiName) {
  ParseTe(Te);  // refuse to wrap something that is not a TE image
  Bytes Ui;
  for (char16_t C : UiName) {
    Ui.push_back(static_cast<uint8_t>(C));
    Ui.push_back(static_cast<uint8_t>(C >> 8));
  }
  Ui.push_back(0);
  Ui.push_back(0);
  Bytes Body;
  AppendSection(Body, kSectionTe, Te);
  AppendSection(Body, kSectionUserInterface, Ui);
  if (Body.size() + kFfsHeaderSize > kMax24)
    throw FormatError("FFS file is too large for a 24-bit size");
  Bytes File(kFfsHeaderSize, 0);
  Name.Store(File, 0);
  File[18] = kFvFileTypePeim;
  File[19] = kFfsAttribChecksum;
  Put24(File, 20, static_cast<uint32_t>(Body.size() + kFfsHeaderSize));
  // The header checksum treats State and the file checksum as zero.
  File[16] = static_cast<uint8_t>(-Sum8(File.data(), kFfsHeaderSize));
  File[17] = static_cast<uint8_t>(-Sum8(Body.data(), Body.size()));
  File[23] = static_cast<uint8_t>(~kFileStateBits);  // erase polarity 1
  File.insert(File.end(), Body.begin(), Body.end());
  return File;
}

FfsFile ParseFfs(const Bytes& Data, size_t Offset) {
  Reader R(Data, "FFS file at " + Hex(Offset));
  R.Need(Offset, kFfsHeaderSize, "FFS file header");
  FfsFile F{};
  F.Name.Data1 = R.U32(Offset, "file name");
  F.Name.Data2 = R.U16(Offset + 4, "file name");
  F.Name.Data3 = R.U16(Offset + 6, "file name");
  for (int i = 0; i < 8; ++i) F.Name.Data4[i] = Data[Offset + 8 + i];
  F.Type = Data[Offset + 18];
  F.Attributes = Data[Offset + 19];
  if (F.Attributes & kFfsAttribLargeFile)
    R.Fail(Offset + 19, "large-file headers are not supported");
  F.Size = Get24(R, Offset + 20, "file Size");
  if (F.Size < kFfsHeaderSize)
    R.Fail(Offset + 20, "file Size " + Hex(F.Size) + " is below the header size");
  R.Need(Offset, F.Size, "FFS file");
  const uint8_t State = static_cast<uint8_t>(~Data[Offset + 23]);
  if ((State & 0x3F) != kFileStateBits)
    R.Fail(Offset + 23, "file State " + Hex(Data[Offset + 23]) + " is not header+data valid");
  Bytes Header(Data.begin() + Offset, Data.begin() + Offset + kFfsHeaderSize);
  Header[17] = 0;
  Header[23] = 0;
  if (Sum8(Header.data(), Header.size()) != 0)
    R.Fail(Offset + 16, "header checksum does not sum to zero");
  const uint8_t FileSum = Data[Offset + 17];
  if (F.Attributes & kFfsAttribChecksum) {
    if (static_cast<uint8_t>(Sum8(&Data[Offset + kFfsHeaderSize], F.Size - kFfsHeaderSize) +
                             FileSum) != 0)
      R.Fail(Offset + 17, "data checksum does not sum to zero");
  } else if (FileSum != 0xAA) {
    R.Fail(Offset + 17,
           "file checksum is " + Hex(FileSum) + " without FFS_ATTRIB_CHECKSUM, not 0xAA");
  }
  for (size_t At = kFfsHeaderSize; At < F.Size;) {
    At = Align(At, 4);
    if (At >= F.Size) break;
    if (F.Size - At < kSectionHeaderSize) R.Fail(Offset + At, "truncated section header");
    const uint32_t Size = Get24(R, Offset + At, "section size");
    if (Size < kSectionHeaderSize || Size > F.Size - At)
      R.Fail(Offset + At, "section size " + Hex(Size) + " does not fit the file");
    F.Sections.push_back({Data[Offset + At + 3], static_cast<uint32_t>(At + kSectionHeaderSize),
                          Size - kSectionHeaderSize});
    At += Size;
  }
  return F;
}

Bytes BuildFv(const Bytes& Ffs) {
  const FfsFile F = ParseFfs(Ffs, 0);
  if (F.Size != Ffs.size())
    throw FormatError("FFS input has " + Hex(Ffs.size() - F.Size) + " trailing bytes");
  const size_t Length = Align(kFvHeaderSize + Align(Ffs.size(), 8), kFvBlockSize);
  Bytes Fv(Length, 0xFF);
  std::fill(Fv.begin(), Fv.begin() + kFvHeaderSize, 0);
  kFirmwareFileSystem2Guid.Store(Fv, 16);
  Put64(Fv, 32, Length);
  Put32(Fv, 40, kFvSignature);
  Put32(Fv, 44, kFvAttributes);
  Put16(Fv, 48, kFvHeaderSize);
  Put16(Fv, 52, 0);  // no extended header
  Fv[55] = 2;        // Revision
  Put32(Fv, 56, static_cast<uint32_t>(Length / kFvBlockSize));
  Put32(Fv, 60, kFvBlockSize);  // then the {0, 0} terminator at 64
  Put16(Fv, 50, static_cast<uint16_t>(-Sum16(Fv.data(), kFvHeaderSize)));
  std::copy(Ffs.begin(), Ffs.end(), Fv.begin() + kFvHeaderSize);
  return Fv;
}

FirmwareVolume ParseFv(const Bytes& Fv) {
  Reader R(Fv, "firmware volume");
  FirmwareVolume V{};
  if (R.U32(40, "FV Signature") != kFvSignature) R.Fail(40, "no \"_FVH\" signature");
  Guid Fs{
      R.U32(16, "FileSystemGuid"), R.U16(20, "FileSystemGuid"), R.U16(22, "FileSystemGuid"), {}};
  R.Need(24, 8, "FileSystemGuid");
  std::copy(Fv.begin() + 24, Fv.begin() + 32, Fs.Data4);
  if (!(Fs == kFirmwareFileSystem2Guid))
    R.Fail(16, "file system " + Fs.ToString() + " is not FFS2");
  V.Length = R.U64(32, "FvLength");
  if (V.Length != Fv.size())
    R.Fail(32, "FvLength " + Hex(V.Length) + " is not the volume's size " + Hex(Fv.size()));
  V.Attributes = R.U32(44, "Attributes");
  if (!(V.Attributes & kFvbErasePolarity)) R.Fail(44, "only erase polarity 1 is supported");
  V.HeaderLength = R.U16(48, "HeaderLength");
  R.Need(0, V.HeaderLength, "FV header");
  if (V.HeaderLength < 0x40 || V.HeaderLength % 2)
    R.Fail(48, "HeaderLength " + Hex(V.HeaderLength) + " is invalid");
  if (Sum16(Fv.data(), V.HeaderLength) != 0) R.Fail(50, "header checksum does not sum to zero");
  if (R.U8(55, "Revision") != 2) R.Fail(55, "Revision is not 2");
  uint64_t Blocks = 0;
  size_t Map = 56;
  for (;; Map += 8) {
    if (Map + 8 > V.HeaderLength)
      R.Fail(Map, "block map has no {0, 0} terminator inside the header");
    const uint32_t Count = R.U32(Map, "NumBlocks"), Len = R.U32(Map + 4, "Length");
    if (Count == 0 && Len == 0) break;
    if (Count == 0 || Len == 0) R.Fail(Map, "block map entry with a zero field");
    Blocks += uint64_t{Count} * Len;
  }
  if (Blocks != V.Length) R.Fail(56, "block map covers " + Hex(Blocks) + " bytes, not FvLength");
  size_t First = V.HeaderLength;
  if (const uint16_t Ext = R.U16(52, "ExtHeaderOffset"))
    First = Ext + R.U32(Ext + 16, "ExtHeaderSize");
  for (size_t Off = Align(First, 8); Off + kFfsHeaderSize <= Fv.size();) {
    if (std::all_of(Fv.begin() + Off, Fv.begin() + Off + kFfsHeaderSize,
                    [](uint8_t B) { return B == 0xFF; })) {
      auto Dirty = std::find_if(Fv.begin() + Off, Fv.end(), [](uint8_t B) { return B != 0xFF; });
      if (Dirty != Fv.end()) R.Fail(Dirty - Fv.begin(), "free space is not erased");
      break;
    }
    V.Files.push_back(ParseFfs(Fv, Off));
    V.FileOffsets.push_back(static_cast<uint32_t>(Off));
    Off = Align(Off + V.Files.back().Size, 8);
  }
  return V;
}

}  // namespace imgtool
