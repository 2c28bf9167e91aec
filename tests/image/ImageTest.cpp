// Checks of the built firmware image (build/image/BoardIoPei.{efi,te,ffs,fv}),
// of the image tools against corrupted inputs, and of the module build check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "ImageFormats.h"

using namespace imgtool;
namespace fs = std::filesystem;

#ifndef BIOP_NO_IMAGE

namespace {

// The value of the first "<prefix><upper-case hex digits>h<suffix>" in the
// text of a UEFIExtract report.
std::optional<uint64_t> HexField(const std::string& text, const std::string& prefix,
                                 const std::string& suffix = "") {
  // A prefix without digits or without the suffix does not end the search; it goes on one
  // character later. With prefix "Data checksum: " and suffix ", valid", the text "Data checksum:
  // 5Ah, valid" gives 0x5A, and "5Ah, invalid" gives nothing.
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const size_t digits = at + prefix.size();
    size_t n = 0;
    // strchr also finds the terminating NUL of its string, so without the test for it a NUL byte
    // in the report would count as a digit.
    while (digits + n < text.size() && text[digits + n] != '\0' &&
           std::strchr("0123456789ABCDEF", text[digits + n]))
      ++n;
    if (n > 0 && text.compare(digits + n, suffix.size() + 1, "h" + suffix) == 0)
      return std::stoull(text.substr(digits, n), nullptr, 16);
  }
  return std::nullopt;
}

const std::string kDir = BIOP_IMAGE_DIR;
// Every platform's image: the default one in kDir, the others in kDir/<name>.
struct PlatformImage {
  std::string name, dir;
};
// The first name in the comma-separated BIOP_PLATFORMS is the default platform: images is still
// empty when its folder is chosen. Moving another name to the front would make the tests look for
// its image in the wrong folder.
std::vector<PlatformImage> PlatformImages() {
  std::vector<PlatformImage> images;
  std::istringstream names(BIOP_PLATFORMS);
  for (std::string name; std::getline(names, name, ',');)
    images.push_back({name, images.empty() ? kDir : kDir + "/" + name});
  return images;
}
// Held in 64 bits, so that sums of flash addresses near 4 GiB do not wrap.
const uint64_t kFvBase = BIOP_FV_BASE;
// The module's budget as a TE image (docs/size-policy.md).
constexpr size_t kTeSizeLimit = BIOP_TE_BUDGET;

// A file that cannot be opened gives an empty string, not an error; the caller's search in the
// text then fails.
std::string Text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// All problems one check finds: a thrown FormatError counts as one.
std::vector<std::string> Problems(const std::function<std::vector<std::string>()>& check) {
  try {
    return check();
  } catch (const FormatError& e) {
    // Only FormatError becomes text. Another exception passes through and fails the test, so a
    // crash in a tool is not taken for a proper refusal.
    return {e.what()};
  }
}

// An empty list gives "", so comparing with "" passes when there is no problem and prints every
// problem when there is one.
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& p : v) s += p + "\n";
  return s;
}

// For a section at RVA 0x1000 whose data starts at file offset 0x400, RVA 0x1010 gives 0x410. An
// RVA in no section throws.
uint32_t FileOffsetOfRva(const PeImage& pe, uint32_t rva) {
  const SectionHeader* s = pe.SectionFor(rva, 1);
  if (!s) throw FormatError("test: RVA " + Hex(rva) + " has no section");
  return s->pointerToRawData + (rva - s->virtualAddress);
}

// Loads the four files of one image folder. Members are initialised in the order they are
// declared, so dir must stay first: the others build their paths from it. Only the PE is parsed
// here; the rest stay raw bytes for the tests to parse or damage.
struct Built {
  explicit Built(const std::string& folder = kDir) : dir(folder) {}
  std::string dir;
  PeImage pe = ParsePe(ReadFile(dir + "/BoardIoPei.efi"));
  Bytes te = ReadFile(dir + "/BoardIoPei.te");
  Bytes ffs = ReadFile(dir + "/BoardIoPei.ffs");
  Bytes fv = ReadFile(dir + "/BoardIoPei.fv");
};

