// See Lzma.h: liblzma's raw coder with the "alone" header written by hand.
#include "Lzma.h"

#include <lzma.h>

namespace ovmf {

using imgtool::Bytes;
using imgtool::Hex;

namespace {

// One properties byte, four of dictionary size and eight of uncompressed size: 1 + 4 + 8.
constexpr size_t kAloneHeaderSize = 13;

[[noreturn]] void Fail(const std::string& what) { throw imgtool::FormatError(what); }

}  // namespace

Bytes LzmaDecodeAlone(const uint8_t* data, size_t size) {
  if (size < kAloneHeaderSize)
    Fail("LZMA stream: " + Hex(size) + " bytes, shorter than its 13-byte header");
  // Offset 5 skips the properties byte and the 32-bit dictionary size.
  uint64_t outSize = imgtool::Reader({data, size}, "LZMA stream").U64(5, "uncompressed size");
  if (outSize == ~0ull)
    Fail("LZMA stream: uncompressed size is \"unknown\"; the firmware needs the real size");
  // Checked before the size is used for an allocation, so a corrupt header cannot ask for a huge
  // buffer. Exactly 1 GiB still passes.
  if (outSize > (1ull << 30))
    Fail("LZMA stream: uncompressed size " + Hex(outSize) + " is implausible");
  Bytes out(outSize);
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX switches off liblzma's memory limit.
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) Fail("LZMA: decoder initialisation failed");
  s.next_in = data;
  s.avail_in = size;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  size_t produced = out.size() - s.avail_out;
  // Released before the checks below, which throw and would otherwise leak the decoder's memory.
  lzma_end(&s);
  // A stream without an end marker may fill the output and still report LZMA_OK, so that counts as
  // success when the size is exact.
  if (r != LZMA_STREAM_END && !(r == LZMA_OK && produced == outSize)) {
    Fail("LZMA stream: decoding failed (liblzma code " + std::to_string(int(r)) + ") after " +
         Hex(produced) + " bytes");
  }
  if (produced != outSize)
    Fail("LZMA stream: decoded " + Hex(produced) + " bytes, header says " + Hex(outSize));
  return out;
}

Bytes LzmaEncodeAlone(const Bytes& plain, uint8_t properties, uint32_t dictSize) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 6)) Fail("LZMA: preset unavailable");
  // The byte packs (pb * 5 + lp) * 9 + lc. For 0x5D (93): lc = 93 % 9 = 3, lp = 10 % 5 = 0, pb =
  // 93 / 45 = 2.
  if (properties >= 9 * 5 * 5) Fail("LZMA: properties byte " + Hex(properties) + " is invalid");
  opt.lc = properties % 9;
  opt.lp = (properties / 9) % 5;
  opt.pb = properties / 45;
  opt.dict_size = dictSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictSize;
  // Known size: no end-of-payload marker, the decoder stops at the size.
  opt.ext_flags = 0;
  opt.ext_size_low = uint32_t(plain.size());
  opt.ext_size_high = uint32_t(uint64_t(plain.size()) >> 32);
  // The EXT variant of the filter is what reads ext_flags and ext_size; LZMA_VLI_UNKNOWN ends the
  // list.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) Fail("LZMA: encoder initialisation failed");
  // The encoder runs in one call and the buffer does not grow, so it has room for data that
  // expands. Running out would return LZMA_OK and fail the check below.
  Bytes out(kAloneHeaderSize + plain.size() + plain.size() / 2 + 65536);
  out[0] = uint8_t((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  imgtool::Put32(out, 1, dictSize);
  imgtool::Put64(out, 5, plain.size());
  s.next_in = plain.data();
  s.avail_in = plain.size();
  s.next_out = out.data() + kAloneHeaderSize;
  s.avail_out = out.size() - kAloneHeaderSize;
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  // Includes the 13 header bytes, since avail_out started that much smaller than the buffer.
  size_t used = out.size() - s.avail_out;
  lzma_end(&s);
  if (r != LZMA_STREAM_END)
    Fail("LZMA: encoding failed (liblzma code " + std::to_string(int(r)) + ")");
  out.resize(used);
  return out;
}

}  // namespace ovmf
