// Tests of ovmf-patch's image editing against the stock OVMF IA-32 files.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Ffs.h"
#include "FirmwareImage.h"
#include "Fv.h"

using namespace ovmf;

namespace {

const char* gKCode = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
const char* gKVars = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
// The PEI volume's run-time address on this firmware, as found by booting it.
constexpr uint32_t kPeiVolumeAddress = 0x820000;

// A file that cannot be opened gives empty Bytes rather than an error; SetUp checks beforehand
// that both files exist.
Bytes Load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// The GUID stored at offset of data.
Guid GuidAt(const Bytes& data, size_t offset) {
  return Guid::Read(imgtool::Reader(data, "test data"), offset, "GUID");
}
// Little-endian, put together byte by byte, so p needs no alignment. The top byte is made unsigned
// before the shift because a value of 0x80 or more would not fit an int.
uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A small TE image as a linker would leave it: StrippedSize 0x80, image base
// 0x10000, one .text section at RVA 0x100 (TE offset 0xA8, after the section
// table), two HIGHLOW relocations.
constexpr uint16_t kStripped = 0x80;
constexpr uint32_t kOldBase = 0x10000;
// 0x80 - 40 = 0x58, because the 40-byte TE header stands in for the first 0x80 bytes of the image.
// RVA 0x150, for example, is TE offset 0xF8.
constexpr size_t kTeAdjust = kStripped - 40;  // RVA - this = offset in TE bytes
// kSlot1 and kSlot2 hold addresses that the relocation table lists. kPlain lies between them and
// is not listed, so rebasing must leave it alone. The table starts at 0x180, where the 0x80 bytes
// of .text from 0x100 end.
constexpr uint32_t kSlot1 = 0x150, kSlot2 = 0x15C, kPlain = 0x154, kRelocRva = 0x180;

// With inPlace false, .text gets a file offset that differs from its RVA, which InsertPeim must
// refuse. The 0x90 filler lets a test recognise untouched bytes. The image is 0x180 - 0x58 + 16 =
// 312 bytes long.
Bytes MakeTe(bool inPlace = true) {
  Bytes te(kRelocRva - kTeAdjust + 16, 0x90);
  te[0] = 'V';
  te[1] = 'Z';
  te[2] = 0x4C;
  te[3] = 0x01;
  te[4] = 1;  // one section
  te[5] = 11;
  te[6] = kStripped & 0xFF;
  te[7] = kStripped >> 8;
  Wr32(&te[8], 0x100);  // entry
  Wr32(&te[12], 0x100);
  // The image base is a 64-bit field: the low half goes here, the high half into the next word.
  Wr32(&te[16], kOldBase);
  Wr32(&te[20], 0);
  Wr32(&te[24], kRelocRva);
  // Size of the relocation block: 8 bytes of header and two 2-byte entries.
  Wr32(&te[28], 12);
  Wr32(&te[32], 0);
  Wr32(&te[36], 0);
  uint8_t* sh = &te[40];
  std::memset(sh, 0, 40);
  std::memcpy(sh, ".text", 5);
  Wr32(sh + 8, 0x80);                      // VirtualSize
  Wr32(sh + 12, 0x100);                    // VirtualAddress
  Wr32(sh + 16, 0x80);                     // SizeOfRawData
  Wr32(sh + 20, inPlace ? 0x100 : 0x200);  // PointerToRawData
  // Absolute addresses as code linked at kOldBase would hold them, for RVA 0x170 and 0x104. They
  // must move along with the image base.
  Wr32(&te[kSlot1 - kTeAdjust], kOldBase + 0x170);
  Wr32(&te[kSlot2 - kTeAdjust], kOldBase + 0x104);
  Wr32(&te[kPlain - kTeAdjust], 0x12345678);
  uint8_t* r = &te[kRelocRva - kTeAdjust];
  Wr32(r, 0x100);
  Wr32(r + 4, 12);
  // An entry has its type in the top 4 bits and the offset from the block's RVA in the low 12, so
  // slots 0x150 and 0x15C give 0x3050 and 0x305C.
  uint16_t e[2] = {uint16_t(0x3000 | (kSlot1 - 0x100)), uint16_t(0x3000 | (kSlot2 - 0x100))};
  std::memcpy(r + 8, e, 4);
  return te;
}

const Guid kName = Guid::Parse("5C2A9D1E-3F4B-4C6D-8E7F-A1B2C3D4E5F6");

// Wraps a TE image as the only section of an FFS file: 24 bytes of file header, 4 of section
// header, then the image. MakeTe's 312 bytes give a file size of 340 and a section size of 316,
// which leaves out the file header. The third byte of both sizes is zero, so the file must stay
// below 64 KiB.
Bytes MakeFfs(const Bytes& te, uint8_t sectionType = 0x12) {
  Bytes f(24 + 4 + te.size());
  kName.Store(f, 0);
  f[18] = 0x06;
  f[19] = 0;
  f[20] = uint8_t(f.size());
  f[21] = uint8_t(f.size() >> 8);
  f[22] = 0;
  f[23] = 0xF8;
  size_t s = te.size() + 4;
  f[24] = uint8_t(s);
  f[25] = uint8_t(s >> 8);
  f[26] = 0;
  f[27] = sectionType;
  std::memcpy(&f[28], te.data(), te.size());
  // Sealing comes last, once the header fields and contents are in place. A header byte changed
  // afterwards gets the file refused over its header checksum, as badSum shows further down.
  imgtool::SealFfsFile(f);
  return f;
}

class StockFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests can rely on both images
    // being loaded.
    if (!std::filesystem::exists(gKCode) || !std::filesystem::exists(gKVars))
      GTEST_SKIP() << "ovmf-ia32 not installed";
    code_ = Load(gKCode);
    vars_ = Load(gKVars);
  }
  Bytes code_, vars_;
};