// The RVA lld's map gives the entry symbol (i386 decoration: one more "_").
uint32_t MapRva(const Built& b, const std::string& symbol) {
  std::istringstream map(Text(b.dir + "/BoardIoPei.map"));
  std::string line;
  // A symbol line holds section:offset, name and absolute address; titles and blank lines fail the
  // read or the name test. Subtracting the image base turns the address into an RVA.
  while (std::getline(map, line)) {
    std::istringstream fields(line);
    std::string where, name, address;
    if (fields >> where >> name >> address && name == symbol)
      return static_cast<uint32_t>(std::stoull(address, nullptr, 16) - b.pe.imageBase);
  }
  // Zero stands for a symbol not found, which then differs from the image's entry point and fails
  // the comparison.
  return 0;
}

// The checks that every platform's image must pass.
class PlatformImageTest : public testing::TestWithParam<PlatformImage> {};

}  // namespace

// The platform's name becomes the end of the test's name, so it must be unique and made of
// letters, digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Platforms, PlatformImageTest, testing::ValuesIn(PlatformImages()),
                         [](const auto& info) { return info.param.name; });

TEST_P(PlatformImageTest, PeExecutesInPlaceWithNoWritableData) {
  const Built b(GetParam().dir);
  EXPECT_EQ(Joined(CheckXipImage(b.pe)), "");
  EXPECT_EQ(WritableBytes(b.pe), 0u);
  EXPECT_LE(b.te.size(), kTeSizeLimit);
  const std::vector<Relocation> relocs = ReadRelocations(b.pe);
  // Without this the loop below would pass on an image with no relocations at all.
  ASSERT_FALSE(relocs.empty());
  // Targets are absolute addresses, so both bounds include the image base; the upper one is
  // exclusive.
  for (const Relocation& r : relocs) {
    EXPECT_GE(r.target, b.pe.imageBase);
    EXPECT_LT(r.target, b.pe.imageBase + b.pe.sizeOfImage);
  }
  // The entry point is the module's _ModuleEntryPoint, as the linker placed it.
  EXPECT_EQ(b.pe.addressOfEntryPoint, MapRva(b, "__ModuleEntryPoint"));
  // No part of the image may reach into the ECAM window, the sideband
  // window or MCHBAR: it lives in the top of the 4 GiB space.
  EXPECT_GE(b.pe.imageBase, 0xFF000000u);
  std::printf("%s: TE %zu bytes, PE %zu bytes, writable %u bytes, image base %s, entry RVA %s\n",
              GetParam().name.c_str(), b.te.size(), b.pe.file.size(), WritableBytes(b.pe),
              Hex(b.pe.imageBase).c_str(), Hex(b.pe.addressOfEntryPoint).c_str());
}

TEST_P(PlatformImageTest, TeAgreesWithThePeItCameFrom) {
  const Built b(GetParam().dir);
  EXPECT_EQ(Joined(CompareTeWithPe(b.te, b.pe)), "");
  EXPECT_EQ(ConvertToTe(b.pe), b.te);
  // The conversion drops all bytes before the section table and puts the TE header there. With the
  // table at 0x178 and a header of 0x28 bytes, the TE is 0x150 bytes shorter than the PE.
  EXPECT_EQ(b.te.size(), b.pe.file.size() - b.pe.sectionTableOffset + kTeHeaderSize);
}

