// PE32 reading and checking, and the PE32 to TE conversion. Layouts follow
// the PE/COFF specification; the TE header follows the PI specification.
#include <algorithm>
#include <set>

#include "ImageFormats.h"

namespace imgtool {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kDebugEntryBytes = 28;

uint32_t FileBackedSize(const SectionHeader& S) { return std::min(S.VirtualSize, S.SizeOfRawData); }

}  // namespace

const SectionHeader* PeImage::SectionFor(uint32_t Rva, uint32_t Length) const {
  for (const SectionHeader& S : Sections) {
    if (Rva >= S.VirtualAddress && static_cast<uint64_t>(Rva) + Length <=
                                       static_cast<uint64_t>(S.VirtualAddress) + FileBackedSize(S))
      return &S;
  }
  return nullptr;
}

PeImage ParsePe(Bytes File) {
  PeImage Pe{};
  Pe.File = std::move(File);
  Reader R(Pe.File, "PE image");
  if (R.U16(0, "DOS header signature") != kDosMagic) R.Fail(0, "no \"MZ\" DOS header signature");
  const uint32_t NtOffset = R.U32(0x3C, "DOS header e_lfanew");
  if (R.U32(NtOffset, "PE signature") != kPeSignature)
    R.Fail(NtOffset, "no \"PE\\0\\0\" signature where e_lfanew points");
  const uint32_t Coff = NtOffset + 4;
  Pe.Machine = R.U16(Coff + 0, "COFF Machine");
  Pe.NumberOfSections = R.U16(Coff + 2, "COFF NumberOfSections");
  const uint16_t OptSize = R.U16(Coff + 16, "COFF SizeOfOptionalHeader");
  const uint32_t Opt = Coff + 20;
  if (R.U16(Opt, "optional header Magic") != kPe32Magic)
    R.Fail(Opt, "optional header Magic is " + Hex(R.U16(Opt, "Magic")) + ", not PE32 (0x10B)");
  if (OptSize < 96) R.Fail(Coff + 16, "SizeOfOptionalHeader " + Hex(OptSize) + " is below 0x60");
  R.Need(Opt, OptSize, "optional header");
  Pe.AddressOfEntryPoint = R.U32(Opt + 16, "AddressOfEntryPoint");
  Pe.BaseOfCode = R.U32(Opt + 20, "BaseOfCode");
  Pe.ImageBase = R.U32(Opt + 28, "ImageBase");
  Pe.SectionAlignment = R.U32(Opt + 32, "SectionAlignment");
  Pe.FileAlignment = R.U32(Opt + 36, "FileAlignment");
  Pe.SizeOfImage = R.U32(Opt + 56, "SizeOfImage");
  Pe.SizeOfHeaders = R.U32(Opt + 60, "SizeOfHeaders");
  Pe.SizeOfUninitializedData = R.U32(Opt + 12, "SizeOfUninitializedData");
  Pe.Subsystem = R.U16(Opt + 68, "Subsystem");
  const uint32_t DirCount = R.U32(Opt + 92, "NumberOfRvaAndSizes");
  if (DirCount > 16 || 96 + 8 * DirCount > OptSize)
    R.Fail(Opt + 92, "NumberOfRvaAndSizes " + Hex(DirCount) +
                         " does not fit the optional header of " + Hex(OptSize) + " bytes");
  for (uint32_t i = 0; i < DirCount; ++i)
    Pe.Directories.push_back({R.U32(Opt + 96 + 8 * i, "data directory RVA"),
                              R.U32(Opt + 100 + 8 * i, "data directory size")});
  Pe.SectionTableOffset = Opt + OptSize;
  R.Need(Pe.SectionTableOffset, uint64_t{kSectionHeaderBytes} * Pe.NumberOfSections,
         "section table");
  for (uint32_t i = 0; i < Pe.NumberOfSections; ++i) {
    const uint32_t At = Pe.SectionTableOffset + i * kSectionHeaderBytes;
    SectionHeader S{};
    for (uint32_t c = 0; c < 8 && Pe.File[At + c] != 0; ++c)
      S.Name += static_cast<char>(Pe.File[At + c]);
    S.VirtualSize = R.U32(At + 8, "section VirtualSize");
    S.VirtualAddress = R.U32(At + 12, "section VirtualAddress");
    S.SizeOfRawData = R.U32(At + 16, "section SizeOfRawData");
    S.PointerToRawData = R.U32(At + 20, "section PointerToRawData");
    S.Characteristics = R.U32(At + 36, "section Characteristics");
    if (S.SizeOfRawData != 0)
      R.Need(S.PointerToRawData, S.SizeOfRawData, "raw data of section " + S.Name);
    if (static_cast<uint64_t>(S.VirtualAddress) + std::max(S.VirtualSize, S.SizeOfRawData) >
        Pe.SizeOfImage)
      R.Fail(At, "section " + S.Name + " ends beyond SizeOfImage " + Hex(Pe.SizeOfImage));
    Pe.Sections.push_back(S);
  }
  if (Pe.SizeOfHeaders < Pe.SectionTableOffset + kSectionHeaderBytes * Pe.NumberOfSections)
    R.Fail(Opt + 60,
           "SizeOfHeaders " + Hex(Pe.SizeOfHeaders) + " does not cover the section table");
  return Pe;
}