TEST_F(StockFirmware, PeimLandsRebasedInFreeSpaceAndTheImageStillParses) {
  Bytes te = MakeTe();
  InsertReport rep;
  Bytes out = InsertPeim(code_, MakeFfs(te), 0, &rep);
  ASSERT_EQ(out.size(), code_.size());
  EXPECT_EQ(rep.peiVolumeBase, kPeiVolumeAddress);

  Bytes before = ExtractPeiVolume(code_), after = ExtractPeiVolume(out);
  ASSERT_EQ(before.size(), after.size());
  // Find our file by walking the new volume independently of the report.
  const imgtool::FoundFile* ours = nullptr;
  // Kept in a variable of its own because ours points into it.
  auto files = imgtool::ListFiles(imgtool::Reader(after, "PEI volume"));
  for (const auto& f : files)
    if (GuidAt(after, f.offset) == kName) ours = &f;
  ASSERT_NE(ours, nullptr);
  // The new file comes after the stock ones, so their order does not change.
  EXPECT_EQ(ours, &files.back());
  EXPECT_EQ(ours->offset % 8, 0u);
  EXPECT_EQ(after[ours->offset + 23], 0xF8);
  // Everything outside our file is the stock volume, byte for byte.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i < ours->offset || i >= ours->offset + ours->size) {
      ASSERT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
  // The space it took was all 0xFF before, so no stock data was overwritten.
  for (size_t i = ours->offset; i < ours->offset + ours->size; ++i) ASSERT_EQ(before[i], 0xFF);

  const uint8_t* t = after.data() + ours->offset + 24 + 4;
  // The TE image starts 28 bytes into the file, after the 24-byte file header and the 4-byte
  // section header.
  const uint32_t teAddress = kPeiVolumeAddress + uint32_t(ours->offset) + 28;
  const uint32_t newBase = teAddress + kStripped - 40;
  EXPECT_EQ(Rd32(t + 16), newBase);
  EXPECT_EQ(Rd32(t + 20), 0u);
  EXPECT_EQ(Rd32(t + kSlot1 - kTeAdjust), newBase + 0x170);
  EXPECT_EQ(Rd32(t + kSlot2 - kTeAdjust), newBase + 0x104);
  EXPECT_EQ(Rd32(t + kPlain - kTeAdjust), 0x12345678u);
  // Code bytes away from the relocations are untouched.
  EXPECT_EQ(t[0x160 - kTeAdjust], 0x90);

  // UEFIExtract, a parser we did not write, finds nothing invalid.
  if (std::system("command -v UEFIExtract >/dev/null 2>&1") == 0) {
    // This part runs only where the tool is installed. The process id in the name keeps test runs
    // going on at the same time apart.
    auto dir =
        std::filesystem::temp_directory_path() / ("ovmfpatch-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto fd = dir / "patched.fd";
    {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the tool reads the file.
      std::ofstream(fd, std::ios::binary)
          .write(reinterpret_cast<const char*>(out.data()), long(out.size()));
    }
    std::string cmd = "cd '" + dir.string() + "' && UEFIExtract patched.fd report > log.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream rpt(dir / "patched.fd.report.txt");
    std::string text((std::istreambuf_iterator<char>(rpt)), {});
    std::ifstream lg(dir / "log.txt");
    std::string log((std::istreambuf_iterator<char>(lg)), {});
    // Both texts are in memory by now, so the directory can go before the checks.
    std::filesystem::remove_all(dir);
    EXPECT_NE(text.find("5C2A9D1E-3F4B-4C6D-8E7F-A1B2C3D4E5F6"), std::string::npos);
    EXPECT_NE(text.find("TE image"), std::string::npos);
    // Lower-casing waits until the GUID and "TE image" have been matched as printed; after it, one
    // search finds "invalid" in any capitalisation.
    for (auto* s : {&text, &log})
      for (auto& ch : *s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(text.find("invalid"), std::string::npos);
    EXPECT_EQ(log.find("invalid"), std::string::npos);
  }
}

TEST_F(StockFirmware, BadInputsAreRefusedWithTheirReason) {
  // Gives the text of the PatchError. "accepted" contains none of the expected phrases, so an
  // input that gets through fails its check.
  auto reason = [&](const Bytes& c, const Bytes& f) -> std::string {
    try {
      InsertPeim(c, f, 0, nullptr);
    } catch (const PatchError& e) {
      return e.what();
    }
    return "accepted";
  };
  Bytes ffs = MakeFfs(MakeTe());
  Bytes notFirmware(code_.size(), 0x5A);
  EXPECT_NE(reason(notFirmware, ffs).find("_FVH"), std::string::npos);
  // Padded with 0xFF to the size of the code image, the variable store must be refused for a
  // different reason than notFirmware.
  Bytes varsAsCode = vars_;
  varsAsCode.resize(code_.size(), 0xFF);
  EXPECT_NE(reason(varsAsCode, ffs).find("not an FFS volume"), std::string::npos);
  Bytes badSum = ffs;
  badSum[0] ^= 1;
  EXPECT_NE(reason(code_, badSum).find("header checksum"), std::string::npos);
  EXPECT_NE(reason(code_, MakeFfs(MakeTe(), 0x10)).find("no TE section"), std::string::npos);
  EXPECT_NE(reason(code_, MakeFfs(MakeTe(false))).find("execute in place"), std::string::npos);
  // 40 bytes hold the two headers and 12 bytes of the TE image, while the file header still claims
  // 340.
  Bytes truncated(ffs.begin(), ffs.begin() + 40);
  EXPECT_NE(reason(code_, truncated).find("does not match"), std::string::npos);
}

TEST(Lzma, AloneLayoutCarriesTheRealSize) {
  Bytes plain(100000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t((i * 7919) >> 5);
  // The output starts with 13 bytes of header: one property byte, a 4-byte dictionary size and the
  // 8-byte little-endian length. The format also allows all ones there for an unknown length,
  // which the size check below rules out.
  Bytes z = LzmaEncodeAlone(plain, 0x5D, 1u << 24);
  ASSERT_GT(z.size(), 13u);
  EXPECT_EQ(z[0], 0x5D);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= uint64_t(z[5 + i]) << (8 * i);
  EXPECT_EQ(size, plain.size());
  EXPECT_EQ(LzmaDecodeAlone(z.data(), z.size()), plain);
  // Half a stream must raise PatchError, not come back as shorter data.
  Bytes cut(z.begin(), z.begin() + long(z.size() / 2));
  EXPECT_THROW(LzmaDecodeAlone(cut.data(), cut.size()), PatchError);
}

TEST_F(StockFirmware, VariablesGoIntoTheStoreInItsLayout) {
  Variable setup{u"Setup", Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"), 7, Bytes(0xD53, 0)};
  setup.data[0xCF1] = 1;
  // The last byte is nonzero, so a copy that lost it would fail the full comparison after the
  // second write.
  setup.data[0xD52] = 0x5E;
  Variable pch{u"PchSetup", Guid::Parse("4570B7F1-ADE8-4943-8DC3-406472842384"), 7,
               Bytes(0x17E8, 0)};
  pch.data[6] = 1;
  Bytes out = AddVariables(vars_, {setup, pch});
  ASSERT_EQ(out.size(), vars_.size());
  // The layout the firmware itself writes: first header right after the store
  // header, StartId 0x55AA, state 0x3F, name right after the 60-byte header,
  // data right after the name, the next header 4-byte aligned.
  const size_t first = 0x64;
  EXPECT_EQ(out[first] | out[first + 1] << 8, 0x55AA);
  EXPECT_EQ(out[first + 2], 0x3F);
  EXPECT_EQ(Rd32(&out[first + 36]), 12u);
  EXPECT_EQ(Rd32(&out[first + 40]), 0xD53u);
  EXPECT_EQ(GuidAt(out, first + 44), setup.guid);
  // The name is UTF-16 with its terminator: 6 characters in 12 bytes, which agrees with the name
  // size checked above and puts the data at 60 + 12 = 72.
  EXPECT_EQ(std::memcmp(&out[first + 60], "S\0e\0t\0u\0p\0\0\0", 12), 0);
  EXPECT_EQ(out[first + 72 + 0xCF1], 1);
  // Rounds up to a multiple of 4: 100 + 72 + 3411 = 3583 becomes 3584.
  const size_t second = (first + 72 + 0xD53 + 3) / 4 * 4;
  EXPECT_EQ(out[second] | out[second + 1] << 8, 0x55AA);
  EXPECT_EQ(std::memcmp(&out[second + 60], "P\0c\0h\0S\0e\0t\0u\0p\0\0\0", 18), 0);
  EXPECT_EQ(out[second + 78 + 6], 1);
  // Outside the two variables nothing changed.
  const size_t end = second + 78 + 0x17E8;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i < first || i >= end) {
      ASSERT_EQ(out[i], vars_[i]) << "offset " << i;
    }
  }

  // A second write of "Setup" retires the first copy.
  setup.data[0xCF1] = 0;
  Bytes again = AddVariables(out, {setup});
  // Going from 0x3F to 0x3C only clears two state bits. The old copy stays where it was, and the
  // search below must pass over it to reach the new data.
  EXPECT_EQ(again[first + 2], 0x3C);
  Bytes got;
  ASSERT_TRUE(FindVariable(again, u"Setup", setup.guid, &got));
  EXPECT_EQ(got, setup.data);
  // A name that is merely the beginning of a stored one must not match.
  EXPECT_FALSE(FindVariable(again, u"Setu", setup.guid, nullptr));

  Bytes broken = vars_;
  // Byte 0x48 lies in the store header, ahead of the first variable at 0x64, so damage there must
  // stop the write.
  broken[0x48] ^= 0xFF;
  EXPECT_THROW(AddVariables(broken, {setup}), PatchError);
}

}  // namespace