TEST_P(PlatformImageTest, VolumeHoldsThePeimWhereItsImageBaseSaysItRuns) {
  const Built b(GetParam().dir);
  const FirmwareVolume v = ParseFv(b.fv);
  // Fatal, as the next line indexes the list; the same holds for the section count below.
  ASSERT_EQ(v.files.size(), 1u);
  const FfsFile& f = v.files[0];
  EXPECT_EQ(f.name.ToString(), "2F6DA2C6-6ED9-43B2-B615-902A280CEA8A");
  EXPECT_EQ(f.type, kFvFileTypePeim);
  ASSERT_EQ(f.sections.size(), 2u);
  EXPECT_EQ(f.sections[0].type, kSectionTe);
  EXPECT_EQ(f.sections[1].type, kSectionUserInterface);
  const uint8_t* ui = &b.fv[v.fileOffsets[0] + f.sections[1].offset];
  std::string name;
  // The name is UTF-16, low byte first. The bound i + 1 keeps the second byte inside the section
  // when its length is odd. The terminator is read too, so the expected name ends in an explicit
  // NUL: 11 units for 10 letters.
  for (uint32_t i = 0; i + 1 < f.sections[1].length; i += 2)
    name += static_cast<char>(ui[i] | ui[i + 1] << 8);
  EXPECT_EQ(name, std::string("BoardIoPei") + '\0');
  // The section's offset counts from the start of its file, so the file's own offset in the volume
  // is added.
  const uint32_t teAt = v.fileOffsets[0] + f.sections[0].offset;
  EXPECT_TRUE(std::equal(b.te.begin(), b.te.end(), b.fv.begin() + teAt));
  EXPECT_TRUE(std::equal(b.ffs.begin(), b.ffs.end(), b.fv.begin() + v.fileOffsets[0]));
  EXPECT_EQ(kFvBase + teAt, TeHeaderAddress(ParseTe(b.te)));
  // The code runs at its linked address: section bytes in flash sit at
  // ImageBase + RVA.
  for (const SectionHeader& s : b.pe.sections) {
    // In flash the TE header replaces all that came before the section table. With the table at
    // 0x178 and a 0x28-byte header, data at PE file offset 0x400 lies 0x400 - 0x178 + 0x28 = 0x2B0
    // bytes after the start of the TE. That address must equal the linked one, because nothing
    // relocates code that runs in place.
    EXPECT_EQ(kFvBase + teAt + kTeHeaderSize + s.pointerToRawData - b.pe.sectionTableOffset,
              uint64_t{b.pe.imageBase} + s.virtualAddress)
        << s.name;
  }
}

