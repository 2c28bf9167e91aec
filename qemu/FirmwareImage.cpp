// See FirmwareImage.h. Format references: PI specification volume 3 (firmware
// volume header, FFS file and section headers, GUID-defined section), PI
// volume 1 (TE image header), the PE/COFF base relocation table, and the
// authenticated variable header of the UEFI variable store.
#include "FirmwareImage.h"

#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace ovmf {
namespace {

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Throws, so anything that must be released, such as a liblzma stream, has to be released before
// calling it.
[[noreturn]] void Fail(const std::string& what) { throw PatchError(what); }

uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Rd24(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }
// Each byte is widened before its shift; a byte of 0x80 or more shifted left by 24 as a plain int
// would run into the sign bit.
uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Rd64(const uint8_t* p) { return Rd32(p) | uint64_t(Rd32(p + 4)) << 32; }
void Wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Wr24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Wr64(uint8_t* p, uint64_t v) {
  Wr32(p, uint32_t(v));
  Wr32(p + 4, uint32_t(v >> 32));
}
// Rounds v up to a multiple of a, which may be any non-zero number, not just a power of two.
// Align(0x1D, 8) gives 0x20, and a value already aligned stays as it is.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// GUIDs, on-disk byte order.
const Guid kFfs2 = Guid::Parse("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
const Guid kFfs3 = Guid::Parse("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
const Guid kSystemNvData = Guid::Parse("FFF12B8D-7696-4C8B-A985-2747075B4F50");
const Guid kLzmaSection = Guid::Parse("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
const Guid kAuthVarStore = Guid::Parse("AAF32C78-947B-439A-A180-2E144EC37792");
const Guid kPlainVarStore = Guid::Parse("DDCF3616-3275-4164-98B6-FE85707FFE7D");

// Firmware volume header fields.
constexpr size_t kFvLength = 32, kFvSignature = 40, kFvAttributes = 44, kFvHeaderLength = 48,
                 kFvChecksum = 50;
constexpr uint32_t kErasePolarity = 0x800;

// FFS file.
constexpr uint8_t kAttrLargeFile = 0x01, kAttrAlignment2 = 0x02, kAttrChecksum = 0x40;
// In a volume whose erased bytes are 0xFF the state bits are stored inverted, so a valid file
// there carries 0xF8 rather than 0x07.
constexpr uint8_t kFileStateValid = 0x07;  // constructed, header valid, data valid
constexpr uint8_t kTypePad = 0xF0, kTypePeiCore = 0x04, kTypePeim = 0x06, kTypeVolumeImage = 0x0B;
// Sections.
constexpr uint8_t kSecGuidDefined = 0x02, kSecPe32 = 0x10, kSecTe = 0x12, kSecVolumeImage = 0x17;
constexpr size_t kTeHeaderSize = 40;

struct Volume {
  size_t headerLength = 0;
  size_t length = 0;
  bool erasedOnes = true;
};

// Checks the header of the volume at vol, of which size bytes are available, and throws PatchError
// when it does not hold. The length it returns may be smaller than size, since other data can
// follow the volume.
Volume CheckVolume(const uint8_t* vol, size_t size, const std::string& where) {
  // 0x48 bytes is the smallest header: 56 fixed bytes, one 8-byte block map entry and the 8-byte
  // terminator.
  if (size < 0x48)
    Fail(where + ": too small for a firmware volume header (" + Hex(size) + " bytes)");
  if (std::memcmp(vol + kFvSignature, "_FVH", 4) != 0)
    Fail(where + ": no firmware volume signature \"_FVH\" at offset " + Hex(kFvSignature));
  Guid fs;
  std::memcpy(fs.b, vol + 16, 16);
  Volume v;
  v.length = Rd64(vol + kFvLength);
  v.headerLength = Rd16(vol + kFvHeaderLength);
  // Must pass before the checksum loop, which reads headerLength bytes and relies on them lying
  // inside the buffer.
  if (v.length > size || v.length < v.headerLength)
    Fail(where + ": volume length " + Hex(v.length) + " does not fit the " + Hex(size) +
         " bytes available");
  if (v.headerLength < 0x48 || v.headerLength % 2)
    Fail(where + ": bad volume header length " + Hex(v.headerLength));
  // The stored checksum is part of the sum, so an intact header adds up to zero modulo 0x10000.
  // The loop takes two bytes at a time, hence the demand for an even length above.
  uint16_t sum = 0;
  for (size_t i = 0; i < v.headerLength; i += 2) sum = uint16_t(sum + Rd16(vol + i));
  if (sum != 0) Fail(where + ": volume header checksum is wrong (16-bit sum " + Hex(sum) + ")");
  v.erasedOnes = (Rd32(vol + kFvAttributes) & kErasePolarity) != 0;
  (void)fs;
  return v;
}

bool IsFfsVolume(const uint8_t* vol) {
  Guid fs;
  std::memcpy(fs.b, vol + 16, 16);
  return fs == kFfs2 || fs == kFfs3;
}

// A large file has a 64-bit size appended to its header at offset 24, which makes the header 32
// bytes; otherwise the size is the 24-bit field at offset 20. Both sizes count the header itself.
size_t FileHeaderSize(const uint8_t* f) { return (f[19] & kAttrLargeFile) ? 32 : 24; }
size_t FileSize(const uint8_t* f) {
  return (f[19] & kAttrLargeFile) ? size_t(Rd64(f + 24)) : Rd24(f + 20);
}

struct Section {
  size_t offset;      // from the start of the area walked
  size_t size;        // whole section
  size_t headerSize;  // 4, or 8 with the extended size
  uint8_t type;
};

// Walks sections laid end to end, each starting at a multiple of 4 from p, so p itself should be
// the start of the section area. One to three bytes left at the end are ignored as padding; a
// section that does not fit throws.
std::vector<Section> ListSections(const uint8_t* p, size_t size, const std::string& where) {
  std::vector<Section> out;
  size_t off = 0;
  while (off + 4 <= size) {
    Section s{off, Rd24(p + off), 4, p[off + 3]};
    // All ones in the 24-bit size means that the real size is in the 32 bits after the common
    // header.
    if (s.size == 0xFFFFFF) {
      if (off + 8 > size) Fail(where + ": section at " + Hex(off) + " truncated");
      s.size = Rd32(p + off + 4);
      s.headerSize = 8;
    }
    // A size below the header size, zero included, is refused because the walk would otherwise not
    // move past this section.
    if (s.size < s.headerSize || off + s.size > size)
      Fail(where + ": section at " + Hex(off) + " has size " + Hex(s.size) + ", beyond the " +
           Hex(size) + " bytes it lies in");
    out.push_back(s);
    off = Align(off + s.size, 4);
  }
  return out;
}

// The one GUID-defined LZMA section of the code file, located.
struct Compressed {
  size_t volOffset = 0;  // outer volume in the code file (0)
  Volume vol;
  FoundFile file;        // in the outer volume
  size_t sectionOffset;  // in the code file
  size_t sectionSize;
  size_t dataOffset;  // in the code file: start of the LZMA stream
  uint16_t guidedAttributes;
};

// Skips pad files and demands that the first other file be a volume image whose first section is
// the LZMA one. Offsets in the result are turned into offsets from the start of the code file, so
// the caller can use them after copying it.
Compressed LocateCompressed(const Bytes& code) {
  if (code.size() < 0x1000)
    Fail("code file: only " + Hex(code.size()) + " bytes, not an OVMF code file");
  Compressed c;
  c.vol = CheckVolume(code.data(), code.size(), "code file, volume at offset 0");
  if (!IsFfsVolume(code.data()))
    Fail("code file, volume at offset 0: not an FFS volume (file system GUID)");
  auto files = ListFiles(code.data(), c.vol.length);
  for (const auto& f : files) {
    if (f.type == kTypePad) continue;
    if (f.type != kTypeVolumeImage)
      Fail("code file: first real file at offset " + Hex(f.offset) + " has type " + Hex(f.type) +
           ", expected a volume image file (0x0B)");
    auto secs = ListSections(code.data() + f.offset + f.headerSize, f.size - f.headerSize,
                             "code file, file at " + Hex(f.offset));
    if (secs.empty() || secs[0].type != kSecGuidDefined)
      Fail("code file, file at " + Hex(f.offset) + ": first section is not GUID-defined");
    const uint8_t* s = code.data() + f.offset + f.headerSize + secs[0].offset;
    size_t h = secs[0].headerSize;
    Guid g;
    std::memcpy(g.b, s + h, 16);
    if (!(g == kLzmaSection))
      Fail("code file, file at " + Hex(f.offset) + ": GUID-defined section has GUID " +
           g.ToString() + ", expected the LZMA section GUID " + kLzmaSection.ToString());
    // DataOffset counts from the start of the section. At least h + 20 is needed for the section
    // header, the 16-byte GUID and the two 16-bit fields; with a 4-byte header that makes 24.
    uint16_t dataOff = Rd16(s + h + 16);
    if (dataOff < h + 20 || dataOff > secs[0].size)
      Fail("code file: GUID-defined section's DataOffset " + Hex(dataOff) + " is out of range");
    c.file = f;
    c.sectionOffset = f.offset + f.headerSize + secs[0].offset;
    c.sectionSize = secs[0].size;
    c.dataOffset = c.sectionOffset + dataOff;
    c.guidedAttributes = Rd16(s + h + 18);
    return c;
  }
  Fail("code file: no volume image file in the volume at offset 0");
}

struct PeiVolumeAt {
  size_t offset;  // in the decompressed data
  size_t length;
};

// Looks through the volume image sections for the first volume that holds a PEI core file, so a
// volume without one, such as a later-phase volume, is passed over. The section header is skipped:
// the returned offset is that of the volume header.
PeiVolumeAt LocatePeiVolume(const Bytes& plain) {
  auto secs = ListSections(plain.data(), plain.size(), "decompressed data");
  for (const auto& s : secs) {
    if (s.type != kSecVolumeImage) continue;
    size_t off = s.offset + s.headerSize;
    const uint8_t* vol = plain.data() + off;
    Volume v = CheckVolume(vol, s.size - s.headerSize, "decompressed data, volume at " + Hex(off));
    for (const auto& f : ListFiles(vol, v.length))
      if (f.type == kTypePeiCore) return {off, v.length};
  }
  Fail("decompressed data: no volume image section holds a volume with a PEI core");
}

// Run-time base of the PEI volume from the images already in it: for a PE32
// image, ImageBase - offset; for a TE image, ImageBase - (offset + StrippedSize - 40).
uint32_t DerivePeiBase(const uint8_t* vol, size_t len) {
  // Each image examined votes for the volume base that its own link address implies. A single
  // distinct key means that they agree; the counts only serve the error text.
  std::map<uint64_t, int> votes;
  for (const auto& f : ListFiles(vol, len)) {
    if (f.type == kTypePad) continue;
    const uint8_t* data = vol + f.offset + f.headerSize;
    std::vector<Section> secs;
    try {
      secs = ListSections(data, f.size - f.headerSize, "PEI volume file");
    } catch (const PatchError&) {
      // A file whose contents do not parse as sections, a raw file for instance, tells nothing
      // about the base and must not stop the search.
      continue;  // not a sectioned file
    }
    for (const auto& s : secs) {
      size_t imgOff = f.offset + f.headerSize + s.offset + s.headerSize;
      const uint8_t* img = vol + imgOff;
      size_t imgSize = s.size - s.headerSize;
      if (s.type == kSecPe32 && imgSize > 0x40 && img[0] == 'M' && img[1] == 'Z') {
        uint32_t pe = Rd32(img + 0x3C);
        // The optional header starts 24 bytes after the PE signature's start: 4 signature bytes
        // and the 20-byte COFF header. The further 0x20 bytes cover ImageBase in both forms read
        // below.
        if (pe + 24 + 0x20 > imgSize || std::memcmp(img + pe, "PE\0\0", 4) != 0) continue;
        const uint8_t* opt = img + pe + 24;
        // Magic 0x20B is PE32+, with a 64-bit ImageBase at offset 24; PE32 has a 32-bit one at
        // offset 28.
        uint64_t base = Rd16(opt) == 0x20B ? Rd64(opt + 24) : Rd32(opt + 28);
        // An image linked at 0x824000 and found at offset 0x4000 votes for 0x820000. One linked
        // below its own offset wraps to a huge value, which the 4 GB check further down refuses if
        // no other base was voted for.
        ++votes[base - imgOff];
      } else if (s.type == kSecTe && imgSize >= kTeHeaderSize && img[0] == 'V' && img[1] == 'Z') {
        uint64_t base = Rd64(img + 16);
        ++votes[base + kTeHeaderSize - Rd16(img + 6) - imgOff];
      }
    }
  }
  if (votes.empty())
    Fail("PEI volume: no PE32 or TE image to learn its run-time address from; pass it");
  // There is no majority rule: one dissenting image is enough to make the caller supply the
  // address.
  if (votes.size() > 1) {
    std::string all;
    for (auto& [b, n] : votes) all += " " + Hex(b) + "(x" + std::to_string(n) + ")";
    Fail("PEI volume: its images disagree on the volume's run-time address:" + all + "; pass it");
  }
  uint64_t base = votes.begin()->first;
  if (base > 0xFFFFFFFFull)
    Fail("PEI volume: derived run-time address " + Hex(base) + " is above 4 GB");
  return uint32_t(base);
}

// Bits 3 to 5 of the attributes index the table: 0x08 gives index 1, 16 bytes, and 0x28 gives
// index 5, 4096 bytes.
size_t DataAlignment(uint8_t attributes) {
  static const size_t table[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  if (attributes & kAttrAlignment2)
    Fail("FFS file: data alignment above 64 KB (FFS_ATTRIB_DATA_ALIGNMENT_2) is not supported");
  return table[(attributes >> 3) & 7];
}

// Builds a pad file of size bytes, header included. The size must be at least 24, or the fill
// length wraps, and must fit the 24-bit size field.
void WritePadFile(uint8_t* p, size_t size, bool erasedOnes) {
  std::memset(p, 0xFF, 16);  // pad files carry no name of their own
  p[18] = kTypePad;
  p[19] = 0;
  Wr24(p + 20, uint32_t(size));
  p[23] = erasedOnes ? uint8_t(~kFileStateValid) : kFileStateValid;
  // The body takes the erased value of the volume, and sealing comes last because it sums the
  // finished header.
  std::memset(p + 24, erasedOnes ? 0xFF : 0x00, size - 24);
  SealFfsFile(p, size);
}

}  // namespace

// ---------------------------------------------------------------- Guid

Guid Guid::Parse(const std::string& t) {
  // 8-4-4-4-12 hex digits
  Guid g;
  // Reads n hex digits from pos, most significant first. It does no bounds check of its own; the
  // length test below runs before the first call.
  auto hex = [&](size_t pos, size_t n) -> uint64_t {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      char ch = t[pos + i];
      int d = (ch >= '0' && ch <= '9')   ? ch - '0'
              : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
              : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                         : -1;
      if (d < 0)
        throw PatchError("GUID \"" + t + "\": '" + std::string(1, ch) + "' is not a hex digit");
      v = v << 4 | uint64_t(d);
    }
    return v;
  };
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
    throw PatchError("GUID \"" + t + "\": expected the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  // The first three fields are numbers stored low byte first, while the last eight bytes keep
  // their text order. The text 8C8CE578 therefore becomes the bytes 78 E5 8C 8C.
  Wr32(g.b, uint32_t(hex(0, 8)));
  Wr16(g.b + 4, uint16_t(hex(9, 4)));
  Wr16(g.b + 6, uint16_t(hex(14, 4)));
  g.b[8] = uint8_t(hex(19, 2));
  g.b[9] = uint8_t(hex(21, 2));
  for (int i = 0; i < 6; ++i) g.b[10 + i] = uint8_t(hex(24 + 2 * i, 2));
  return g;
}

// Undoes Parse, always with upper-case digits, so a GUID parsed from lower-case text prints
// differently but compares equal.
std::string Guid::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Rd32(b),
                Rd16(b + 4), Rd16(b + 6), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

// ---------------------------------------------------------------- LZMA

Bytes LzmaDecodeAlone(const uint8_t* data, size_t size) {
  // The header is one properties byte, four bytes of dictionary size and eight bytes of
  // uncompressed size.
  if (size < 13) Fail("LZMA stream: " + Hex(size) + " bytes, shorter than its 13-byte header");
  uint64_t outSize = Rd64(data + 5);
  if (outSize == ~0ull)
    Fail("LZMA stream: uncompressed size is \"unknown\"; the firmware needs the real size");
  // The size comes from the data and is about to be allocated, so a damaged header is refused here
  // instead of causing an enormous allocation.
  if (outSize > (1ull << 30))
    Fail("LZMA stream: uncompressed size " + Hex(outSize) + " is implausible");
  Bytes out(outSize);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) Fail("LZMA: decoder initialisation failed");
  s.next_in = data;
  s.avail_in = size;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  // Taken before lzma_end, which in turn runs before the checks because they throw and the
  // decoder's memory would leak.
  size_t produced = out.size() - s.avail_out;
  lzma_end(&s);
  // With a known size and no end marker the decoder may stop with LZMA_OK once the output is full,
  // so that counts as success when every expected byte has been produced.
  if (r != LZMA_STREAM_END && !(r == LZMA_OK && produced == outSize))
    Fail("LZMA stream: decoding failed (liblzma code " + std::to_string(int(r)) + ") after " +
         Hex(produced) + " bytes");
  if (produced != outSize)
    Fail("LZMA stream: decoded " + Hex(produced) + " bytes, header says " + Hex(outSize));
  return out;
}

// Compresses with the given properties and dictionary size, so that the new stream asks no more of
// the firmware's decoder than the stream it replaces. The 13-byte header is written by hand, since
// the raw encoder emits none.
Bytes LzmaEncodeAlone(const Bytes& plain, uint8_t properties, uint32_t dictSize) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 6)) Fail("LZMA: preset unavailable");
  if (properties >= 9 * 5 * 5) Fail("LZMA: properties byte " + Hex(properties) + " is invalid");
  // The byte packs three values as (pb * 5 + lp) * 9 + lc. For 0x5D, which is 93: lc = 93 % 9 = 3,
  // lp = 10 % 5 = 0 and pb = 93 / 45 = 2.
  opt.lc = properties % 9;
  opt.lp = (properties / 9) % 5;
  opt.pb = properties / 45;
  opt.dict_size = dictSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictSize;
  // Known size: no end-of-payload marker, the decoder stops at the size.
  opt.ext_flags = 0;
  opt.ext_size_low = uint32_t(plain.size());
  opt.ext_size_high = uint32_t(uint64_t(plain.size()) >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) Fail("LZMA: encoder initialisation failed");
  // Room for the header and for input that grows instead of shrinking. If it still ran out, the
  // encoder would not reach LZMA_STREAM_END and the call would fail, not return a cut stream.
  Bytes out(13 + plain.size() + plain.size() / 2 + 65536);
  out[0] = uint8_t((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  // The header records the dictionary size the caller passed, even where the encoder itself was
  // given the liblzma minimum.
  Wr32(out.data() + 1, dictSize);
  Wr64(out.data() + 5, plain.size());
  s.next_in = plain.data();
  s.avail_in = plain.size();
  s.next_out = out.data() + 13;
  s.avail_out = out.size() - 13;
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  size_t used = out.size() - s.avail_out;
  lzma_end(&s);
  if (r != LZMA_STREAM_END)
    Fail("LZMA: encoding failed (liblzma code " + std::to_string(int(r)) + ")");
  out.resize(used);
  return out;
}

// ---------------------------------------------------------------- TE

TeInfo ReadTeHeader(const uint8_t* te, size_t size) {
  if (size < kTeHeaderSize)
    Fail("TE image: " + Hex(size) + " bytes, shorter than its 40-byte header");
  if (te[0] != 'V' || te[1] != 'Z') Fail("TE image: no \"VZ\" signature at its start");
  TeInfo t;
  t.strippedSize = Rd16(te + 6);
  t.entryPoint = Rd32(te + 8);
  t.imageBase = Rd64(te + 16);
  t.relocRva = Rd32(te + 24);
  t.relocSize = Rd32(te + 28);
  // Keeps strippedSize - kTeHeaderSize from going below zero, here and in RebaseTe.
  if (t.strippedSize < kTeHeaderSize)
    Fail("TE image: StrippedSize " + Hex(t.strippedSize) + " is below the header size");
  // The image must run in place: each section's file position equals its
  // address, so the bytes in flash are the image in memory.
  unsigned nsec = te[4];
  if (kTeHeaderSize + nsec * 40 > size)
    Fail("TE image: section table (" + std::to_string(nsec) + " entries) runs past the image");
  for (unsigned i = 0; i < nsec; ++i) {
    const uint8_t* sh = te + kTeHeaderSize + i * 40;
    uint32_t va = Rd32(sh + 12), raw = Rd32(sh + 16), ptr = Rd32(sh + 20);
    std::string name(reinterpret_cast<const char*>(sh),
                     strnlen(reinterpret_cast<const char*>(sh), 8));
    // A section without stored bytes has no file position to compare, so only sections with raw
    // data are held to the rule.
    if (raw != 0 && va != ptr)
      Fail("TE image: section " + name + " lies at file offset " + Hex(ptr) + " but address " +
           Hex(va) + "; it cannot execute in place (link with equal file and section alignment)");
    // Section positions still count from the start of the unstripped file. With StrippedSize
    // 0x1E8, 0x1C0 bytes are gone, so a TE image of 0x1000 bytes may hold sections up to position
    // 0x11C0.
    if (raw != 0 && ptr + raw > size + t.strippedSize - kTeHeaderSize)
      Fail("TE image: section " + name + " runs past the end of the image");
  }
  return t;
}

// Patches the image in place and returns how many fields were changed, padding entries not
// counted. A throw can leave some fields already patched, so the caller should work on a copy, as
// InsertPeim does.
size_t RebaseTe(uint8_t* te, size_t size, uint32_t teAddress) {
  TeInfo t = ReadTeHeader(te, size);
  const size_t adjust = t.strippedSize - kTeHeaderSize;  // RVA - adjust = offset in the TE bytes
  uint64_t newBase = uint64_t(teAddress) + adjust;
  // Unsigned arithmetic: a new base below the old one gives a wrapped delta, and adding it still
  // moves an address down.
  uint64_t delta = newBase - t.imageBase;
  size_t applied = 0;
  if (t.relocSize != 0) {
    if (t.relocRva < adjust || t.relocRva - adjust + t.relocSize > size)
      Fail("TE image: base relocation table (RVA " + Hex(t.relocRva) + ", " + Hex(t.relocSize) +
           " bytes) lies outside the image");
    size_t off = t.relocRva - adjust, end = off + t.relocSize;
    while (off + 8 <= end) {
      uint32_t page = Rd32(te + off), blockSize = Rd32(te + off + 4);
      // A block's size includes its 8-byte header, so a smaller value is invalid, and zero would
      // keep the loop on the same block.
      if (blockSize < 8 || off + blockSize > end)
        Fail("TE image: relocation block at offset " + Hex(off) + " has bad size " +
             Hex(blockSize));
      for (size_t e = off + 8; e + 2 <= off + blockSize; e += 2) {
        uint16_t entry = Rd16(te + e);
        // The top four bits are the type and the low twelve the offset in the page: 0x3010 on page
        // 0x2000 is a HIGHLOW fixup at RVA 0x2010.
        unsigned type = entry >> 12;
        uint64_t rva = uint64_t(page) + (entry & 0xFFF);
        // Type 0 entries fill a block up to a 32-bit boundary; they change nothing and must not
        // reach the range checks.
        if (type == 0) continue;  // padding
        if (rva < adjust)
          Fail("TE image: relocation at RVA " + Hex(rva) + " points into the stripped headers");
        size_t at = size_t(rva - adjust);
        if (type == 3) {  // HIGHLOW
          if (at + 4 > size)
            Fail("TE image: relocation at RVA " + Hex(rva) + " lies outside the image");
          // The field holds 32 bits, so the sum is cut to its low half.
          Wr32(te + at, uint32_t(Rd32(te + at) + delta));
        } else if (type == 10) {  // DIR64
          if (at + 8 > size)
            Fail("TE image: relocation at RVA " + Hex(rva) + " lies outside the image");
          Wr64(te + at, Rd64(te + at) + delta);
        } else {
          Fail("TE image: relocation type " + std::to_string(type) + " at RVA " + Hex(rva) +
               " is not supported");
        }
        ++applied;
      }
      off += blockSize;
    }
  }
  Wr64(te + 16, newBase);
  return applied;
}

// ---------------------------------------------------------------- FFS

uint8_t Sum8(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = uint8_t(s + p[i]);
  return s;
}

// Sets both checksums of a finished file and keeps its state byte. Call it after the last change
// to the header or the contents, since any later change makes them stale.
void SealFfsFile(uint8_t* f, size_t fileSize) {
  size_t h = FileHeaderSize(f);
  uint8_t state = f[23];
  // The header sum is defined with the file checksum and the state taken as zero, so all three
  // bytes are cleared first and the state is put back at the end.
  f[16] = 0;
  f[17] = 0;
  f[23] = 0;
  // The negated sum brings the total to zero modulo 256: header bytes adding up to 0x30 get a
  // checksum of 0xD0.
  f[16] = uint8_t(-Sum8(f, h));
  // Without the checksum attribute the byte is the fixed value 0xAA and the contents are not
  // summed.
  f[17] = (f[19] & kAttrChecksum) ? uint8_t(-Sum8(f + h, fileSize - h)) : 0xAA;
  f[23] = state;
}

// Lists the files in volume order, pad files included, with offsets from the volume start. It also
// serves as a check: InsertPeim runs it on its own results, where any inconsistency throws.
std::vector<FoundFile> ListFiles(const uint8_t* vol, size_t size) {
  std::vector<FoundFile> out;
  Volume v = CheckVolume(vol, size, "volume");
  const uint8_t erased = v.erasedOnes ? 0xFF : 0x00;
  // Files start at multiples of 8 from the volume start, both the first one and each following
  // one.
  size_t off = Align(v.headerLength, 8);
  while (off + 24 <= v.length) {
    const uint8_t* f = vol + off;
    bool blank = true;
    for (int i = 0; i < 24; ++i) blank = blank && f[i] == erased;
    if (blank) {
      // A blank header marks the start of free space, which must be blank to the end; anything
      // else there would be data that the walk cannot account for.
      for (size_t i = off; i < v.length; ++i)
        if (vol[i] != erased)
          Fail("volume: free space from " + Hex(off) + " holds data at " + Hex(i));
      break;
    }
    FoundFile ff{off, FileSize(f), FileHeaderSize(f), f[18]};
    if (ff.size < ff.headerSize || off + ff.size > v.length)
      Fail("volume: file at " + Hex(off) + " has size " + Hex(ff.size) +
           ", beyond the volume end " + Hex(v.length));
    uint8_t hdr[32];
    std::memcpy(hdr, f, ff.headerSize);
    // The checksum excludes these two bytes, so they are cleared, in a copy because the volume is
    // const. The checksum of the contents is not verified.
    hdr[23] = 0;
    hdr[17] = 0;
    if (Sum8(hdr, ff.headerSize) != 0)
      Fail("volume: file at " + Hex(off) + " has a wrong header checksum");
    out.push_back(ff);
    off = Align(off + ff.size, 8);
  }
  return out;
}

// Takes the same path as InsertPeim, locate, decode, find the PEI volume, but returns just a copy
// of that volume. Running it on a patched code file shows what was inserted.
Bytes ExtractPeiVolume(const Bytes& code) {
  Compressed c = LocateCompressed(code);
  Bytes plain =
      LzmaDecodeAlone(code.data() + c.dataOffset, c.sectionOffset + c.sectionSize - c.dataOffset);
  PeiVolumeAt p = LocatePeiVolume(plain);
  return Bytes(plain.begin() + long(p.offset), plain.begin() + long(p.offset + p.length));
}

// Checks the new file, unpacks the host, places and rebases the file in the PEI volume, then
// recompresses and rebuilds the outer file. It works on copies, so a throw leaves the arguments as
// they were. A peiBase of zero means that the address is derived from the images present.
Bytes InsertPeim(const Bytes& code, const Bytes& ffsIn, uint32_t peiBase, InsertReport* report) {
  InsertReport rep;
  // --- our file
  if (ffsIn.size() < 24)
    Fail("FFS file: " + Hex(ffsIn.size()) + " bytes, shorter than a file header");
  Bytes ffs = ffsIn;
  const size_t fh = FileHeaderSize(ffs.data());
  const size_t fsize = FileSize(ffs.data());
  // The input may carry up to seven bytes of padding after the size its header states; they are
  // dropped by the resize below, so later steps see the file alone.
  if (fsize < fh || fsize > ffs.size() || ffs.size() > Align(fsize, 8))
    Fail("FFS file: header size field " + Hex(fsize) + " does not match the file's " +
         Hex(ffs.size()) + " bytes");
  ffs.resize(fsize);
  {
    Bytes hdr(ffs.begin(), ffs.begin() + long(fh));
    hdr[17] = 0;
    hdr[23] = 0;
    if (Sum8(hdr.data(), fh) != 0) Fail("FFS file: header checksum (offset 0x10) is wrong");
  }
  if (ffs[18] != kTypePeim)
    Fail("FFS file: type " + Hex(ffs[18]) + " at offset 0x12, expected a PEIM (0x06)");
  uint8_t st = ffs[23];
  // Either polarity is accepted because the file may have been built for a volume of the other
  // kind; the state is rewritten for the host later.
  if (st != kFileStateValid && st != uint8_t(~kFileStateValid))
    Fail("FFS file: state byte " + Hex(st) + " at offset 0x17 does not mark a valid file");
  auto secs = ListSections(ffs.data() + fh, fsize - fh, "FFS file");
  const Section* te = nullptr;
  for (const auto& s : secs)
    if (s.type == kSecTe) te = &s;
  if (!te) Fail("FFS file: no TE section (type 0x12)");
  const size_t teOffInFile = fh + te->offset + te->headerSize;
  const size_t teSize = te->size - te->headerSize;
  TeInfo teInfo = ReadTeHeader(ffs.data() + teOffInFile, teSize);
  Guid name;
  std::memcpy(name.b, ffs.data(), 16);

  // --- the host
  Bytes out = code;
  Compressed c = LocateCompressed(out);
  const uint8_t* lz = out.data() + c.dataOffset;
  const size_t lzSize = c.sectionOffset + c.sectionSize - c.dataOffset;
  Bytes plain = LzmaDecodeAlone(lz, lzSize);
  // Kept so that the new stream is encoded with the same settings as the old one.
  const uint8_t props = lz[0];
  const uint32_t dict = Rd32(lz + 1);
  PeiVolumeAt pv = LocatePeiVolume(plain);
  // Points into plain, so plain must not be resized from here until it is compressed; the file is
  // written into the free space the volume already has.
  uint8_t* vol = plain.data() + pv.offset;
  Volume v = CheckVolume(vol, pv.length, "PEI volume");
  auto files = ListFiles(vol, v.length);
  for (const auto& f : files) {
    Guid other;
    std::memcpy(other.b, vol + f.offset, 16);
    // Two files of one name would make a lookup by GUID ambiguous. Pad files are left out because
    // their name bytes carry no identity.
    if (other == name && f.type != kTypePad)
      Fail("PEI volume: already holds a file named " + name.ToString() + " (at " + Hex(f.offset) +
           ")");
  }
  size_t freeStart = Align(v.headerLength, 8);
  if (!files.empty()) freeStart = Align(files.back().offset + files.back().size, 8);
  rep.freeBefore = uint32_t(v.length - freeStart);
  rep.peiVolumeBase = peiBase ? peiBase : DerivePeiBase(vol, v.length);

  // Position: 8-byte aligned; the data after the header aligned as the file asks,
  // with a pad file in front when that needs a gap.
  size_t align = DataAlignment(ffs[19]);
  size_t pos = freeStart;
  if (align > 8 && (rep.peiVolumeBase + pos + fh) % align != 0) {
    // The 24 added bytes leave room for a pad file header. With base 0x820000, free space at
    // 0x1000, a 24-byte header and alignment 16, 0x821030 is already aligned, so the file goes to
    // 0x1018 behind a 24-byte pad file and its data starts at 0x821030.
    size_t p = Align(rep.peiVolumeBase + freeStart + 24 + fh, align) - fh - rep.peiVolumeBase;
    WritePadFile(vol + freeStart, p - freeStart, v.erasedOnes);  // >= 24 bytes by construction
    pos = p;
  }
  if (pos + fsize > v.length)
    Fail("PEI volume: the FFS file (" + Hex(fsize) + " bytes) does not fit the " +
         Hex(v.length - freeStart) + " free bytes");
  rep.fileOffset = uint32_t(pos);
  rep.teAddress = uint32_t(rep.peiVolumeBase + pos + teOffInFile);
  rep.oldImageBase = teInfo.imageBase;
  // Must come before sealing: rebasing changes the contents, which the file checksum may cover.
  rep.relocations = RebaseTe(ffs.data() + teOffInFile, teSize, rep.teAddress);
  rep.newImageBase = ReadTeHeader(ffs.data() + teOffInFile, teSize).imageBase;
  // The state byte follows the polarity of the host volume, not that of the volume the file was
  // built for.
  ffs[23] = v.erasedOnes ? uint8_t(~kFileStateValid) : kFileStateValid;
  SealFfsFile(ffs.data(), fsize);
  std::memcpy(vol + pos, ffs.data(), fsize);
  rep.freeAfter = uint32_t(v.length - Align(pos + fsize, 8));
  // The volume header is untouched (files live outside it): its checksum holds.
  ListFiles(vol, v.length);  // the result must still walk cleanly

  // --- recompress and rebuild the section and the file around it
  Bytes lzNew = LzmaEncodeAlone(plain, props, dict);
  // The new stream is decoded again before it replaces the old one, so an encoding problem shows
  // up here and not at boot.
  if (LzmaDecodeAlone(lzNew.data(), lzNew.size()) != plain)
    Fail("LZMA: round trip of the new stream failed");
  rep.oldCompressed = lzSize;
  rep.newCompressed = lzNew.size();
  // Everything from the section start to the stream, the GUID and its attributes included, is
  // carried over unchanged except for the size.
  const size_t guidedHeader = c.dataOffset - c.sectionOffset;
  const size_t newSection = guidedHeader + lzNew.size();
  if (newSection >= 0xFFFFFF)
    Fail("code file: the new compressed section needs an extended size, not supported");
  const size_t fileStart = c.file.offset, fileHdr = c.file.headerSize;
  // Sections after the compressed one in the same file, kept as they are.
  const size_t restFrom = Align(c.sectionOffset + c.sectionSize, 4),
               fileEnd = fileStart + c.file.size;
  Bytes rest;
  if (restFrom < fileEnd) rest.assign(out.begin() + long(restFrom), out.begin() + long(fileEnd));
  size_t newFileSize = (c.sectionOffset - fileStart) + newSection;
  if (!rest.empty()) newFileSize = Align(newFileSize, 4) + rest.size();
  // A 24-byte header has just a 24-bit size field; the 32-byte form has 64 bits and needs no such
  // limit.
  if (newFileSize > 0xFFFFFF && fileHdr == 24)
    Fail("code file: the new volume image file is too large for its header");
  // The compressed file must be the volume's last: only free space after it.
  const uint8_t erased = c.vol.erasedOnes ? 0xFF : 0x00;
  // The file may change its length, and nothing behind it is moved, so anything but erased bytes
  // there is refused instead of being overwritten.
  for (size_t i = Align(fileEnd, 8); i < c.vol.length; ++i)
    if (out[i] != erased)
      Fail("code file: data at " + Hex(i) +
           " after the compressed file; it is not the volume's last file");
  if (fileStart + newFileSize > c.vol.length)
    Fail("code file: the new compressed file (" + Hex(newFileSize) +
         " bytes) does not fit the volume");
  // Clears everything after the file header to the end of the volume. If the new stream is
  // shorter, no remains of the old one are left in what must read as free space.
  std::memset(out.data() + fileStart + fileHdr, erased, c.vol.length - fileStart - fileHdr);
  uint8_t* sec = out.data() + c.sectionOffset;
  // Copied from code because the same bytes in out have just been erased.
  std::memcpy(sec, code.data() + c.sectionOffset, guidedHeader);
  Wr24(sec, uint32_t(newSection));
  std::memcpy(sec + guidedHeader, lzNew.data(), lzNew.size());
  if (!rest.empty()) {
    // Later sections move with the end of the compressed one and stay 4-byte aligned; the gap is
    // zeroed since it now lies inside the file.
    size_t at = Align(c.sectionOffset + newSection, 4);
    std::memset(out.data() + c.sectionOffset + newSection, 0, at - c.sectionOffset - newSection);
    std::memcpy(out.data() + at, rest.data(), rest.size());
  }
  uint8_t* fhp = out.data() + fileStart;
  if (fileHdr == 32)
    Wr64(fhp + 24, newFileSize);
  else
    Wr24(fhp + 20, uint32_t(newFileSize));
  // The size field is part of the header sum, so sealing follows it.
  SealFfsFile(fhp, newFileSize);
  // The rebuilt volume has to pass the same checks as the input. Bytes of the code file behind
  // this volume were never touched.
  CheckVolume(out.data(), c.vol.length, "new code file");
  ListFiles(out.data(), c.vol.length);
  // Filled in only when everything has succeeded; a caller that catches PatchError finds its
  // report unchanged.
  if (report) *report = rep;
  return out;
}

// ---------------------------------------------------------------- variables

namespace {
constexpr uint16_t kVarStartId = 0x55AA;
// States are reached by clearing bits, as flash allows without an erase: ANDing 0x3F with both
// deletion masks gives 0x3C.
constexpr uint8_t kVarAdded = 0x3F, kVarDeletedMask = 0xFD, kVarInDeletedTransition = 0xFE;

struct Store {
  size_t begin;       // first variable header
  size_t end;         // end of the store
  size_t headerSize;  // 60 authenticated, 32 plain
  // Offsets of these fields from the start of a variable header. The two store formats place them
  // differently, and the other functions go through these values instead of fixed numbers.
  size_t nameSizeAt, dataSizeAt, guidAt;
};

// Finds the variable store right behind the volume header and chooses the header layout by the
// store's signature GUID. Throws unless the store is marked formatted and healthy and fits its
// volume.
Store LocateStore(const Bytes& vars) {
  if (vars.size() < 0x100) Fail("VARS file: only " + Hex(vars.size()) + " bytes");
  Volume v = CheckVolume(vars.data(), vars.size(), "VARS file, volume at offset 0");
  Guid fs;
  std::memcpy(fs.b, vars.data() + 16, 16);
  if (!(fs == kSystemNvData))
    Fail("VARS file: volume file system GUID " + fs.ToString() + " is not the NV data GUID");
  size_t h = v.headerLength;
  Guid sig;
  std::memcpy(sig.b, vars.data() + h, 16);
  Store s;
  if (sig == kAuthVarStore) {
    s.headerSize = 60;
    s.nameSizeAt = 36;
    s.dataSizeAt = 40;
    s.guidAt = 44;
  } else if (sig == kPlainVarStore) {
    s.headerSize = 32;
    s.nameSizeAt = 8;
    s.dataSizeAt = 12;
    s.guidAt = 16;
  } else {
    Fail("VARS file: no variable store header at " + Hex(h) + " (signature " + sig.ToString() +
         ")");
  }
  uint32_t size = Rd32(vars.data() + h + 16);
  if (vars[h + 20] != 0x5A || vars[h + 21] != 0xFE)
    Fail("VARS file: variable store at " + Hex(h) + " is not formatted and healthy (format " +
         Hex(vars[h + 20]) + ", state " + Hex(vars[h + 21]) + ")");
  if (h + size > v.length)
    Fail("VARS file: variable store size " + Hex(size) + " exceeds the volume");
  // The store header is 28 bytes. Behind a 0x48-byte volume header the first variable thus starts
  // at 0x48 + 28 = 0x64.
  s.begin = Align(h + 28, 4);
  s.end = h + size;
  return s;
}

// Calls each with the offset, name size and data size of every variable, deleted ones too, and
// returns the offset where the next one would go. The callback may change bytes in place, as
// AddVariables does with the state, but must not resize the buffer or alter sizes.
template <class F>
size_t WalkVariables(const Bytes& vars, const Store& s, F&& each) {
  size_t off = s.begin;
  while (off + s.headerSize <= s.end && Rd16(vars.data() + off) == kVarStartId) {
    uint32_t ns = Rd32(vars.data() + off + s.nameSizeAt),
             ds = Rd32(vars.data() + off + s.dataSizeAt);
    // The name size is widened first, so two large 32-bit sizes cannot wrap to a small total and
    // slip past the bounds check.
    size_t total = s.headerSize + size_t(ns) + ds;
    if (off + total > s.end)
      Fail("VARS file: variable at " + Hex(off) + " runs past the store end");
    each(off, ns, ds);
    off = Align(off + total, 4);
  }
  // The rest of the store must be erased: a new variable is written there, and leftover data would
  // point to a store this walk does not understand.
  for (size_t i = off; i < s.end; ++i)
    if (vars[i] != 0xFF)
      Fail("VARS file: unrecognised data at " + Hex(i) + " after the last variable");
  return off;
}

bool SameVariable(const Bytes& vars, const Store& s, size_t off, uint32_t ns,
                  const std::u16string& name, const Guid& g) {
  // The stored size counts the terminating zero, so a five-letter name takes 12 bytes. Testing it
  // first keeps the loop below within the stored name.
  if (ns != (name.size() + 1) * 2) return false;
  if (std::memcmp(vars.data() + off + s.guidAt, g.b, 16) != 0) return false;
  const uint8_t* n = vars.data() + off + s.headerSize;
  for (size_t i = 0; i <= name.size(); ++i)
    if (Rd16(n + 2 * i) != (i < name.size() ? uint16_t(name[i]) : 0)) return false;
  return true;
}
}  // namespace

// Returns a copy of the store with the listed variables appended and their older versions marked
// deleted. Space of deleted variables is not reclaimed, so repeated calls use up the store.
Bytes AddVariables(const Bytes& varsIn, const std::vector<Variable>& list) {
  Bytes vars = varsIn;
  Store s = LocateStore(vars);
  for (const auto& var : list) {
    // The walk is repeated for each entry because the previous one moved the end. If a name and
    // GUID occur twice in the list, the second entry deletes the first.
    size_t end = WalkVariables(vars, s, [&](size_t off, uint32_t ns, uint32_t) {
      if (vars[off + 2] == kVarAdded && SameVariable(vars, s, off, ns, var.name, var.guid))
        vars[off + 2] = uint8_t(vars[off + 2] & kVarDeletedMask & kVarInDeletedTransition);
    });
    size_t ns = (var.name.size() + 1) * 2;
    size_t total = s.headerSize + ns + var.data.size();
    if (end + total > s.end) Fail("VARS file: no room for variable of " + Hex(total) + " bytes");
    uint8_t* p = vars.data() + end;
    // Header fields that are not set below, such as the count, time stamp and key index of the
    // authenticated form, end up as zero instead of the erased 0xFF.
    std::memset(p, 0, s.headerSize);
    Wr16(p, kVarStartId);
    p[2] = kVarAdded;
    Wr32(p + 4, var.attributes);
    Wr32(p + s.nameSizeAt, uint32_t(ns));
    Wr32(p + s.dataSizeAt, uint32_t(var.data.size()));
    std::memcpy(p + s.guidAt, var.guid.b, 16);
    for (size_t i = 0; i <= var.name.size(); ++i)
      Wr16(p + s.headerSize + 2 * i, i < var.name.size() ? uint16_t(var.name[i]) : 0);
    // The data follows the name's terminating zero directly; padding comes only after the data,
    // where the bytes stay erased and the walk skips them.
    std::memcpy(p + s.headerSize + ns, var.data.data(), var.data.size());
  }
  // Walks the result once more with an empty callback, purely for the checks, so an inconsistent
  // store throws instead of being returned.
  WalkVariables(vars, s, [](size_t, uint32_t, uint32_t) {});
  return vars;
}

// Returns whether a variable in the added state has this name and GUID; deleted versions do not
// count. data may be NULL to ask just for existence and is left alone when nothing matches. With
// several matches the last one in the store supplies the data.
bool FindVariable(const Bytes& vars, const std::u16string& name, const Guid& guid, Bytes* data) {
  Store s = LocateStore(vars);
  bool found = false;
  WalkVariables(vars, s, [&](size_t off, uint32_t ns, uint32_t ds) {
    if (vars[off + 2] == kVarAdded && SameVariable(vars, s, off, ns, name, guid)) {
      found = true;
      if (data)
        data->assign(vars.begin() + long(off + s.headerSize + ns),
                     vars.begin() + long(off + s.headerSize + ns + ds));
    }
  });
  return found;
}

}  // namespace ovmf
