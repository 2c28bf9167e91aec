// Checks of the built firmware image (build/image/BoardIoPei.{efi,te,ffs,fv}),
// of the image tools against corrupted inputs, and of the module build check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "ImageFormats.h"

using namespace imgtool;
namespace fs = std::filesystem;

#ifndef BIOP_NO_IMAGE

namespace {

const std::string kDir = BIOP_IMAGE_DIR;
// Every platform's image: the default one in kDir, the others in kDir/<name>.
struct PlatformImage {
  std::string Name, Dir;
};
std::vector<PlatformImage> PlatformImages() {
  std::vector<PlatformImage> Images;
  std::istringstream Names(BIOP_PLATFORMS);
  for (std::string Name; std::getline(Names, Name, ',');)
    Images.push_back({Name, Images.empty() ? kDir : kDir + "/" + Name});
  return Images;
}
const uint64_t kFvBase = BIOP_FV_BASE;
// The module must fit in 4 KiB of flash as a TE image.
constexpr size_t kTeSizeLimit = 4096;

std::string Text(const fs::path& P) {
  std::ifstream In(P);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// All problems one check finds: a thrown FormatError counts as one.
std::vector<std::string> Problems(const std::function<std::vector<std::string>()>& Check) {
  try {
    return Check();
  } catch (const FormatError& E) {
    return {E.what()};
  }
}

std::string Joined(const std::vector<std::string>& V) {
  std::string S;
  for (const std::string& P : V) S += P + "\n";
  return S;
}

uint32_t FileOffsetOfRva(const PeImage& Pe, uint32_t Rva) {
  const SectionHeader* S = Pe.SectionFor(Rva, 1);
  if (!S) throw FormatError("test: RVA " + Hex(Rva) + " has no section");
  return S->PointerToRawData + (Rva - S->VirtualAddress);
}

struct Built {
  explicit Built(const std::string& Folder = kDir) : Dir(Folder) {}
  std::string Dir;
  PeImage Pe = ParsePe(ReadFile(Dir + "/BoardIoPei.efi"));
  Bytes Te = ReadFile(Dir + "/BoardIoPei.te");
  Bytes Ffs = ReadFile(Dir + "/BoardIoPei.ffs");
  Bytes Fv = ReadFile(Dir + "/BoardIoPei.fv");
};

// The RVA lld's map gives the entry symbol (i386 decoration: one more "_").
uint32_t MapRva(const Built& B, const std::string& Symbol) {
  std::istringstream Map(Text(B.Dir + "/BoardIoPei.map"));
  std::string Line;
  while (std::getline(Map, Line)) {
    std::istringstream Fields(Line);
    std::string Where, Name, Address;
    if (Fields >> Where >> Name >> Address && Name == Symbol)
      return static_cast<uint32_t>(std::stoull(Address, nullptr, 16) - B.Pe.ImageBase);
  }
  return 0;
}

// The checks that every platform's image must pass.
class PlatformImageTest : public testing::TestWithParam<PlatformImage> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformImageTest, testing::ValuesIn(PlatformImages()),
                         [](const auto& Info) { return Info.param.Name; });

TEST_P(PlatformImageTest, PeExecutesInPlaceWithNoWritableData) {
  const Built B(GetParam().Dir);
  EXPECT_EQ(Joined(CheckXipImage(B.Pe)), "");
  EXPECT_EQ(WritableBytes(B.Pe), 0u);
  EXPECT_LE(B.Te.size(), kTeSizeLimit);
  const std::vector<Relocation> Relocs = ReadRelocations(B.Pe);
  ASSERT_FALSE(Relocs.empty());
  for (const Relocation& R : Relocs) {
    EXPECT_GE(R.Target, B.Pe.ImageBase);
    EXPECT_LT(R.Target, B.Pe.ImageBase + B.Pe.SizeOfImage);
  }
  // The entry point is the module's _ModuleEntryPoint, as the linker placed it.
  EXPECT_EQ(B.Pe.AddressOfEntryPoint, MapRva(B, "__ModuleEntryPoint"));
  // No part of the image may reach into the ECAM window, the sideband
  // window or MCHBAR: it lives in the top of the 4 GiB space.
  EXPECT_GE(B.Pe.ImageBase, 0xFF000000u);
  std::printf("%s: TE %zu bytes, PE %zu bytes, writable %u bytes, image base %s, entry RVA %s\n",
              GetParam().Name.c_str(), B.Te.size(), B.Pe.File.size(), WritableBytes(B.Pe),
              Hex(B.Pe.ImageBase).c_str(), Hex(B.Pe.AddressOfEntryPoint).c_str());
}

TEST_P(PlatformImageTest, TeAgreesWithThePeItCameFrom) {
  const Built B(GetParam().Dir);
  EXPECT_EQ(Joined(CompareTeWithPe(B.Te, B.Pe)), "");
  EXPECT_EQ(ConvertToTe(B.Pe), B.Te);
  EXPECT_EQ(B.Te.size(), B.Pe.File.size() - B.Pe.SectionTableOffset + kTeHeaderSize);
}

TEST_P(PlatformImageTest, VolumeHoldsThePeimWhereItsImageBaseSaysItRuns) {
  const Built B(GetParam().Dir);
  const FirmwareVolume V = ParseFv(B.Fv);
  ASSERT_EQ(V.Files.size(), 1u);
  const FfsFile& F = V.Files[0];
  EXPECT_EQ(F.Name.ToString(), "2F6DA2C6-6ED9-43B2-B615-902A280CEA8A");
  EXPECT_EQ(F.Type, kFvFileTypePeim);
  ASSERT_EQ(F.Sections.size(), 2u);
  EXPECT_EQ(F.Sections[0].Type, kSectionTe);
  EXPECT_EQ(F.Sections[1].Type, kSectionUserInterface);
  const uint8_t* Ui = &B.Fv[V.FileOffsets[0] + F.Sections[1].Offset];
  std::string Name;
  for (uint32_t i = 0; i + 1 < F.Sections[1].Length; i += 2)
    Name += static_cast<char>(Ui[i] | Ui[i + 1] << 8);
  EXPECT_EQ(Name, std::string("BoardIoPei") + '\0');
  const uint32_t TeAt = V.FileOffsets[0] + F.Sections[0].Offset;
  EXPECT_TRUE(std::equal(B.Te.begin(), B.Te.end(), B.Fv.begin() + TeAt));
  EXPECT_TRUE(std::equal(B.Ffs.begin(), B.Ffs.end(), B.Fv.begin() + V.FileOffsets[0]));
  EXPECT_EQ(kFvBase + TeAt, TeHeaderAddress(ParseTe(B.Te)));
  // The code runs at its linked address: section bytes in flash sit at
  // ImageBase + RVA.
  for (const SectionHeader& S : B.Pe.Sections)
    EXPECT_EQ(kFvBase + TeAt + kTeHeaderSize + S.PointerToRawData - B.Pe.SectionTableOffset,
              uint64_t{B.Pe.ImageBase} + S.VirtualAddress)
        << S.Name;
}

// Each corruption of a good file must be caught, with a message that says what.
TEST(Image, ToolsRejectCorruptedInputs) {
  const Built B;
  const uint32_t Nt = B.Pe.File[0x3C] | B.Pe.File[0x3D] << 8;
  const uint32_t Opt = Nt + 24;
  const uint32_t FirstReloc = FileOffsetOfRva(B.Pe, ReadRelocations(B.Pe)[0].Rva);
  const uint32_t RelocDir = FileOffsetOfRva(B.Pe, B.Pe.Directory(kDirBaseReloc).VirtualAddress);
  auto CheckPe = [](const Bytes& F) { return CheckXipImage(ParsePe(F)); };
  const Bytes& Te = B.Te;
  const PeImage& Pe = B.Pe;
  auto CheckTe = [&Pe](const Bytes& F) { return CompareTeWithPe(F, Pe); };
  auto CheckFfs = [](const Bytes& F) {
    ParseFfs(F, 0);
    return std::vector<std::string>{};
  };
  auto CheckFv = [](const Bytes& F) {
    ParseFv(F);
    return std::vector<std::string>{};
  };
  struct Case {
    const char* What;
    const Bytes* Good;
    std::function<void(Bytes&)> Corrupt;
    std::function<std::vector<std::string>(const Bytes&)> Check;
    const char* Expected;
  };
  const Case Cases[] = {
      {"PE cut short", &B.Pe.File, [](Bytes& F) { F.resize(0x30); }, CheckPe, "e_lfanew"},
      {"no MZ", &B.Pe.File, [](Bytes& F) { F[0] = 'X'; }, CheckPe, "MZ"},
      {"e_lfanew past the end", &B.Pe.File, [](Bytes& F) { Put32(F, 0x3C, 0x7FFFFFF0); }, CheckPe,
       "PE signature"},
      {"section table past the end", &B.Pe.File, [&](Bytes& F) { Put16(F, Nt + 6, 0x4000); },
       CheckPe, "section table"},
      {"writable section", &B.Pe.File, [&](Bytes& F) { F[Pe.SectionTableOffset + 39] |= 0x80; },
       CheckPe, "writable"},
      {"uninitialised data", &B.Pe.File, [&](Bytes& F) { F[Pe.SectionTableOffset + 36] |= 0x80; },
       CheckPe, "uninitialised"},
      {"import directory", &B.Pe.File,
       [&](Bytes& F) {
         Put32(F, Opt + 104, 0x100);
         Put32(F, Opt + 108, 0x14);
       },
       CheckPe, "imports"},
      {"entry point outside code", &B.Pe.File, [&](Bytes& F) { Put32(F, Opt + 16, 0x10); }, CheckPe,
       "entry point"},
      {"relocation out of the image", &B.Pe.File, [&](Bytes& F) { Put32(F, FirstReloc, 0x1000); },
       CheckPe, "outside the image"},
      {"relocation of a 64-bit type", &B.Pe.File,
       [&](Bytes& F) { F[RelocDir + 9] = static_cast<uint8_t>((F[RelocDir + 9] & 0x0F) | 0xA0); },
       CheckPe, "not HIGHLOW"},
      {"relocation block size", &B.Pe.File, [&](Bytes& F) { Put32(F, RelocDir + 4, 3); }, CheckPe,
       "block size"},
      {"relocations stripped", &B.Pe.File, [&](Bytes& F) { Put32(F, Opt + 96 + 8 * 5 + 4, 0); },
       CheckPe, "no base relocations"},
      {"TE signature", &Te, [](Bytes& F) { F[0] = 'X'; }, CheckTe, "VZ"},
      {"TE image base", &Te, [](Bytes& F) { Put64(F, 16, 0xFFF10000); }, CheckTe, "ImageBase"},
      {"TE entry point", &Te, [](Bytes& F) { Put32(F, 8, 0x400); }, CheckTe, "AddressOfEntryPoint"},
      {"TE stripped size", &Te,
       [&](Bytes& F) { Put16(F, 6, static_cast<uint16_t>(Pe.SectionTableOffset + 0x10)); }, CheckTe,
       "StrippedSize"},
      {"TE relocation directory", &Te, [](Bytes& F) { Put32(F, 28, 0); }, CheckTe,
       "relocation directory size"},
      {"TE section bytes", &Te, [](Bytes& F) { F[F.size() / 2] ^= 0x5A; }, CheckTe, "differ"},
      {"FFS data byte", &B.Ffs, [](Bytes& F) { F[0x40] ^= 1; }, CheckFfs, "data checksum"},
      {"FFS type", &B.Ffs, [](Bytes& F) { F[18] = 0x07; }, CheckFfs, "header checksum"},
      {"FFS state", &B.Ffs, [](Bytes& F) { F[23] = 0xFF; }, CheckFfs, "State"},
      {"FFS size", &B.Ffs, [](Bytes& F) { F.resize(F.size() - 8); }, CheckFfs, "runs past the end"},
      {"FV length", &B.Fv, [](Bytes& F) { F[33] ^= 0x10; }, CheckFv, "FvLength"},
      {"FV attributes", &B.Fv, [](Bytes& F) { F[44] ^= 0x01; }, CheckFv, "header checksum"},
      {"FV signature", &B.Fv, [](Bytes& F) { F[40] = 'x'; }, CheckFv, "_FVH"},
      {"FV free space", &B.Fv, [](Bytes& F) { F[F.size() - 3] = 0; }, CheckFv, "not erased"},
      {"FV file inside", &B.Fv, [](Bytes& F) { F[kFvHeaderSize + 0x50] ^= 0x80; }, CheckFv,
       "data checksum"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Bytes Bad = *C.Good;
    C.Corrupt(Bad);
    const std::string Found = Joined(Problems([&] { return C.Check(Bad); }));
    EXPECT_NE(Found.find(C.Expected), std::string::npos)
        << "expected \"" << C.Expected << "\", got: " << Found;
    // The untouched input passes the same check.
    EXPECT_EQ(Joined(Problems([&] { return C.Check(*C.Good); })), "");
  }
}

TEST(Image, ToolsRoundTripTheirOwnFormats) {
  const Built B;
  EXPECT_EQ(BuildFfs(kBoardIoPeiFileGuid, B.Te, u"BoardIoPei"), B.Ffs);
  EXPECT_EQ(BuildFv(B.Ffs), B.Fv);
  EXPECT_THROW(BuildFfs(kBoardIoPeiFileGuid, B.Pe.File, u"x"), FormatError);  // a PE is not a TE
  EXPECT_THROW(Guid::Parse("2F6DA2C6-6ED9-43B2-B615-902A280CEA8"), FormatError);
  EXPECT_EQ(Guid::Parse(kBoardIoPeiFileGuid.ToString()), kBoardIoPeiFileGuid);
}

// The module build check: every module file compiled as the image compiles
// it, free of constructors, writable data and foreign externals.
TEST_P(PlatformImageTest, ModuleObjectsAreClean) {
  std::vector<std::pair<std::string, Bytes>> Objects;
  for (const auto& E : fs::directory_iterator(GetParam().Dir + "/obj"))
    if (E.path().extension() == ".obj")
      Objects.emplace_back(E.path().filename().string(), ReadFile(E.path()));
  ASSERT_GE(Objects.size(), 10u);
  EXPECT_EQ(Joined(CheckObjects(Objects)), "");
}

TEST(ModuleBuildCheck, CatchesWhatMustNotEnterTheImage) {
  struct Case {
    const char* Source;
    const char* Expected;  // empty: no problem at all
  };
  const Case Cases[] = {
      {"GlobalConstructor", "global constructor"},
      {"WritableGlobal", "writable data"},
      {"StaticLocal", "writable data"},
      {"HostCall", "unresolved external _malloc"},
      {"FloatMath", "unresolved external"},
      {"ConstTable", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Source);
    const std::string Path = std::string(BIOP_OBJCASE_DIR) + "/" + C.Source + ".obj";
    const std::string Found = Joined(CheckObjects({{C.Source, ReadFile(Path)}}));
    if (*C.Expected == 0)
      EXPECT_EQ(Found, "");
    else
      EXPECT_NE(Found.find(C.Expected), std::string::npos) << Found;
  }
  EXPECT_THROW(CheckObject(Bytes(10, 0), "short"), FormatError);
  const Bytes Pe = ReadFile(kDir + "/BoardIoPei.efi");
  EXPECT_NE(Joined(CheckObjects({{"pe", Pe}})).find("not i386"), std::string::npos);
}

// UEFIExtract, written by others, must parse the volume and the file in it,
// find the TE section and the module's name, and report nothing invalid.
TEST(Image, UefiExtractParsesTheVolume) {
  const Built B;
  const fs::path Work =
      fs::temp_directory_path() / ("biop-uefiextract-" + std::to_string(::getpid()));
  fs::remove_all(Work);
  fs::create_directories(Work);
  fs::copy_file(kDir + "/BoardIoPei.fv", Work / "BoardIoPei.fv");
  const std::string Cmd =
      "cd '" + Work.string() + "' && '" BIOP_UEFIEXTRACT "' BoardIoPei.fv all > out.txt 2>&1";
  ASSERT_EQ(std::system(Cmd.c_str()), 0) << Text(Work / "out.txt");
  std::string All = Text(Work / "out.txt") + Text(Work / "BoardIoPei.fv.report.txt");
  std::string FileInfo, TeInfo, UiInfo, VolumeInfo;
  for (const auto& E : fs::recursive_directory_iterator(Work / "BoardIoPei.fv.dump")) {
    if (E.path().filename() != "info.txt") continue;
    const std::string T = Text(E.path());
    All += T;
    if (T.find("Type: File") == 0) FileInfo = T;
    if (T.find("Subtype: TE image") != std::string::npos) TeInfo = T;
    if (T.find("Subtype: UI") != std::string::npos) UiInfo = T;
    if (T.find("Type: Volume") == 0) VolumeInfo = T;
  }
  fs::remove_all(Work);
  EXPECT_EQ(std::regex_search(All, std::regex("invalid", std::regex::icase)), false) << All;
  EXPECT_NE(VolumeInfo.find("FileSystem GUID: 8C8CE578-8A3D-4F1C-9935-896185C32DD3"),
            std::string::npos)
      << VolumeInfo;
  EXPECT_TRUE(std::regex_search(VolumeInfo, std::regex("Checksum: [0-9A-F]+h, valid")))
      << VolumeInfo;
  EXPECT_NE(FileInfo.find("File GUID: 2F6DA2C6-6ED9-43B2-B615-902A280CEA8A"), std::string::npos)
      << FileInfo;
  EXPECT_NE(FileInfo.find("Subtype: PEI module"), std::string::npos) << FileInfo;
  EXPECT_NE(FileInfo.find("Text: BoardIoPei"), std::string::npos) << FileInfo;
  EXPECT_TRUE(std::regex_search(FileInfo, std::regex("Header checksum: [0-9A-F]+h, valid")))
      << FileInfo;
  EXPECT_TRUE(std::regex_search(FileInfo, std::regex("Data checksum: [0-9A-F]+h, valid")))
      << FileInfo;
  EXPECT_NE(UiInfo.find("Text: BoardIoPei"), std::string::npos) << UiInfo;
  // UEFIExtract's own reading of the TE header agrees with the PE, and its
  // adjusted image base is exactly where the volume holds the TE header.
  auto Field = [&](const char* Name) -> uint64_t {
    std::smatch M;
    const std::string Pattern = std::string("\n") + Name + ": ([0-9A-F]+)h";
    if (!std::regex_search(TeInfo, M, std::regex(Pattern))) {
      ADD_FAILURE() << "no " << Name << " in " << TeInfo;
      return 0;
    }
    return std::stoull(M[1].str(), nullptr, 16);
  };
  EXPECT_EQ(Field("Signature"), kTeSignature);
  EXPECT_EQ(Field("Address of entry point"), B.Pe.AddressOfEntryPoint);
  EXPECT_EQ(Field("Base of code"), B.Pe.BaseOfCode);
  EXPECT_EQ(Field("Image base"), B.Pe.ImageBase);
  EXPECT_EQ(Field("Stripped size"), B.Pe.SectionTableOffset);
  EXPECT_EQ(Field("Adjusted image base"), kFvBase + Field("Base") + Field("Header size"));
}

#else

TEST(Image, NotBuilt) { GTEST_SKIP() << "clang++ or lld-link missing: no IA-32 image"; }

#endif