// Each corruption of a good file must be caught, with a message that says what.
TEST(Image, ToolsRejectCorruptedInputs) {
  const Built b;
  // The file offset of the "PE" signature, from the low 16 bits of e_lfanew at 0x3C.
  const uint32_t nt = b.pe.file[0x3C] | b.pe.file[0x3D] << 8;
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const uint32_t opt = nt + 24;
  const uint32_t firstReloc = FileOffsetOfRva(b.pe, ReadRelocations(b.pe)[0].rva);
  // The first relocation block: page RVA at +0, block size at +4, then 16-bit entries from +8. The
  // cases below patch these fields.
  const uint32_t relocDir = FileOffsetOfRva(b.pe, b.pe.Directory(kDirBaseReloc).virtualAddress);
  auto checkPe = [](const Bytes& f) { return CheckXipImage(ParsePe(f)); };
  const Bytes& te = b.te;
  const PeImage& pe = b.pe;
  auto checkTe = [&pe](const Bytes& f) { return CompareTeWithPe(f, pe); };
  // The TE's relocation table, in the TE file.
  const TeHeader teHeader = ParseTe(te);
  // The TE keeps the PE's RVAs although its file is shorter, so an RVA becomes a file offset by
  // taking off what was cut. For RVA 0x1000, stripped size 0x178 and header size 0x28 that is
  // 0x1000 - 0x150 = 0xEB0. This relies on RVAs and PE file offsets being equal, as in an image
  // that runs in place.
  const uint32_t teRelocs =
      teHeader.baseReloc.virtualAddress - (teHeader.strippedSize - kTeHeaderSize);
  // This reader reports by throwing, so its result is dropped and an empty list means no problem;
  // Problems turns the exception into text. The FFS and volume checks are wrapped the same way.
  auto checkTeRelocations = [](const Bytes& f) {
    ReadTeRelocations(f);
    return std::vector<std::string>{};
  };
  // What fv takes; check-image takes the FFS file through the same check.
  auto checkFfs = [](const Bytes& f) {
    CheckPeimFile(f);
    return std::vector<std::string>{};
  };
  const uint32_t ffsTe = ParseFfsFile(b.ffs).sections[0].offset;
  auto checkFv = [](const Bytes& f) {
    ParseFv(f);
    return std::vector<std::string>{};
  };
  // One damaged input: a good file, the edit that spoils a copy of it, the check to run, and words
  // its message must contain. good points into b and the edits capture locals by reference, so the
  // table must not outlive this test.
  struct Case {
    const char* what;
    const Bytes* good;
    std::function<void(Bytes&)> corrupt;
    std::function<std::vector<std::string>(const Bytes&)> check;
    const char* expected;
  };
  // Offsets follow the file formats. A section header's flags are four bytes at +36, low byte
  // first, so 0x80 at +39 sets bit 31 (writable) and 0x80 at +36 sets bit 7 (uninitialised data).
  // In an FFS header the type is at 18 and the state at 23. In a volume header the length starts
  // at 32, the signature at 40 and the attributes at 44.
  const Case cases[] = {
      {"PE cut short", &b.pe.file, [](Bytes& f) { f.resize(0x30); }, checkPe, "e_lfanew"},
      {"no MZ", &b.pe.file, [](Bytes& f) { f[0] = 'X'; }, checkPe, "MZ"},
      {"e_lfanew past the end", &b.pe.file, [](Bytes& f) { Put32(f, 0x3C, 0x7FFFFFF0); }, checkPe,
       "PE signature"},
      {"section table past the end", &b.pe.file, [&](Bytes& f) { Put16(f, nt + 6, 0x4000); },
       checkPe, "section table"},
      {"writable section", &b.pe.file, [&](Bytes& f) { f[pe.sectionTableOffset + 39] |= 0x80; },
       checkPe, "writable"},
      {"uninitialised data", &b.pe.file, [&](Bytes& f) { f[pe.sectionTableOffset + 36] |= 0x80; },
       checkPe, "uninitialised"},
      {"import directory", &b.pe.file,
       [&](Bytes& f) {
         // The data directories start 96 bytes into the optional header, 8 bytes each. Imports are
         // entry 1, so the RVA is at 104 and the size at 108; relocations are entry 5.
         Put32(f, opt + 104, 0x100);
         Put32(f, opt + 108, 0x14);
       },
       checkPe, "imports"},
      {"entry point outside code", &b.pe.file, [&](Bytes& f) { Put32(f, opt + 16, 0x10); }, checkPe,
       "entry point"},
      {"relocation out of the image", &b.pe.file, [&](Bytes& f) { Put32(f, firstReloc, 0x1000); },
       checkPe, "outside the image"},
      {"relocation of a 64-bit type", &b.pe.file,
       [&](Bytes& f) { f[relocDir + 9] = static_cast<uint8_t>((f[relocDir + 9] & 0x0F) | 0xA0); },
       checkPe, "not HIGHLOW"},
      {"relocation block size", &b.pe.file, [&](Bytes& f) { Put32(f, relocDir + 4, 3); }, checkPe,
       "block size"},
      {"relocations stripped", &b.pe.file, [&](Bytes& f) { Put32(f, opt + 96 + 8 * 5 + 4, 0); },
       checkPe, "no base relocations"},
      {"TE signature", &te, [](Bytes& f) { f[0] = 'X'; }, checkTe, "VZ"},
      {"TE image base", &te, [](Bytes& f) { Put64(f, 16, 0xFFF10000); }, checkTe, "ImageBase"},
      {"TE entry point", &te, [](Bytes& f) { Put32(f, 8, 0x400); }, checkTe, "AddressOfEntryPoint"},
      {"TE stripped size", &te,
       [&](Bytes& f) { Put16(f, 6, static_cast<uint16_t>(pe.sectionTableOffset + 0x10)); }, checkTe,
       "StrippedSize"},
      {"TE relocation directory", &te, [](Bytes& f) { Put32(f, 28, 0); }, checkTe,
       "relocation directory size"},
      {"TE section bytes", &te, [](Bytes& f) { f[f.size() / 2] ^= 0x5A; }, checkTe, "differ"},
      {"FFS data byte", &b.ffs, [](Bytes& f) { f[0x40] ^= 1; }, checkFfs, "data checksum"},
      {"FFS type", &b.ffs, [](Bytes& f) { f[18] = 0x07; }, checkFfs, "header checksum"},
      {"FFS state", &b.ffs, [](Bytes& f) { f[23] = 0xFF; }, checkFfs, "State"},
      {"FFS size", &b.ffs, [](Bytes& f) { f.resize(f.size() - 8); }, checkFfs, "runs past the end"},
      // State bits as erase polarity 1 stores them: 0xF8 is "data valid".
      {"FFS state deleted", &b.ffs, [](Bytes& f) { f[23] = 0xE8; }, checkFfs,
       "the file is deleted"},
      {"FFS state bit 7", &b.ffs, [](Bytes& f) { f[23] = 0x78; }, checkFfs, "reserved bit 7"},
      {"FFS state bit 6", &b.ffs, [](Bytes& f) { f[23] = 0xB8; }, checkFfs, "reserved bit 6"},
      {"FFS trailing bytes", &b.ffs, [](Bytes& f) { f.resize(f.size() + 100, 0); }, checkFfs,
       "0x64 bytes follow the file's Size"},
      {"FFS TE relocation type", &b.ffs,
       [&](Bytes& f) {
         // Byte 9 of a block is the high byte of its first entry. The upper four bits are the
         // type, set here to 10; the lower four belong to the page offset and are kept.
         f[ffsTe + teRelocs + 9] = static_cast<uint8_t>((f[ffsTe + teRelocs + 9] & 0x0F) | 0xA0);
         // The edit breaks the file's data checksum. Sealing the file again lets the check get as
         // far as the relocations, which this case is about.
         SealFfsFile(f);
       },
       checkFfs, "not HIGHLOW"},
      {"TE relocation block of size 0", &te, [&](Bytes& f) { Put32(f, teRelocs + 4, 0); },
       checkTeRelocations, "relocation block size 0x0 is invalid"},
      {"TE relocation block too large", &te, [&](Bytes& f) { Put32(f, teRelocs + 4, 0x7FFFFFF0); },
       checkTeRelocations, "relocation block size 0x7FFFFFF0 is invalid"},
      {"TE relocation of a 64-bit type", &te,
       [&](Bytes& f) { f[teRelocs + 9] = static_cast<uint8_t>((f[teRelocs + 9] & 0x0F) | 0xA0); },
       checkTeRelocations, "relocation type 10"},
      {"TE relocation page far outside", &te, [&](Bytes& f) { Put32(f, teRelocs, 0xFFFFF000); },
       checkTeRelocations, "does not patch file-backed bytes of a section"},

      {"FV length", &b.fv, [](Bytes& f) { f[33] ^= 0x10; }, checkFv, "FvLength"},
      {"FV attributes", &b.fv, [](Bytes& f) { f[44] ^= 0x01; }, checkFv, "header checksum"},
      {"FV signature", &b.fv, [](Bytes& f) { f[40] = 'x'; }, checkFv, "_FVH"},
      {"FV free space", &b.fv, [](Bytes& f) { f[f.size() - 3] = 0; }, checkFv, "not erased"},
      {"FV file inside", &b.fv, [](Bytes& f) { f[kFvHeaderSize + 0x50] ^= 0x80; }, checkFv,
       "data checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils a fresh copy, so the good bytes stay whole for the cases after it.
    Bytes bad = *c.good;
    c.corrupt(bad);
    const std::string found = Joined(Problems([&] { return c.check(bad); }));
    // A substring is enough, since one edit may cause several problems; the words tie the refusal
    // to the intended check.
    EXPECT_NE(found.find(c.expected), std::string::npos)
        << "expected \"" << c.expected << "\", got: " << found;
    // The untouched input passes the same check.
    EXPECT_EQ(Joined(Problems([&] { return c.check(*c.good); })), "");
  }
}

// check-image names the file each problem is about.
TEST(Image, CheckImageNamesTheFileAtFault) {
  const Built b;
  const ImageSet good{{"m.efi", b.pe.file}, {"m.te", b.te}, {"m.ffs", b.ffs}, {"m.fv", b.fv}};
  // The unchanged set must pass first, or a problem found below might not come from the edit.
  EXPECT_EQ(Joined(CheckImageSet(good, kFvBase)), "");
  // The last case wraps the same TE under another GUID and name in a well-formed volume, so the
  // volume itself parses and only its contents fail to match.
  const struct {
    const char* what;
    std::function<void(ImageSet&)> corrupt;
    const char* expected;  // the start of one problem
  } cases[] = {
      {"PE writable",
       [](ImageSet& s) { s.pe.bytes[ParsePe(s.pe.bytes).sectionTableOffset + 39] |= 0x80; },
       "m.efi: section .text is writable"},
      {"TE bytes", [](ImageSet& s) { s.te.bytes[s.te.bytes.size() / 2] ^= 0x5A; },
       "m.te: TE bytes of section"},
      {"FFS trailing bytes", [](ImageSet& s) { s.ffs.bytes.resize(s.ffs.bytes.size() + 100, 0); },
       "m.ffs: FFS file: 0x64 bytes follow"},
      {"volume without the FFS file",
       [&](ImageSet& s) { s.fv.bytes = BuildFv(BuildFfs(kFirmwareFileSystem2Guid, b.te, u"X")); },
       "m.fv: the volume does not hold the FFS file m.ffs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageSet set = good;
    c.corrupt(set);
    const std::vector<std::string> problems = CheckImageSet(set, kFvBase);
    // One edit may upset more than one file's checks, so it is enough that one problem starts with
    // the expected text. rfind from position 0 tests only the start of the string.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
      return p.rfind(c.expected, 0) == 0;
    })) << Joined(problems);
  }
}