std::vector<Relocation> ReadRelocations(const PeImage& Pe) {
  const DataDirectory Dir = Pe.Directory(kDirBaseReloc);
  std::vector<Relocation> Out;
  if (Dir.Size == 0) return Out;
  const SectionHeader* Home = Pe.SectionFor(Dir.VirtualAddress, Dir.Size);
  Reader R(Pe.File, "base relocations");
  if (!Home)
    R.Fail(Dir.VirtualAddress, "relocation directory at RVA " + Hex(Dir.VirtualAddress) +
                                   " is not inside the file-backed part of any section");
  const uint32_t Base = Home->PointerToRawData + (Dir.VirtualAddress - Home->VirtualAddress);
  std::set<uint32_t> Seen;
  for (uint32_t Off = 0; Off < Dir.Size;) {
    if (Dir.Size - Off < 8) R.Fail(Base + Off, "truncated relocation block header");
    const uint32_t Page = R.U32(Base + Off, "block PageRVA");
    const uint32_t BlockSize = R.U32(Base + Off + 4, "block SizeOfBlock");
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Dir.Size - Off)
      R.Fail(Base + Off + 4, "relocation block size " + Hex(BlockSize) + " is invalid");
    for (uint32_t E = 8; E < BlockSize; E += 2) {
      const uint16_t Entry = R.U16(Base + Off + E, "relocation entry");
      const uint16_t Type = Entry >> 12;
      const uint32_t Rva = Page + (Entry & 0xFFF);
      if (Type == kRelBasedAbsolute) continue;
      if (Type != kRelBasedHighLow)
        R.Fail(Base + Off + E, "relocation type " + std::to_string(Type) + " at RVA " + Hex(Rva) +
                                   " is not HIGHLOW (3)");
      const SectionHeader* S = Pe.SectionFor(Rva, 4);
      if (!S)
        R.Fail(Base + Off + E,
               "relocation at RVA " + Hex(Rva) + " does not patch file-backed bytes of a section");
      if (!Seen.insert(Rva).second)
        R.Fail(Base + Off + E, "relocation at RVA " + Hex(Rva) + " appears twice");
      const uint32_t Value =
          R.U32(S->PointerToRawData + (Rva - S->VirtualAddress), "relocated value");
      if (Value < Pe.ImageBase ||
          static_cast<uint64_t>(Value) >= uint64_t{Pe.ImageBase} + Pe.SizeOfImage)
        R.Fail(Base + Off + E, "relocation at RVA " + Hex(Rva) + " holds " + Hex(Value) +
                                   ", outside the image " + Hex(Pe.ImageBase) + ".." +
                                   Hex(uint64_t{Pe.ImageBase} + Pe.SizeOfImage - 1));
      Out.push_back({Rva, Value});
    }
    Off += BlockSize;
  }
  return Out;
}

uint32_t WritableBytes(const PeImage& Pe) {
  uint32_t Total = 0;
  for (const SectionHeader& S : Pe.Sections)
    if (S.Characteristics & (kScnMemWrite | kScnCntUninitializedData))
      Total += std::max(S.VirtualSize, S.SizeOfRawData);
  return Total;
}

