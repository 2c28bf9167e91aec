// The host's one library of image formats: PE32 (PE/COFF specification), TE,
// FFS files and sections, firmware volumes (PI specification), COFF object
// files, GUIDs and the PI checksums. The image tools, the emulator's image
// loader and the OVMF patcher all read and write images through it. Every
// reader checks bounds and reports what is wrong and where through
// FormatError; nothing trusts input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace imgtool {

using Bytes = std::vector<uint8_t>;

// A malformed or unacceptable input. The message names the field and offset.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" and upper-case hex digits, the form every message uses.
std::string Hex(uint64_t value);

// Bounds-checked little-endian reads from a borrowed byte buffer. `what`
// names the buffer in messages ("TE image", "PEI volume"); every failure
// throws FormatError as "<what>: <message> (at offset <offset>)".
class Reader {
 public:
  Reader(std::span<const uint8_t> data, std::string what) : data_(data), what_(std::move(what)) {}
  // The value at offset; `field` names it when the buffer ends first.
  //   FormatError  the value runs past the end of the buffer
  uint8_t U8(uint64_t offset, const char* field) const;
  uint16_t U16(uint64_t offset, const char* field) const;
  uint32_t U24(uint64_t offset, const char* field) const;
  uint32_t U32(uint64_t offset, const char* field) const;
  uint64_t U64(uint64_t offset, const char* field) const;
  // Throws unless [offset, offset + length) lies inside the buffer.
  //   FormatError  the range runs past the end of the buffer
  void Need(uint64_t offset, uint64_t length, const std::string& field) const;
  // Always throws FormatError, as "<what>: <message> (at offset <offset>)".
  [[noreturn]] void Fail(uint64_t offset, const std::string& message) const;
  size_t Size() const { return data_.size(); }
  const std::string& What() const { return what_; }

 private:
  std::span<const uint8_t> data_;
  std::string what_;
};

// Little-endian stores; each throws std::out_of_range when the value does
// not fit the buffer.
//   std::out_of_range  [offset, offset + width) is not inside `data`; nothing
//                      stored
void Put16(std::span<uint8_t> data, size_t offset, uint16_t value);
void Put24(std::span<uint8_t> data, size_t offset, uint32_t value);
void Put32(std::span<uint8_t> data, size_t offset, uint32_t value);
void Put64(std::span<uint8_t> data, size_t offset, uint64_t value);

// Rounds value up to a multiple of to.
// Precondition: to is not 0.
size_t Align(size_t value, size_t to);

// The 8-bit sum of bytes and the 16-bit sum of little-endian words, as the
// FFS and firmware volume checksums use them.
uint8_t Sum8(std::span<const uint8_t> data);
uint16_t Sum16(std::span<const uint8_t> data);

// EFI_GUID; stored with Data1..Data3 little-endian.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", throws FormatError otherwise.
  //   FormatError  a character that is not a hex digit or '-' where one is
  //                due, or characters after the last group
  static Guid Parse(const std::string& text);
  // The GUID stored at offset of r; `field` names it in messages.
  static Guid Read(const Reader& r, uint64_t offset, const char* field);
  std::string ToString() const;
  // Stores the GUID's 16 bytes at offset; throws std::out_of_range.
  void Store(std::span<uint8_t> data, size_t offset) const;
  bool operator==(const Guid&) const = default;
};

// ---- PE32 ----------------------------------------------------------------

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

// ---- TE ------------------------------------------------------------------

inline constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
inline constexpr uint32_t kTeHeaderSize = 40;     // EFI_TE_IMAGE_HEADER

// EFI_TE_IMAGE_HEADER and the section table after it.
struct TeHeader {
  uint16_t machine;
  uint8_t numberOfSections;
  uint8_t subsystem;
  uint16_t strippedSize;
  uint32_t addressOfEntryPoint;
  uint32_t baseOfCode;
  uint64_t imageBase;
  DataDirectory baseReloc;
  DataDirectory debug;
  std::vector<SectionHeader> sections;
};

// The TE bytes of a PE32 image: its headers up to the section table replaced
// by a TE header, debug entries' file offsets moved with the strip.
//   FormatError  more than 255 sections, a subsystem above 255, headers that
//                cannot be stripped into a TE header, or a malformed debug
//                directory
Bytes ConvertToTe(const PeImage& pe);