TEST(Image, ToolsRoundTripTheirOwnFormats) {
  const Built b;
  // Rebuilding must give the same bytes, so anything that varies between runs, such as a time
  // stamp, would fail here.
  EXPECT_EQ(BuildFfs(kBoardIoPeiFileGuid, b.te, u"BoardIoPei"), b.ffs);
  EXPECT_EQ(BuildFv(b.ffs), b.fv);
  EXPECT_THROW(BuildFfs(kBoardIoPeiFileGuid, b.pe.file, u"x"), FormatError);  // a PE is not a TE
  // The last group is one digit short.
  EXPECT_THROW(Guid::Parse("2F6DA2C6-6ED9-43B2-B615-902A280CEA8"), FormatError);
  EXPECT_EQ(Guid::Parse(kBoardIoPeiFileGuid.ToString()), kBoardIoPeiFileGuid);
}

// The module build check: every module file compiled as the image compiles
// it, free of constructors, writable data and foreign externals.
TEST_P(PlatformImageTest, ModuleObjectsAreClean) {
  std::vector<std::pair<std::string, Bytes>> objects;
  // The folder is read in no fixed order; that changes only the order of the problems printed.
  for (const auto& e : fs::directory_iterator(GetParam().dir + "/obj")) {
    if (e.path().extension() == ".obj")
      objects.emplace_back(e.path().filename().string(), ReadFile(e.path()));
  }
  // A missing or half-filled set of objects would otherwise pass, as there would be little or
  // nothing to complain about.
  ASSERT_GE(objects.size(), 10u);
  EXPECT_EQ(Joined(CheckObjects(objects)), "");
}

