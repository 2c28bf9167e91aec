// Editing a stock OVMF (IA-32) flash image as a binary host: putting one FFS
// file into its compressed PEI volume, and option variables into its variable
// store. Layouts follow the PI/UEFI specification (firmware volumes, FFS files,
// sections, TE images, variable store) and what the stock files show.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovmf {

using Bytes = std::vector<uint8_t>;

// Every malformed or unexpected input ends in this, with a message that names
// what is wrong and where (file offset, volume offset or section).
struct PatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Guid {
  uint8_t b[16]{};                             // on-disk (mixed-endian) byte order
  static Guid Parse(const std::string& text);  // "EC87D643-EBA4-..."; throws PatchError
  std::string ToString() const;
  bool operator==(const Guid&) const = default;
};

// --- LZMA "alone" layout: properties byte, 32-bit dictionary size, 64-bit
// uncompressed size (the real size, never "unknown"), then the raw stream.
Bytes LzmaDecodeAlone(const uint8_t* data, size_t size);
Bytes LzmaEncodeAlone(const Bytes& plain, uint8_t properties, uint32_t dictSize);

// --- TE images.
struct TeInfo {
  uint16_t strippedSize = 0;
  uint64_t imageBase = 0;
  uint32_t entryPoint = 0;
  uint32_t relocRva = 0, relocSize = 0;
};
TeInfo ReadTeHeader(const uint8_t* te, size_t size);
// Rebases the TE image at te[0..size) so that it runs with its TE header at
// physical address teAddress: new ImageBase = teAddress + StrippedSize - 40,
// every HIGHLOW/DIR64 relocation adjusted by the difference. Returns the
// number of relocations applied.
size_t RebaseTe(uint8_t* te, size_t size, uint32_t teAddress);

// --- FFS helpers.
uint8_t Sum8(const uint8_t* p, size_t n);
// Recomputes IntegrityCheck.Header and .File of the file header at f (whole
// file of fileSize bytes), with the state byte as given.
void SealFfsFile(uint8_t* f, size_t fileSize);

struct InsertReport {
  uint32_t peiVolumeBase = 0;  // run-time address of the PEI volume
  uint32_t fileOffset = 0;     // offset of the new file in the PEI volume
  uint32_t teAddress = 0;      // run-time address of the TE header
  uint64_t oldImageBase = 0, newImageBase = 0;
  size_t relocations = 0;
  size_t oldCompressed = 0, newCompressed = 0;
  uint32_t freeBefore = 0, freeAfter = 0;
};

// Takes the stock code file and one FFS file (a PEIM holding a TE section)
// and returns the new code file. peiBase 0 means: derive the PEI volume's
// run-time address from the images already in it.
Bytes InsertPeim(const Bytes& codeFile, const Bytes& ffs, uint32_t peiBase, InsertReport* report);

// --- Variable store (the VARS file).
struct Variable {
  std::u16string name;
  Guid guid;
  uint32_t attributes = 0x7;  // non-volatile, boot service, runtime
  Bytes data;
};
// Appends the variables to the store (marking an older copy of the same name
// and GUID deleted) and returns the new VARS file.
Bytes AddVariables(const Bytes& varsFile, const std::vector<Variable>& vars);
// Finds a live variable in a VARS file; returns false when absent.
bool FindVariable(const Bytes& varsFile, const std::u16string& name, const Guid& guid, Bytes* data);

// --- Walking, for the tool's own checks and for tests.
struct FoundFile {
  size_t offset = 0;  // in the volume
  size_t size = 0;
  size_t headerSize = 0;
  uint8_t type = 0;
};
// Files of the volume at vol[0..size): throws on a malformed volume.
std::vector<FoundFile> ListFiles(const uint8_t* vol, size_t size);
// Decompresses the code file's compressed volume file and returns the PEI
// volume's bytes (a copy).
Bytes ExtractPeiVolume(const Bytes& codeFile);

}  // namespace ovmf