std::vector<std::string> CheckXipImage(const PeImage& Pe) {
  std::vector<std::string> P;
  if (Pe.Machine != kMachineI386) P.push_back("machine is " + Hex(Pe.Machine) + ", not i386");
  if (Pe.Subsystem < 10 || Pe.Subsystem > 12)
    P.push_back("subsystem " + std::to_string(Pe.Subsystem) + " is not an EFI subsystem");
  for (const SectionHeader& S : Pe.Sections) {
    if (S.Characteristics & kScnMemWrite)
      P.push_back("section " + S.Name + " is writable (" + std::to_string(S.VirtualSize) +
                  " bytes)");
    if (S.Characteristics & kScnCntUninitializedData)
      P.push_back("section " + S.Name + " holds uninitialised data");
    if (S.VirtualSize > S.SizeOfRawData)
      P.push_back("section " + S.Name + " needs " +
                  std::to_string(S.VirtualSize - S.SizeOfRawData) +
                  " zero-filled bytes that the flash copy does not hold");
    if (S.VirtualAddress != S.PointerToRawData)
      P.push_back("section " + S.Name + " has RVA " + Hex(S.VirtualAddress) + " but file offset " +
                  Hex(S.PointerToRawData) + ": it cannot execute in place");
  }
  if (Pe.SizeOfUninitializedData != 0)
    P.push_back("SizeOfUninitializedData is " + std::to_string(Pe.SizeOfUninitializedData));
  for (unsigned D : {kDirImport, kDirIat, kDirDelayImport})
    if (Pe.Directory(D).Size != 0 || Pe.Directory(D).VirtualAddress != 0)
      P.push_back("data directory " + std::to_string(D) + " (imports) is not empty");
  const SectionHeader* Entry = Pe.SectionFor(Pe.AddressOfEntryPoint, 1);
  if (Pe.AddressOfEntryPoint == 0 || !Entry || !(Entry->Characteristics & kScnMemExecute))
    P.push_back("entry point RVA " + Hex(Pe.AddressOfEntryPoint) +
                " is not in an executable section");
  const SectionHeader* Code = Pe.SectionFor(Pe.BaseOfCode, 1);
  if (!Code || Code->VirtualAddress != Pe.BaseOfCode || !(Code->Characteristics & kScnCntCode))
    P.push_back("BaseOfCode " + Hex(Pe.BaseOfCode) + " is not the start of a code section");
  if (uint64_t{Pe.ImageBase} + Pe.SizeOfImage > 0x100000000ull)
    P.push_back("image " + Hex(Pe.ImageBase) + " + " + Hex(Pe.SizeOfImage) + " wraps past 4 GiB");
  try {
    if (ReadRelocations(Pe).empty()) P.push_back("the image has no base relocations");
  } catch (const FormatError& E) {
    P.push_back(E.what());
  }
  return P;
}

Bytes ConvertToTe(const PeImage& Pe) {
  if (Pe.NumberOfSections > 0xFF)
    throw FormatError("PE image: " + std::to_string(Pe.NumberOfSections) +
                      " sections do not fit the TE header's 8-bit count");
  if (Pe.Subsystem > 0xFF)
    throw FormatError("PE image: subsystem " + Hex(Pe.Subsystem) + " does not fit TE");
  if (Pe.SectionTableOffset > 0xFFFF || Pe.SectionTableOffset < kTeHeaderSize)
    throw FormatError("PE image: headers of " + Hex(Pe.SectionTableOffset) +
                      " bytes cannot be stripped into a TE header");
  const uint32_t Shift = Pe.SectionTableOffset - kTeHeaderSize;
  Bytes Te(kTeHeaderSize, 0);
  Put16(Te, 0, kTeSignature);
  Put16(Te, 2, Pe.Machine);
  Te[4] = static_cast<uint8_t>(Pe.NumberOfSections);
  Te[5] = static_cast<uint8_t>(Pe.Subsystem);
  Put16(Te, 6, static_cast<uint16_t>(Pe.SectionTableOffset));
  Put32(Te, 8, Pe.AddressOfEntryPoint);
  Put32(Te, 12, Pe.BaseOfCode);
  Put64(Te, 16, Pe.ImageBase);
  const DataDirectory Reloc = Pe.Directory(kDirBaseReloc), Debug = Pe.Directory(kDirDebug);
  Put32(Te, 24, Reloc.VirtualAddress);
  Put32(Te, 28, Reloc.Size);
  Put32(Te, 32, Debug.VirtualAddress);
  Put32(Te, 36, Debug.Size);
  Te.insert(Te.end(), Pe.File.begin() + Pe.SectionTableOffset, Pe.File.end());
  // Debug directory entries carry a file offset, which moves with the strip.
  if (Debug.Size != 0) {
    const SectionHeader* S = Pe.SectionFor(Debug.VirtualAddress, Debug.Size);
    if (!S || Debug.Size % kDebugEntryBytes != 0)
      throw FormatError("PE image: debug directory at RVA " + Hex(Debug.VirtualAddress) +
                        " is malformed");
    Reader R(Te, "TE image");
    for (uint32_t E = 0; E < Debug.Size; E += kDebugEntryBytes) {
      const uint32_t At =
          S->PointerToRawData + (Debug.VirtualAddress - S->VirtualAddress) + E - Shift;
      const uint32_t FileOffset = R.U32(At + 24, "debug entry PointerToRawData");
      if (FileOffset >= Pe.SectionTableOffset) Put32(Te, At + 24, FileOffset - Shift);
    }
  }
  return Te;
}