TEST(ModuleBuildCheck, CatchesWhatMustNotEnterTheImage) {
  struct Case {
    const char* source;
    const char* expected;  // empty: no problem at all
  };
  // ConstTable is the counterexample: constant data must raise no problem, or the check would
  // refuse ordinary tables.
  const Case cases[] = {
      {"GlobalConstructor", "global constructor"},
      {"WritableGlobal", "writable data"},
      {"StaticLocal", "writable data"},
      {"HostCall", "unresolved external _malloc"},
      {"FloatMath", "unresolved external"},
      {"ConstTable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string path = std::string(BIOP_OBJCASE_DIR) + "/" + c.source + ".obj";
    const std::string found = Joined(CheckObjects({{c.source, ReadFile(path)}}));
    // Needs its own branch: searching for an empty string succeeds in any text, so find would
    // accept every problem.
    if (*c.expected == 0) {
      EXPECT_EQ(found, "");
    } else {
      EXPECT_NE(found.find(c.expected), std::string::npos) << found;
    }
  }
  // Ten bytes are fewer than the 20 of an object's file header, so this throws instead of
  // returning a problem.
  EXPECT_THROW(CheckObject(Bytes(10, 0), "short"), FormatError);
  // A linked PE starts with "MZ", which read as an object's machine field is 0x5A4D, not the
  // 0x014C of i386. That is a problem in the list, not an exception.
  const Bytes pe = ReadFile(kDir + "/BoardIoPei.efi");
  EXPECT_NE(Joined(CheckObjects({{"pe", pe}})).find("not i386"), std::string::npos);
}

// UEFIExtract, written by others, must parse the volume and the file in it,
// find the TE section and the module's name, and report nothing invalid.
TEST(Image, UefiExtractParsesTheVolume) {
  const Built b;
  const fs::path work =
      fs::temp_directory_path() / ("biop-uefiextract-" + std::to_string(::getpid()));
  // The process id can come round again, so a folder left by an earlier run is removed before its
  // old dump can be read as this run's.
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(kDir + "/BoardIoPei.fv", work / "BoardIoPei.fv");
  // The command changes into the work folder first, so that the report and the dump land beside
  // the copied volume. Error output goes to out.txt as well, for the failure message and the
  // search below.
  const std::string cmd =
      "cd '" + work.string() + "' && '" BIOP_UEFIEXTRACT "' BoardIoPei.fv all > out.txt 2>&1";
  // A failure ends the test here, before the clean-up, and so leaves the folder for a look at the
  // output.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Text(work / "out.txt");
  std::string all = Text(work / "out.txt") + Text(work / "BoardIoPei.fv.report.txt");
  std::string fileInfo, teInfo, uiInfo, volumeInfo;
  // The dump has an info.txt for each item of the volume. The volume and the file are known by how
  // their text starts, the two sections by their subtype.
  for (const auto& e : fs::recursive_directory_iterator(work / "BoardIoPei.fv.dump")) {
    if (e.path().filename() != "info.txt") continue;
    const std::string t = Text(e.path());
    all += t;
    if (t.find("Type: File") == 0) fileInfo = t;
    if (t.find("Subtype: TE image") != std::string::npos) teInfo = t;
    if (t.find("Subtype: UI") != std::string::npos) uiInfo = t;
    if (t.find("Type: Volume") == 0) volumeInfo = t;
  }
  // Everything needed is in strings by now, so the folder goes before the expectations.
  fs::remove_all(work);
  // Lower case lets one search catch both "Invalid" and "invalid".
  std::string lower = all;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("invalid"), std::string::npos) << all;
  EXPECT_NE(volumeInfo.find("FileSystem GUID: 8C8CE578-8A3D-4F1C-9935-896185C32DD3"),
            std::string::npos)
      << volumeInfo;
  EXPECT_TRUE(HexField(volumeInfo, "Checksum: ", ", valid")) << volumeInfo;
  EXPECT_NE(fileInfo.find("File GUID: 2F6DA2C6-6ED9-43B2-B615-902A280CEA8A"), std::string::npos)
      << fileInfo;
  EXPECT_NE(fileInfo.find("Subtype: PEI module"), std::string::npos) << fileInfo;
  EXPECT_NE(fileInfo.find("Text: BoardIoPei"), std::string::npos) << fileInfo;
  EXPECT_TRUE(HexField(fileInfo, "Header checksum: ", ", valid")) << fileInfo;
  EXPECT_TRUE(HexField(fileInfo, "Data checksum: ", ", valid")) << fileInfo;
  EXPECT_NE(uiInfo.find("Text: BoardIoPei"), std::string::npos) << uiInfo;
  // UEFIExtract's own reading of the TE header agrees with the PE, and its
  // adjusted image base is exactly where the volume holds the TE header.
  auto field = [&](const char* name) -> uint64_t {
    // The leading newline ties the match to the start of a line, so a name that also ends a longer
    // field name is not taken from there.
    const std::optional<uint64_t> value = HexField(teInfo, std::string("\n") + name + ": ");
    // Not fatal: the missing field reads as 0 and the other fields are still compared.
    if (!value) ADD_FAILURE() << "no " << name << " in " << teInfo;
    return value.value_or(0);
  };
  EXPECT_EQ(field("Signature"), kTeSignature);
  EXPECT_EQ(field("Address of entry point"), b.pe.addressOfEntryPoint);
  EXPECT_EQ(field("Base of code"), b.pe.baseOfCode);
  EXPECT_EQ(field("Image base"), b.pe.imageBase);
  EXPECT_EQ(field("Stripped size"), b.pe.sectionTableOffset);
  // Base is the section's offset in the volume and the header size leads past the section header,
  // so the sum is the flash address of the TE header.
  EXPECT_EQ(field("Adjusted image base"), kFvBase + field("Base") + field("Header size"));
}

#else

// Keeps a build without the image tools visible as a skipped test.
TEST(Image, NotBuilt) { GTEST_SKIP() << "clang++ or lld-link missing: no IA-32 image"; }

#endif
