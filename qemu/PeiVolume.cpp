// See PeiVolume.h. OVMF's code file is a firmware volume whose one volume
// image file holds an LZMA GUID-defined section; decompressed, that holds the
// volume image sections, one of which is the PEI volume (the one with the PEI
// core). Our file goes into that volume's free space, rebased to run there.
#include "PeiVolume.h"

#include <algorithm>
#include <map>
#include <optional>

#include "Ffs.h"
#include "Fv.h"
#include "Lzma.h"
#include "Te.h"

namespace ovmf {

using namespace imgtool;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw FormatError(what); }

const Guid kLzmaSection = Guid::Parse("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
constexpr size_t kMinCodeFile = 0x1000;
// EFI_GUID_DEFINED_SECTION after the common header: the GUID, DataOffset, Attributes.
constexpr size_t kGuidedFields = 20, kGuidedDataOffset = 16;
// Byte offsets within an FFS file header. The size field takes three bytes, 20 to 22, and the
// extended size exists just in the large header.
constexpr size_t kFileTypeOffset = 18, kFileAttributesOffset = 19, kFileSizeOffset = 20,
                 kFileStateOffset = 23, kFileExtendedSizeOffset = 24;
// Largest value a three-byte size field can hold.
constexpr uint32_t kMax24 = 0xFFFFFF;

// The one GUID-defined LZMA section of the code file, located.
struct Compressed {
  VolumeHeader vol;      // the outer volume, at offset 0
  FoundFile file;        // in the outer volume
  size_t sectionOffset;  // in the code file
  // Section header included, unlike the length that ListSections reports.
  size_t sectionSize;
  size_t dataOffset;  // in the code file: start of the LZMA stream
};

// The readers cover the code file from its start, so the offsets found are code file offsets and
// InsertPeim can use them directly for writing.
Compressed LocateCompressed(const Bytes& code) {
  if (code.size() < kMinCodeFile)
    Fail("code file: only " + Hex(code.size()) + " bytes, not an OVMF code file");
  Compressed c{};
  c.vol = ReadVolumeHeader(Reader(code, "code file, volume at offset 0"));
  if (!(c.vol.fileSystemGuid == kFirmwareFileSystem2Guid ||
        c.vol.fileSystemGuid == kFirmwareFileSystem3Guid))
    Fail("code file, volume at offset 0: not an FFS volume (file system GUID)");
  // Leading pad files are skipped; the first other file either yields the result or throws. The
  // loop runs out just when the volume holds nothing but pad files, or no files.
  for (const FoundFile& f : ListFiles(Reader(std::span(code).first(c.vol.fvLength), "code file"))) {
    if (f.type == kFvFileTypeFfsPad) continue;
    if (f.type != kFvFileTypeFirmwareVolumeImage) {
      Fail("code file: first real file at offset " + Hex(f.offset) + " has type " + Hex(f.type) +
           ", expected a volume image file (0x0B)");
    }
    const Reader r(code, "code file, file at " + Hex(f.offset));
    const auto secs = ListSections(r, f.offset + f.headerSize, f.offset + f.size);
    if (secs.empty() || secs[0].type != kSectionGuidDefined)
      Fail("code file, file at " + Hex(f.offset) + ": first section is not GUID-defined");
    // The section's offset points past its common header, so the GUID is read right there.
    const FfsSection& s = secs[0];
    const Guid g = Guid::Read(r, s.offset, "SectionDefinitionGuid");
    if (!(g == kLzmaSection)) {
      Fail("code file, file at " + Hex(f.offset) + ": GUID-defined section has GUID " +
           g.ToString() + ", expected the LZMA section GUID " + kLzmaSection.ToString());
    }
    const uint16_t dataOff = r.U16(s.offset + kGuidedDataOffset, "DataOffset");
    const size_t whole = s.headerSize + s.length;
    // DataOffset counts from the section's start, header included. With a 4-byte header the
    // minimum is 4 + 20 = 24: a section at 0x90 then has its stream at 0x90 + 0x18 = 0xA8.
    if (dataOff < s.headerSize + kGuidedFields || dataOff > whole)
      Fail("code file: GUID-defined section's DataOffset " + Hex(dataOff) + " is out of range");
    c.file = f;
    c.sectionOffset = s.offset - s.headerSize;
    c.sectionSize = whole;
    c.dataOffset = c.sectionOffset + dataOff;
    return c;
  }
  Fail("code file: no volume image file in the volume at offset 0");
}

struct PeiVolumeAt {
  size_t offset;  // in the decompressed data
  size_t length;
};

// Takes the first volume that contains a PEI core file. The length returned is the volume's own,
// which may be less than that of the section around it.
PeiVolumeAt LocatePeiVolume(const Bytes& plain) {
  for (const FfsSection& s : ListSections(Reader(plain, "decompressed data"), 0, plain.size())) {
    if (s.type != kSectionFirmwareVolumeImage) continue;
    const auto vol = std::span(plain).subspan(s.offset, s.length);
    const std::string where = "decompressed data, volume at " + Hex(s.offset);
    const VolumeHeader v = ReadVolumeHeader(Reader(vol, where));
    for (const FoundFile& f : ListFiles(Reader(vol.first(v.fvLength), where)))
      if (f.type == kFvFileTypePeiCore) return {s.offset, v.fvLength};
  }
  Fail("decompressed data: no volume image section holds a volume with a PEI core");
}

// The run-time address one image of the volume implies for the volume, or
// nothing for an image that is not PE32 or TE.
std::optional<uint64_t> ImpliedBase(const Reader& r, const FfsSection& s) {
  // The subtraction at the end assumes an image linked to run in place: a PE32 image at volume
  // offset 0x120 with ImageBase 0x820120 puts the volume at 0x820000.
  const size_t img = s.offset;
  if (s.type == kSectionPe32 && s.length > 0x40 && r.U16(img, "image") == 0x5A4D) {
    const uint32_t pe = r.U32(img + 0x3C, "e_lfanew");
    // 24 is the PE signature plus the COFF header; the next 0x20 bytes of optional header reach to
    // the end of ImageBase in both formats.
    if (pe + 24 + 0x20 > s.length || r.U32(img + pe, "PE signature") != 0x00004550) return {};
    const size_t opt = img + pe + 24;
    // Magic 0x20B is PE32+, with a 64-bit ImageBase at 24; PE32 has a 32-bit one at 28.
    const uint64_t base =
        r.U16(opt, "Magic") == 0x20B ? r.U64(opt + 24, "ImageBase") : r.U32(opt + 28, "ImageBase");
    return base - img;
  }
  if (s.type == kSectionTe && s.length >= kTeHeaderSize && r.U16(img, "image") == kTeSignature)
    return r.U64(img + 16, "TE ImageBase") + kTeHeaderSize - r.U16(img + 6, "StrippedSize") - img;
  return {};
}

// Run-time base of the PEI volume from the images already in it: for a PE32
// image, ImageBase - offset; for a TE image, ImageBase - (offset + StrippedSize - 40).
uint32_t DerivePeiBase(std::span<const uint8_t> vol) {
  const Reader r(vol, "PEI volume");
  // Maps each implied base to the number of images that imply it. The counts serve the error
  // message; there is no majority rule, so one dissenting image is enough to fail.
  std::map<uint64_t, int> votes;
  for (const FoundFile& f : ListFiles(r)) {
    if (f.type == kFvFileTypeFfsPad) continue;
    // The try is per file, so one that cannot be read as sections does not stop the others from
    // being counted.
    try {
      for (const FfsSection& s : ListSections(r, f.offset + f.headerSize, f.offset + f.size))
        if (const auto base = ImpliedBase(r, s)) ++votes[*base];
    } catch (const FormatError&) {
      continue;  // not a sectioned file
    }
  }
  if (votes.empty())
    Fail("PEI volume: no PE32 or TE image to learn its run-time address from; pass it");
  if (votes.size() > 1) {
    std::string all;
    for (auto& [b, n] : votes) all += " " + Hex(b) + "(x" + std::to_string(n) + ")";
    Fail("PEI volume: its images disagree on the volume's run-time address:" + all + "; pass it");
  }
  uint64_t base = votes.begin()->first;
  // Also catches wrapped subtraction: a PE32 image with ImageBase 0 at offset 0x200 implies
  // 0xFFFFFFFFFFFFFE00.
  if (base > 0xFFFFFFFFull)
    Fail("PEI volume: derived run-time address " + Hex(base) + " is above 4 GB");
  return uint32_t(base);
}

// Bits 3 to 5 of the attributes index the table: 0x10 gives index 2, which is 128 bytes.
size_t DataAlignment(uint8_t attributes) {
  static const size_t kTable[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  if (attributes & kFfsAttribDataAlignment2)
    Fail("FFS file: data alignment above 64 KB (FFS_ATTRIB_DATA_ALIGNMENT_2) is not supported");
  return kTable[(attributes >> 3) & 7];
}

// Turns the whole of p into one pad file. p must hold at least the 24-byte header; exactly 24
// gives an empty body.
void WritePadFile(std::span<uint8_t> p, bool erasedOnes) {
  std::fill(p.begin(), p.begin() + 16, 0xFF);  // pad files carry no name of their own
  p[kFileTypeOffset] = kFvFileTypeFfsPad;
  p[kFileAttributesOffset] = 0;
  Put24(p, kFileSizeOffset, uint32_t(p.size()));
  // In a volume whose erased bits are ones, state bits are stored inverted.
  p[kFileStateOffset] = erasedOnes ? uint8_t(~kFileStateValid) : kFileStateValid;
  std::fill(p.begin() + kFfsHeaderSize, p.end(), erasedOnes ? 0xFF : 0x00);
  // Comes last, once the header fields and body it seals are in place.
  SealFfsFile(p);
}

}  // namespace

Bytes ExtractPeiVolume(const Bytes& code) {
  Compressed c = LocateCompressed(code);
  // The stream runs from dataOffset to the section's end: a 0x1000-byte section at 0x90 with data
  // at 0xA8 leaves 0xFE8 bytes.
  Bytes plain =
      LzmaDecodeAlone(code.data() + c.dataOffset, c.sectionOffset + c.sectionSize - c.dataOffset);
  PeiVolumeAt p = LocatePeiVolume(plain);
  return Bytes(plain.begin() + long(p.offset), plain.begin() + long(p.offset + p.length));
}

// Works on copies, and fills the caller's report just before returning, so a throw leaves the
// inputs and the report unchanged. The order is: check our file, unpack the host, place and rebase
// the file, recompress, then rebuild the outer file.
Bytes InsertPeim(const Bytes& code, const Bytes& ffsIn, uint32_t peiBase, InsertReport* report) {
  InsertReport rep;
  // --- our file
  if (ffsIn.size() < kFfsHeaderSize)
    Fail("FFS file: " + Hex(ffsIn.size()) + " bytes, shorter than a file header");
  Bytes ffs = ffsIn;
  const Reader fr(ffsIn, "FFS file");
  const size_t fh = FfsHeaderSize(fr, 0);
  const size_t fsize = FfsFileSize(fr, 0);
  // Tolerates trailing padding up to the next file boundary: a size field of 0x1235 allows a file
  // of up to 0x1238 bytes.
  if (fsize < fh || fsize > ffs.size() || ffs.size() > Align(fsize, kFvFileAlignment)) {
    Fail("FFS file: header size field " + Hex(fsize) + " does not match the file's " +
         Hex(ffs.size()) + " bytes");
  }
  ffs.resize(fsize);
  // Must be checked now, because the file is sealed again later and that would hide a damaged
  // input.
  if (!FfsHeaderChecksumOk(std::span(ffs).first(fh)))
    Fail("FFS file: header checksum (offset 0x10) is wrong");
  if (ffs[kFileTypeOffset] != kFvFileTypePeim)
    Fail("FFS file: type " + Hex(ffs[kFileTypeOffset]) + " at offset 0x12, expected a PEIM (0x06)");
  const uint8_t st = ffs[kFileStateOffset];
  // Either polarity is accepted, as the file may have been built for the other kind of volume; the
  // state is rewritten below to suit the host.
  if (st != kFileStateValid && st != uint8_t(~kFileStateValid))
    Fail("FFS file: state byte " + Hex(st) + " at offset 0x17 does not mark a valid file");
  std::optional<FfsSection> te;
  // If there are several TE sections, the last one is used.
  for (const FfsSection& s : ListSections(fr, fh, fsize))
    if (s.type == kSectionTe) te = s;
  if (!te) Fail("FFS file: no TE section (type 0x12)");
  const size_t teOffInFile = te->offset;
  // A view into ffs, through which RebaseTe edits the image in place. Resizing ffs after this
  // point would leave it dangling.
  const auto teBytes = std::span(ffs).subspan(teOffInFile, te->length);
  const TeHeader teInfo = ParseTe(teBytes, "TE image", TeLayout::ExecuteInPlace);
  const Guid name = Guid::Read(fr, 0, "file Name");

  // --- the host
  Bytes out = code;
  Compressed c = LocateCompressed(out);
  const uint8_t* lz = out.data() + c.dataOffset;
  const size_t lzSize = c.sectionOffset + c.sectionSize - c.dataOffset;
  Bytes plain = LzmaDecodeAlone(lz, lzSize);
  // The old stream's properties and dictionary size are reused for the new one, so the firmware's
  // decoder meets the same parameters.
  const uint8_t props = lz[0];
  const uint32_t dict = Reader({lz, lzSize}, "LZMA stream").U32(1, "dictionary size");
  PeiVolumeAt pv = LocatePeiVolume(plain);
  // A view into plain: what is written through vol is what gets recompressed.
  const auto vol = std::span(plain).subspan(pv.offset, pv.length);
  const Reader vr(vol, "PEI volume");
  const VolumeHeader v = ReadVolumeHeader(vr);
  const auto files = ListFiles(vr);
  for (const FoundFile& f : files) {
    // Pad files are exempt because they share the all-ones name.
    if (f.type != kFvFileTypeFfsPad && Guid::Read(vr, f.offset, "file Name") == name) {
      Fail("PEI volume: already holds a file named " + name.ToString() + " (at " + Hex(f.offset) +
           ")");
    }
  }
  size_t freeStart = Align(v.headerLength, kFvFileAlignment);
  // Free space starts at the first file boundary after the last file: one at 0x1F00 of 0x123 bytes
  // ends at 0x2023, so it starts at 0x2028. An empty volume starts right after its header.
  if (!files.empty()) freeStart = Align(files.back().offset + files.back().size, kFvFileAlignment);
  rep.freeBefore = uint32_t(v.fvLength - freeStart);
  rep.peiVolumeBase = peiBase ? peiBase : DerivePeiBase(vol.first(v.fvLength));

  // Position: 8-byte aligned; the data after the header aligned as the file asks,
  // with a pad file in front when that needs a gap.
  size_t align = DataAlignment(ffs[kFileAttributesOffset]);
  size_t pos = freeStart;
  // Alignment is judged on the run-time address, not the volume offset.
  if (align > kFvFileAlignment && (rep.peiVolumeBase + pos + fh) % align != 0) {
    // Adding a pad header before rounding up guarantees room for the pad file. With base 0x820000,
    // freeStart 0x2028, fh 0x18 and align 0x80, 0x822058 rounds to 0x822080, so p is 0x2068 and
    // the pad file takes 0x40 bytes.
    size_t p =
        Align(rep.peiVolumeBase + freeStart + kFfsHeaderSize + fh, align) - fh - rep.peiVolumeBase;
    // >= 24 bytes by construction
    WritePadFile(vol.subspan(freeStart, p - freeStart), v.ErasedToOnes());
    pos = p;
  }
  if (pos + fsize > v.fvLength) {
    Fail("PEI volume: the FFS file (" + Hex(fsize) + " bytes) does not fit the " +
         Hex(v.fvLength - freeStart) + " free bytes");
  }
  rep.fileOffset = uint32_t(pos);
  // With pos 0x2068 and the TE image 0x1C into the file, base 0x820000 gives 0x822084.
  rep.teAddress = uint32_t(rep.peiVolumeBase + pos + teOffInFile);
  rep.oldImageBase = teInfo.imageBase;
  // Has to precede sealing and copying, since it changes the file's bytes.
  rep.relocations = RebaseTe(teBytes, rep.teAddress);
  rep.newImageBase = ParseTe(teBytes).imageBase;
  ffs[kFileStateOffset] = v.ErasedToOnes() ? uint8_t(~kFileStateValid) : kFileStateValid;
  SealFfsFile(ffs);
  std::copy(ffs.begin(), ffs.end(), vol.begin() + long(pos));
  rep.freeAfter = uint32_t(v.fvLength - Align(pos + fsize, kFvFileAlignment));
  // The volume header is untouched (files live outside it): its checksum holds.
  ListFiles(vr);  // the result must still walk cleanly

  // --- recompress and rebuild the section and the file around it
  Bytes lzNew = LzmaEncodeAlone(plain, props, dict);
  // Proves the new stream decodes to the same data before the output is touched.
  if (LzmaDecodeAlone(lzNew.data(), lzNew.size()) != plain)
    Fail("LZMA: round trip of the new stream failed");
  rep.oldCompressed = lzSize;
  rep.newCompressed = lzNew.size();
  // Covers the section header, the GUID fields and whatever else lies before the stream; it is
  // carried over as it was, apart from the size.
  const size_t guidedHeader = c.dataOffset - c.sectionOffset;
  const size_t newSection = guidedHeader + lzNew.size();
  // Equality is refused too, because 0xFFFFFF in the size field marks an extended size.
  if (newSection >= kMax24)
    Fail("code file: the new compressed section needs an extended size, not supported");
  const size_t fileStart = c.file.offset, fileHdr = c.file.headerSize;
  // Sections after the compressed one in the same file, kept as they are.
  const size_t restFrom = Align(c.sectionOffset + c.sectionSize, 4),
               fileEnd = fileStart + c.file.size;
  Bytes rest;
  // Saved now, as the fill below wipes this area.
  if (restFrom < fileEnd) rest.assign(out.begin() + long(restFrom), out.begin() + long(fileEnd));
  // The first term is what precedes the section in the file. With 0x18 there and a section of
  // 0x1001 bytes the size is 0x1019; following sections would start at 0x101C.
  size_t newFileSize = (c.sectionOffset - fileStart) + newSection;
  if (!rest.empty()) newFileSize = Align(newFileSize, 4) + rest.size();
  if (newFileSize > kMax24 && fileHdr == kFfsHeaderSize)
    Fail("code file: the new volume image file is too large for its header");
  // The compressed file must be the volume's last: only free space after it.
  const uint8_t erased = c.vol.ErasedToOnes() ? 0xFF : 0x00;
  // Everything up to the volume's end is about to be erased, so a non-erased byte here means data
  // that would be lost.
  for (size_t i = Align(fileEnd, 8); i < c.vol.fvLength; ++i) {
    if (out[i] != erased) {
      Fail("code file: data at " + Hex(i) +
           " after the compressed file; it is not the volume's last file");
    }
  }
  if (fileStart + newFileSize > c.vol.fvLength) {
    Fail("code file: the new compressed file (" + Hex(newFileSize) +
         " bytes) does not fit the volume");
  }
  // Erasing through to the volume's end removes the tail of a longer old stream, which would
  // otherwise sit in what should be free space.
  std::fill(out.begin() + long(fileStart + fileHdr), out.begin() + long(c.vol.fvLength), erased);
  // Taken from code, because the fill has just overwritten this header in out.
  std::copy_n(code.begin() + long(c.sectionOffset), guidedHeader,
              out.begin() + long(c.sectionOffset));
  Put24(out, c.sectionOffset, uint32_t(newSection));
  std::copy(lzNew.begin(), lzNew.end(), out.begin() + long(c.sectionOffset + guidedHeader));
  if (!rest.empty()) {
    // Files start on 8-byte boundaries, so aligning the absolute offset here agrees with the
    // file-relative alignment used for newFileSize.
    size_t at = Align(c.sectionOffset + newSection, 4);
    std::fill(out.begin() + long(c.sectionOffset + newSection), out.begin() + long(at), 0);
    std::copy(rest.begin(), rest.end(), out.begin() + long(at));
  }
  // A large header keeps its size in the 64-bit field, so the size goes wherever this file's
  // header form expects it.
  if (fileHdr == kFfsLargeHeaderSize) {
    Put64(out, fileStart + kFileExtendedSizeOffset, newFileSize);
  } else {
    Put24(out, fileStart + kFileSizeOffset, uint32_t(newFileSize));
  }
  // Follows the size update, because the sealed range and the header both depend on the new size.
  SealFfsFile(std::span(out).subspan(fileStart, newFileSize));
  // Walks the finished volume for the exceptions it may throw; the list itself is dropped.
  ListFiles(Reader(std::span(out).first(c.vol.fvLength), "new code file"));
  if (report) *report = rep;
  return out;
}

}  // namespace ovmf