TeHeader ParseTe(const Bytes& Te) {
  Reader R(Te, "TE image");
  if (R.U16(0, "TE Signature") != kTeSignature) R.Fail(0, "no \"VZ\" TE signature");
  TeHeader H{};
  H.Machine = R.U16(2, "TE Machine");
  H.NumberOfSections = R.U8(4, "TE NumberOfSections");
  H.Subsystem = R.U8(5, "TE Subsystem");
  H.StrippedSize = R.U16(6, "TE StrippedSize");
  H.AddressOfEntryPoint = R.U32(8, "TE AddressOfEntryPoint");
  H.BaseOfCode = R.U32(12, "TE BaseOfCode");
  H.ImageBase = R.U64(16, "TE ImageBase");
  H.BaseReloc = {R.U32(24, "TE relocation RVA"), R.U32(28, "TE relocation size")};
  H.Debug = {R.U32(32, "TE debug RVA"), R.U32(36, "TE debug size")};
  if (H.StrippedSize < kTeHeaderSize)
    R.Fail(6, "StrippedSize " + Hex(H.StrippedSize) + " is below 40");
  R.Need(kTeHeaderSize, uint64_t{40} * H.NumberOfSections, "TE section table");
  for (uint32_t i = 0; i < H.NumberOfSections; ++i) {
    const uint32_t At = kTeHeaderSize + 40 * i;
    const uint32_t Raw = R.U32(At + 16, "section SizeOfRawData");
    const uint32_t Ptr = R.U32(At + 20, "section PointerToRawData");
    if (Raw == 0) continue;
    if (Ptr < H.StrippedSize) R.Fail(At + 20, "section raw data lies inside the stripped headers");
    R.Need(uint64_t{Ptr} - H.StrippedSize + kTeHeaderSize, Raw, "TE section raw data");
  }
  return H;
}

std::vector<std::string> CompareTeWithPe(const Bytes& Te, const PeImage& Pe) {
  std::vector<std::string> P;
  TeHeader H;
  try {
    H = ParseTe(Te);
  } catch (const FormatError& E) {
    return {E.what()};
  }
  auto Expect = [&](const char* Field, uint64_t TeValue, uint64_t PeValue) {
    if (TeValue != PeValue)
      P.push_back(std::string("TE ") + Field + " is " + Hex(TeValue) + ", the PE has " +
                  Hex(PeValue));
  };
  Expect("Machine", H.Machine, Pe.Machine);
  Expect("NumberOfSections", H.NumberOfSections, Pe.NumberOfSections);
  Expect("Subsystem", H.Subsystem, Pe.Subsystem);
  Expect("StrippedSize", H.StrippedSize, Pe.SectionTableOffset);
  Expect("AddressOfEntryPoint", H.AddressOfEntryPoint, Pe.AddressOfEntryPoint);
  Expect("BaseOfCode", H.BaseOfCode, Pe.BaseOfCode);
  Expect("ImageBase", H.ImageBase, Pe.ImageBase);
  Expect("relocation directory RVA", H.BaseReloc.VirtualAddress,
         Pe.Directory(kDirBaseReloc).VirtualAddress);
  Expect("relocation directory size", H.BaseReloc.Size, Pe.Directory(kDirBaseReloc).Size);
  Expect("debug directory RVA", H.Debug.VirtualAddress, Pe.Directory(kDirDebug).VirtualAddress);
  Expect("debug directory size", H.Debug.Size, Pe.Directory(kDirDebug).Size);
  // Section headers are kept byte for byte, and each section's bytes sit at
  // PointerToRawData - StrippedSize + 40 in the TE.
  const uint32_t TableBytes = 40u * Pe.NumberOfSections;
  if (Te.size() < kTeHeaderSize + TableBytes ||
      !std::equal(Te.begin() + kTeHeaderSize, Te.begin() + kTeHeaderSize + TableBytes,
                  Pe.File.begin() + Pe.SectionTableOffset))
    P.push_back("TE section headers differ from the PE's");
  for (const SectionHeader& S : Pe.Sections) {
    if (S.SizeOfRawData == 0) continue;
    const uint64_t At = uint64_t{S.PointerToRawData} - H.StrippedSize + kTeHeaderSize;
    if (At + S.SizeOfRawData > Te.size() ||
        !std::equal(Pe.File.begin() + S.PointerToRawData,
                    Pe.File.begin() + S.PointerToRawData + S.SizeOfRawData, Te.begin() + At))
      P.push_back("TE bytes of section " + S.Name + " differ from the PE's");
  }
  return P;
}

}  // namespace imgtool
