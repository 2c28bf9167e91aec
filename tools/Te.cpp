// TE images: the conversion from PE32, parsing, rebasing, and the comparison
// with the PE they came from. The TE header follows the PI specification.
#include <algorithm>

#include "Te.h"

namespace imgtool {

namespace {

// Size of one debug directory entry. ConvertToTe steps through the directory by it and refuses a
// directory that is not a whole number of entries, so 56 bytes is two entries and 60 is an error.
constexpr uint32_t kDebugEntryBytes = 28;

}  // namespace

// Builds a fresh 40-byte header, appends the PE from its section table onward unchanged, then
// patches the file offsets in the debug entries. RVAs stay as they were. The section headers keep
// their PE file offsets too, so every reader of a TE has to translate PointerToRawData through
// StrippedSize.
Bytes ConvertToTe(const PeImage& pe) {
  if (pe.numberOfSections > 0xFF) {
    throw FormatError("PE image: " + std::to_string(pe.numberOfSections) +
                      " sections do not fit the TE header's 8-bit count");
  }
  if (pe.subsystem > 0xFF)
    throw FormatError("PE image: subsystem " + Hex(pe.subsystem) + " does not fit TE");
  // The upper bound is the 16-bit StrippedSize field. The lower bound keeps the subtraction for
  // shift from wrapping below zero.
  if (pe.sectionTableOffset > 0xFFFF || pe.sectionTableOffset < kTeHeaderSize) {
    throw FormatError("PE image: headers of " + Hex(pe.sectionTableOffset) +
                      " bytes cannot be stripped into a TE header");
  }
  // How far every byte from the section table onward moves towards the start of the file. With the
  // table at 0x1B8, shift is 0x190, and PE offset 0x400 becomes TE offset 0x270.
  const uint32_t shift = pe.sectionTableOffset - kTeHeaderSize;
  Bytes te(kTeHeaderSize, 0);
  Put16(te, 0, kTeSignature);
  Put16(te, 2, pe.machine);
  te[4] = static_cast<uint8_t>(pe.numberOfSections);
  te[5] = static_cast<uint8_t>(pe.subsystem);
  Put16(te, 6, static_cast<uint16_t>(pe.sectionTableOffset));
  Put32(te, 8, pe.addressOfEntryPoint);
  Put32(te, 12, pe.baseOfCode);
  Put64(te, 16, pe.imageBase);
  // Directory gives zeros for an index the PE does not have, so a missing directory is written as
  // RVA 0 and size 0, which later code takes as absent.
  const DataDirectory reloc = pe.Directory(kDirBaseReloc), debug = pe.Directory(kDirDebug);
  Put32(te, 24, reloc.virtualAddress);
  Put32(te, 28, reloc.size);
  Put32(te, 32, debug.virtualAddress);
  Put32(te, 36, debug.size);
  te.insert(te.end(), pe.file.begin() + pe.sectionTableOffset, pe.file.end());
  // Debug directory entries carry a file offset, which moves with the strip.
  if (debug.size != 0) {
    // The directory must lie wholly in one section's file-backed bytes, because the loop below
    // turns its RVA into a file offset using that section alone.
    const SectionHeader* s = pe.SectionFor(debug.virtualAddress, debug.size);
    if (!s || debug.size % kDebugEntryBytes != 0) {
      throw FormatError("PE image: debug directory at RVA " + Hex(debug.virtualAddress) +
                        " is malformed");
    }
    Reader r(te, "TE image");
    for (uint32_t e = 0; e < debug.size; e += kDebugEntryBytes) {
      // RVA to PE file offset through the section, then less shift to land in the stripped file.
      const uint32_t at =
          s->pointerToRawData + (debug.virtualAddress - s->virtualAddress) + e - shift;
      const uint32_t fileOffset = r.U32(at + 24, "debug entry PointerToRawData");
      // Only offsets at or past the section table moved with the strip. A smaller one, such as 0
      // for an entry without a file position, is kept, as subtracting could wrap.
      if (fileOffset >= pe.sectionTableOffset) Put32(te, at + 24, fileOffset - shift);
    }
  }
  return te;
}

// Checks run in dependency order: the size before any field is read, StrippedSize before it is
// used to translate offsets, and the table's extent before its headers are read. Fail throws, so
// each later step can rely on the earlier ones.
TeHeader ParseTe(std::span<const uint8_t> te, const std::string& what, TeLayout layout) {
  const Reader r(te, what);
  if (te.size() < kTeHeaderSize) {
    r.Fail(0,
           "too short for a TE header: " + Hex(te.size()) + " bytes, need " + Hex(kTeHeaderSize));
  }
  const uint16_t signature = r.U16(0, "TE Signature");
  if (signature != kTeSignature)
    r.Fail(0, "not a TE image: Signature is " + Hex(signature) + ", expected 0x5A56 (\"VZ\")");
  TeHeader h{};
  h.machine = r.U16(2, "TE Machine");
  h.numberOfSections = r.U8(4, "TE NumberOfSections");
  h.subsystem = r.U8(5, "TE Subsystem");
  h.strippedSize = r.U16(6, "TE StrippedSize");
  h.addressOfEntryPoint = r.U32(8, "TE AddressOfEntryPoint");
  h.baseOfCode = r.U32(12, "TE BaseOfCode");
  h.imageBase = r.U64(16, "TE ImageBase");
  h.baseReloc = {r.U32(24, "TE relocation RVA"), r.U32(28, "TE relocation size")};
  h.debug = {r.U32(32, "TE debug RVA"), r.U32(36, "TE debug size")};
  if (h.strippedSize < kTeHeaderSize) {
    r.Fail(6, "StrippedSize " + Hex(h.strippedSize) + " is smaller than the TE header (" +
                  Hex(kTeHeaderSize) +
                  "): the stripped PE headers cannot have been replaced by it");
  }
  if (kTeHeaderSize + uint64_t{h.numberOfSections} * kPeSectionHeaderSize > te.size()) {
    r.Fail(kTeHeaderSize, "the " + std::to_string(h.numberOfSections) +
                              " section headers run past the end of the file (" + Hex(te.size()) +
                              " bytes)");
  }
  for (uint32_t i = 0; i < h.numberOfSections; ++i) {
    const uint64_t at = kTeHeaderSize + uint64_t{i} * kPeSectionHeaderSize;
    const SectionHeader s = ReadSectionHeader(r, at);
    const std::string who = "section " + std::to_string(i) + " '" + s.name + "'";
    // A section without raw data, such as one of uninitialised data, occupies nothing in the file,
    // so its PointerToRawData is not checked in either layout.
    if (s.sizeOfRawData != 0) {
      if (layout == TeLayout::ExecuteInPlace && s.pointerToRawData != s.virtualAddress) {
        r.Fail(at + 12, who + ": VirtualAddress " + Hex(s.virtualAddress) +
                            " differs from PointerToRawData " + Hex(s.pointerToRawData) +
                            ", so the image cannot execute in place");
      }
      // Has to come before the translation below, whose unsigned subtraction would otherwise wrap.
      if (s.pointerToRawData < h.strippedSize) {
        r.Fail(at + 20, who + ": PointerToRawData " + Hex(s.pointerToRawData) +
                            " lies in the stripped headers");
      }
      // PE file offset to offset in te: 0x400 with StrippedSize 0x1B8 gives 0x270. The 64-bit
      // arithmetic keeps the end check from overflowing on large header values.
      const uint64_t off = uint64_t{s.pointerToRawData} - h.strippedSize + kTeHeaderSize;
      if (off + s.sizeOfRawData > te.size()) {
        r.Fail(at + 16, who + ": raw data " + Hex(off) + "+" + Hex(s.sizeOfRawData) +
                            " runs past the end of the file (" + Hex(te.size()) + " bytes)");
      }
    }
    h.sections.push_back(s);
  }
  return h;
}

size_t RebaseTe(std::span<uint8_t> te, uint64_t teAddress) {
  const TeHeader h = ParseTe(te);
  const Reader r(te, "TE image");
  const uint32_t adjust = h.strippedSize - kTeHeaderSize;  // RVA - adjust = offset in te
  const uint64_t newBase = teAddress + adjust;
  // Unsigned and modulo 2^64, so a move to a lower address is a large delta that still adds up
  // correctly.
  const uint64_t delta = newBase - h.imageBase;
  size_t applied = 0;
  if (h.baseReloc.size != 0) {
    if (h.baseReloc.virtualAddress < adjust) {
      r.Fail(24, "base relocation table at RVA " + Hex(h.baseReloc.virtualAddress) +
                     " lies in the stripped headers");
    }
    const uint64_t table = h.baseReloc.virtualAddress - adjust;
    r.Need(table, h.baseReloc.size, "base relocation table");
    WalkRelocationBlocks(r, table, h.baseReloc.size, [&](uint16_t type, uint32_t rva, uint64_t at) {
      // Guards the subtraction below: an RVA under adjust has no byte in te and would wrap to a
      // huge offset.
      if (rva < adjust)
        r.Fail(at, "relocation at RVA " + Hex(rva) + " points into the stripped headers");
      const size_t patch = rva - adjust;
      if (type == kRelBasedHighLow) {
        // The bounds-checked read runs before Put32, so a patch past the end throws without
        // writing. Truncating the sum to 32 bits keeps it right for a downward move as well.
        Put32(te, patch, static_cast<uint32_t>(r.U32(patch, "relocated value") + delta));
      } else if (type == kRelBasedDir64) {
        Put64(te, patch, r.U64(patch, "relocated value") + delta);
      } else {
        r.Fail(at, "relocation type " + std::to_string(type) + " at RVA " + Hex(rva) +
                       " is not supported");
      }
      ++applied;
    });
  }
  // Written last, once every entry has been applied, so a throw in the walk leaves the old base in
  // the header.
  Put64(te, 16, newBase);
  return applied;
}

std::vector<Relocation> ReadTeRelocations(std::span<const uint8_t> te, const std::string& what) {
  const TeHeader h = ParseTe(te, what);
  // The TE header has no SizeOfImage, so the image's extent is taken as the furthest section end,
  // counting the larger of virtual and raw size. RVA 0x1000 with sizes 0x234 and 0x400 ends at
  // 0x1400.
  uint64_t extent = 0;
  for (const SectionHeader& s : h.sections) {
    extent =
        std::max(extent, uint64_t{s.virtualAddress} + std::max(s.virtualSize, s.sizeOfRawData));
  }
  const Reader r(te, what);
  // The file shift is zero or negative: StrippedSize 0x1B8 gives -0x190, which turns a section's
  // PointerToRawData into its offset in te.
  return ReadRelocationTable(
      r, {h.sections, h.imageBase, extent, int64_t{kTeHeaderSize} - h.strippedSize}, h.baseReloc);
}

// Gathers every mismatch instead of stopping at the first, so one run shows them all. Only a TE
// that does not parse ends the comparison early, since there are no fields to compare.
std::vector<std::string> CompareTeWithPe(const Bytes& te, const PeImage& pe) {
  std::vector<std::string> p;
  TeHeader h;
  try {
    h = ParseTe(te);
  } catch (const FormatError& e) {
    return {e.what()};
  }
  auto expect = [&](const char* field, uint64_t teValue, uint64_t peValue) {
    if (teValue != peValue) {
      p.push_back(std::string("TE ") + field + " is " + Hex(teValue) + ", the PE has " +
                  Hex(peValue));
    }
  };
  expect("Machine", h.machine, pe.machine);
  expect("NumberOfSections", h.numberOfSections, pe.numberOfSections);
  expect("Subsystem", h.subsystem, pe.subsystem);
  expect("StrippedSize", h.strippedSize, pe.sectionTableOffset);
  expect("AddressOfEntryPoint", h.addressOfEntryPoint, pe.addressOfEntryPoint);
  expect("BaseOfCode", h.baseOfCode, pe.baseOfCode);
  expect("ImageBase", h.imageBase, pe.imageBase);
  expect("relocation directory RVA", h.baseReloc.virtualAddress,
         pe.Directory(kDirBaseReloc).virtualAddress);
  expect("relocation directory size", h.baseReloc.size, pe.Directory(kDirBaseReloc).size);
  expect("debug directory RVA", h.debug.virtualAddress, pe.Directory(kDirDebug).virtualAddress);
  expect("debug directory size", h.debug.size, pe.Directory(kDirDebug).size);
  // Section headers are kept byte for byte, and each section's bytes sit at
  // PointerToRawData - StrippedSize + 40 in the TE.
  const uint32_t tableBytes = kPeSectionHeaderSize * pe.numberOfSections;
  // The size test comes first because the PE's section count, not the TE's, sets the length
  // compared, and ParseTe has only vouched for the TE's own count.
  if (te.size() < kTeHeaderSize + tableBytes ||
      !std::equal(te.begin() + kTeHeaderSize, te.begin() + kTeHeaderSize + tableBytes,
                  pe.file.begin() + pe.sectionTableOffset))
    p.push_back("TE section headers differ from the PE's");
  for (const SectionHeader& s : pe.sections) {
    if (s.sizeOfRawData == 0) continue;
    const uint64_t at = uint64_t{s.pointerToRawData} - h.strippedSize + kTeHeaderSize;
    if (at + s.sizeOfRawData > te.size() ||
        !std::equal(pe.file.begin() + s.pointerToRawData,
                    pe.file.begin() + s.pointerToRawData + s.sizeOfRawData, te.begin() + at))
      p.push_back("TE bytes of section " + s.name + " differ from the PE's");
  }
  return p;
}

TeHeader CheckRunnableTe(std::span<const uint8_t> te, const std::string& what) {
  const TeHeader h = ParseTe(te, what, TeLayout::ExecuteInPlace);
  // Called only for what it throws; the list of relocations is dropped.
  ReadTeRelocations(te, what);
  return h;
}

}  // namespace imgtool
