// Host-side readers and writers for the image formats: PE32 (PE/COFF
// specification), TE, FFS files and sections, firmware volumes (PI
// specification), and COFF object files. Every reader checks bounds and
// reports what is wrong and where through FormatError; nothing trusts input.
#pragma once

#include <cstdint>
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

std::string Hex(uint64_t value);

// Bounds-checked little-endian access to a byte buffer.
class Reader {
 public:
  Reader(const Bytes& data, std::string what) : data_(data), what_(std::move(what)) {}
  uint8_t U8(uint64_t offset, const char* field) const;
  uint16_t U16(uint64_t offset, const char* field) const;
  uint32_t U32(uint64_t offset, const char* field) const;
  uint64_t U64(uint64_t offset, const char* field) const;
  // Throws unless [offset, offset + length) lies inside the buffer.
  void Need(uint64_t offset, uint64_t length, const std::string& field) const;
  [[noreturn]] void Fail(uint64_t offset, const std::string& message) const;
  const Bytes& Data() const { return data_; }
  size_t Size() const { return data_.size(); }

 private:
  const Bytes& data_;
  std::string what_;
};

void Put16(Bytes& data, size_t offset, uint16_t value);
void Put32(Bytes& data, size_t offset, uint32_t value);
void Put64(Bytes& data, size_t offset, uint64_t value);

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", throws FormatError otherwise.
  static Guid Parse(const std::string& text);
  std::string ToString() const;
  void Store(Bytes& data, size_t offset) const;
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

struct DataDirectory {
  uint32_t VirtualAddress = 0;
  uint32_t Size = 0;
  bool operator==(const DataDirectory&) const = default;
};

struct SectionHeader {
  std::string Name;
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t Characteristics;
};

struct PeImage {
  Bytes file;
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t sectionTableOffset;  // where the section headers start = TE StrippedSize
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t SizeOfUninitializedData;
  uint16_t Subsystem;
  std::vector<DataDirectory> directories;  // NumberOfRvaAndSizes entries
  std::vector<SectionHeader> sections;

  DataDirectory Directory(unsigned index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
  // The section holding [rva, rva + length) in its file-backed bytes, or null.
  const SectionHeader* SectionFor(uint32_t rva, uint32_t length) const;
};

// Parses and validates the headers of a PE32 image (structure only).
PeImage ParsePe(Bytes file);

// One HIGHLOW fix-up: the RVA it patches and the address stored there.
struct Relocation {
  uint32_t rva;
  uint32_t target;
};
// Walks the base relocation directory; every entry must be HIGHLOW or
// padding, patch 4 file-backed bytes of a section, and hold an address inside
// the image.
std::vector<Relocation> ReadRelocations(const PeImage& pe);

// Checks the rules of a flash-resident image; returns a list of problems
// (empty when the image is acceptable).
std::vector<std::string> CheckXipImage(const PeImage& pe);

uint32_t WritableBytes(const PeImage& pe);

// ---- TE ------------------------------------------------------------------

inline constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
inline constexpr uint32_t kTeHeaderSize = 40;

struct TeHeader {
  uint16_t Machine;
  uint8_t NumberOfSections;
  uint8_t Subsystem;
  uint16_t StrippedSize;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  DataDirectory baseReloc;
  DataDirectory debug;
};

Bytes ConvertToTe(const PeImage& pe);
TeHeader ParseTe(const Bytes& te);
// Problems where the TE disagrees with the PE it was made from.
std::vector<std::string> CompareTeWithPe(const Bytes& te, const PeImage& pe);
// Where the TE header must sit in memory for the image to run at its base.
inline uint64_t TeHeaderAddress(const TeHeader& h) {
  return h.ImageBase + h.StrippedSize - kTeHeaderSize;
}

// ---- FFS and firmware volume ----------------------------------------------

inline constexpr uint8_t kFvFileTypePeim = 0x06;
inline constexpr uint8_t kSectionTe = 0x12;
inline constexpr uint8_t kSectionUserInterface = 0x15;
inline constexpr uint8_t kFfsAttribChecksum = 0x40;
inline constexpr uint8_t kFileHeaderConstruction = 0x01;
inline constexpr uint8_t kFileHeaderValid = 0x02;
inline constexpr uint8_t kFileDataValid = 0x04;
inline constexpr uint32_t kFfsHeaderSize = 24;
inline constexpr uint32_t kSectionHeaderSize = 4;
inline constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
inline constexpr uint32_t kFvHeaderSize = 0x48;       // with one block map entry and terminator
inline constexpr uint32_t kFvBlockSize = 0x1000;
inline constexpr uint32_t kFvbErasePolarity = 0x00000800;
// Read/write/lock capabilities and status, sticky write, memory mapped, erase
// polarity 1, 16-byte alignment.
inline constexpr uint32_t kFvAttributes = 0x0004FEFF;
extern const Guid kFirmwareFileSystem2Guid;  // 8C8CE578-8A3D-4F1C-9935-896185C32DD3
extern const Guid kBoardIoPeiFileGuid;       // 2F6DA2C6-6ED9-43B2-B615-902A280CEA8A

uint8_t Sum8(const uint8_t* data, size_t length);
uint16_t Sum16(const uint8_t* data, size_t length);

// A PEIM file: the TE section first, then the user-interface section.
Bytes BuildFfs(const Guid& name, const Bytes& te, const std::u16string& uiName);

struct FfsSection {
  uint8_t Type;
  uint32_t offset;  // of the section data, from the start of the file
  uint32_t length;  // of the section data
};
struct FfsFile {
  Guid Name;
  uint8_t Type;
  uint8_t Attributes;
  uint32_t Size;
  std::vector<FfsSection> sections;
};
// Parses one FFS file (erase polarity 1) at offset of data and checks its
// checksums, state and section chain.
FfsFile ParseFfs(const Bytes& data, size_t offset);

// A firmware volume holding one file, block size 4 KiB.
Bytes BuildFv(const Bytes& ffs);
struct FirmwareVolume {
  uint64_t length;
  uint32_t Attributes;
  uint16_t HeaderLength;
  std::vector<FfsFile> files;
  std::vector<uint32_t> fileOffsets;
};
FirmwareVolume ParseFv(const Bytes& fv);

// ---- COFF objects (the module build check) --------------------------------

struct ObjectReport {
  std::vector<std::string> problems;   // constructors, writable data
  std::vector<std::string> defined;    // external symbols defined
  std::vector<std::string> undefined;  // external symbols referenced, not defined
};
ObjectReport CheckObject(const Bytes& object, const std::string& name);
// All problems across the objects, including unresolved externals.
std::vector<std::string> CheckObjects(const std::vector<std::pair<std::string, Bytes>>& objects);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace imgtool