// What ParseTe demands beyond a well-formed image.
enum class TeLayout {
  Any,
  // Every section's bytes at its RVA, so that the image can run where it
  // lies in flash.
  ExecuteInPlace,
};
// Parses the TE header and section table of te, `what` naming it in
// messages; every section's raw data must lie in te. Throws FormatError.
//   FormatError  shorter than a TE header, not "VZ", a StrippedSize below
//                the TE header, or a section table past the end of te
//   FormatError  a section whose raw data lies in the stripped headers or
//                past te, or (with ExecuteInPlace) is not at its RVA
TeHeader ParseTe(std::span<const uint8_t> te, const std::string& what = "TE image",
                 TeLayout layout = TeLayout::Any);
// Moves the TE image in te so that its header runs at teAddress: the new
// ImageBase, and every HIGHLOW and DIR64 relocation adjusted by the move.
// Returns the number of relocations applied; throws FormatError.
//   FormatError  ParseTe's; a relocation table or entry in the stripped
//                headers, past te, or of another type than HIGHLOW or DIR64
// On a throw after ParseTe, the entries before the bad one stay applied and
// ImageBase is unchanged.
size_t RebaseTe(std::span<uint8_t> te, uint64_t teAddress);
// The relocations of a TE image, by the rules of ReadRelocationTable; the
// image spans from ImageBase to the end of its last section. Throws
// FormatError.
//   FormatError  ParseTe's, or ReadRelocationTable's
std::vector<Relocation> ReadTeRelocations(std::span<const uint8_t> te,
                                          const std::string& what = "TE image");
// What a TE image must be to run in place, for every tool that takes one
// (the volume builder's PEIM check, the emulator's loader): laid out to
// execute in place, with relocations that lie in the image. Returns the
// header; throws FormatError.
//   FormatError  ParseTe's (with ExecuteInPlace), or ReadTeRelocations's
TeHeader CheckRunnableTe(std::span<const uint8_t> te, const std::string& what = "TE image");
// Problems where the TE disagrees with the PE it was made from. Throws
// nothing: a TE that ParseTe refuses is the one problem.
std::vector<std::string> CompareTeWithPe(const Bytes& te, const PeImage& pe);
// Where the TE header must sit in memory for the image to run at its base.
inline uint64_t TeHeaderAddress(const TeHeader& h) {
  return h.imageBase + h.strippedSize - kTeHeaderSize;
}

// ---- FFS and firmware volume ----------------------------------------------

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
extern const Guid kBoardIoPeiFileGuid;       // 2F6DA2C6-6ED9-43B2-B615-902A280CEA8A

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

// ---- the four files of one module -----------------------------------------

struct NamedFile {
  std::string name;  // as messages show it
  Bytes bytes;
};
struct ImageSet {
  NamedFile pe, te, ffs, fv;
};
// Where the volume puts its first TE section, against where the TE's image
// base says it runs, for a volume at fvBase; a problem when they differ, or
// when the volume does not fit below 4 GiB.
//   FormatError  ParseFv's or ParseTe's, or a volume with no TE section
std::vector<std::string> CheckPlacement(const Bytes& fv, uint64_t fvBase);
// Every problem of the set, each as "<file name>: <problem>" of the file it
// is about: the PE's execute-in-place rules, the TE against the PE and its
// relocations, the FFS as CheckPeimFile has it holding the TE, and the
// volume holding the FFS where the TE runs at fvBase.
// Throws nothing: a FormatError of one file's check is that file's problem.
std::vector<std::string> CheckImageSet(const ImageSet& set, uint64_t fvBase);

// ---- COFF objects (the module build check) --------------------------------

struct ObjectReport {
  std::vector<std::string> problems;   // constructors, writable data
  std::vector<std::string> defined;    // external symbols defined
  std::vector<std::string> undefined;  // external symbols referenced, not defined
};
//   FormatError  not an IA-32 COFF object, a name outside the string table,
//                or a table running past the object
ObjectReport CheckObject(const Bytes& object, const std::string& name);
// All problems across the objects, including unresolved externals. Throws
// nothing: an object CheckObject refuses is one problem.
std::vector<std::string> CheckObjects(const std::vector<std::pair<std::string, Bytes>>& objects);

// Largest input file read: far above any image or object of the module.
inline constexpr uint64_t kMaxInputBytes = 64u << 20;
// The whole file, or the whole of `data` written over it. An input must be a
// regular file of at most kMaxInputBytes (a FIFO or a device is refused
// without waiting on it); every write is checked, to the close.
//   FormatError  "<path>: cannot open for reading: <reason>", "is a FIFO, not
//                a regular file", "is larger than ...", "cannot read" (ReadFile)
//   FormatError  "<path>: cannot open for writing: <reason>" or "write
//                failed: <reason>" (WriteFile)
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace imgtool
