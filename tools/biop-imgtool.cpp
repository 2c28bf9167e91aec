// biop-imgtool: turns the linked PE32 module into TE, FFS and firmware volume
// files, and checks them and the module's IA-32 objects.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ImageFormats.h"

using namespace imgtool;

namespace {

constexpr const char* kDefaultName = "BoardIoPei";

int Usage() {
  std::fprintf(stderr,
               "usage: biop-imgtool te IN.efi OUT.te\n"
               "       biop-imgtool ffs IN.te OUT.ffs [--guid GUID] [--name NAME]\n"
               "       biop-imgtool fv IN.ffs OUT.fv --base FV_ADDRESS\n"
               "       biop-imgtool link-base PRE.efi FV_ADDRESS OUT.rsp\n"
               "       biop-imgtool check-image IN.efi IN.te IN.ffs IN.fv --base FV_ADDRESS\n"
               "       biop-imgtool check-objects [--stamp FILE] OBJ...\n"
               "       biop-imgtool info IN.efi\n");
  return 2;
}

uint64_t ParseNumber(const std::string& Text) {
  size_t Used = 0;
  uint64_t V = 0;
  try {
    V = std::stoull(Text, &Used, 0);
  } catch (const std::exception&) {
    Used = 0;
  }
  if (Used != Text.size() || Text.empty()) throw FormatError("\"" + Text + "\" is not a number");
  return V;
}

std::u16string Utf16(const std::string& Ascii) {
  std::u16string Out;
  for (char C : Ascii) {
    if (static_cast<unsigned char>(C) > 0x7E || static_cast<unsigned char>(C) < 0x20)
      throw FormatError("name \"" + Ascii + "\" must be printable ASCII");
    Out += static_cast<char16_t>(C);
  }
  return Out;
}

// Offset, from the start of the volume, of the first TE section's data.
uint64_t TeOffsetInFv(const FirmwareVolume& V) {
  for (size_t f = 0; f < V.Files.size(); ++f)
    for (const FfsSection& S : V.Files[f].Sections)
      if (S.Type == kSectionTe) return V.FileOffsets[f] + S.Offset;
  throw FormatError("firmware volume holds no TE section");
}

// The TE inside the volume must sit where its image base says it runs.
std::vector<std::string> CheckPlacement(const Bytes& Fv, uint64_t FvBase) {
  const FirmwareVolume V = ParseFv(Fv);
  const uint64_t Offset = TeOffsetInFv(V);
  const Bytes Te(Fv.begin() + static_cast<long>(Offset), Fv.end());
  const TeHeader H = ParseTe(Te);
  if (FvBase + Offset != TeHeaderAddress(H))
    return {"the TE header lands at " + Hex(FvBase + Offset) + " in a volume at " + Hex(FvBase) +
            ", but an image based at " + Hex(H.ImageBase) + " needs it at " +
            Hex(TeHeaderAddress(H))};
  return {};
}

// Runs Step on the file at Path, naming Path in any format error.
template <typename F>
auto WithPath(const std::string& Path, F Step) {
  try {
    return Step(ReadFile(Path));
  } catch (const FormatError& E) {
    throw FormatError(Path + ": " + E.what());
  }
}

PeImage LoadPe(const std::string& Path) {
  return WithPath(Path, [](Bytes B) { return ParsePe(std::move(B)); });
}

int Report(const std::string& What, const std::vector<std::string>& Problems) {
  for (const std::string& P : Problems)
    std::fprintf(stderr, "biop-imgtool: %s: %s\n", What.c_str(), P.c_str());
  return Problems.empty() ? 0 : 1;
}

int Run(std::vector<std::string> A) {
  if (A.empty()) return Usage();
  const std::string Cmd = A[0];
  auto Option = [&](const char* Name, std::string Default) {
    for (size_t i = 1; i + 1 < A.size(); ++i)
      if (A[i] == Name) {
        std::string V = A[i + 1];
        A.erase(A.begin() + static_cast<long>(i), A.begin() + static_cast<long>(i) + 2);
        return V;
      }
    return Default;
  };
  if (Cmd == "te" && A.size() == 3) {
    WriteFile(A[2], ConvertToTe(LoadPe(A[1])));
    return 0;
  }
  if (Cmd == "ffs") {
    const Guid Name = Guid::Parse(Option("--guid", kBoardIoPeiFileGuid.ToString()));
    const std::u16string Ui = Utf16(Option("--name", kDefaultName));
    if (A.size() != 3) return Usage();
    WriteFile(A[2], WithPath(A[1], [&](Bytes Te) { return BuildFfs(Name, Te, Ui); }));
    return 0;
  }
  if (Cmd == "fv") {
    const std::string Base = Option("--base", "");
    if (A.size() != 3 || Base.empty()) return Usage();
    const Bytes Fv = WithPath(A[1], [](Bytes Ffs) { return BuildFv(Ffs); });
    if (int Rc = Report(A[2], CheckPlacement(Fv, ParseNumber(Base)))) return Rc;
    WriteFile(A[2], Fv);
    return 0;
  }
  if (Cmd == "link-base" && A.size() == 4) {
    // The volume puts the TE header right after its own header, the FFS file
    // header and the TE section header; pick the base that makes that place
    // the image's execute-in-place address.
    const PeImage Pe = LoadPe(A[1]);
    const uint64_t TeAt = ParseNumber(A[2]) + kFvHeaderSize + kFfsHeaderSize + kSectionHeaderSize;
    const uint64_t Base = TeAt + kTeHeaderSize - Pe.SectionTableOffset;
    std::ofstream Out(A[3], std::ios::trunc);
    Out << "/base:" << Hex(Base) << "\n";
    return Out ? 0 : 1;
  }
  if (Cmd == "check-image") {
    const std::string Base = Option("--base", "");
    if (A.size() != 5 || Base.empty()) return Usage();
    const PeImage Pe = LoadPe(A[1]);
    const Bytes Te = ReadFile(A[2]), Ffs = ReadFile(A[3]), Fv = ReadFile(A[4]);
    std::vector<std::string> P = CheckXipImage(Pe);
    for (const std::string& S : CompareTeWithPe(Te, Pe)) P.push_back(S);
    const FfsFile F = WithPath(A[3], [](Bytes B) { return ParseFfs(B, 0); });
    WithPath(A[4], [](Bytes B) { return ParseFv(B); });
    if (Fv.size() < kFvHeaderSize + Ffs.size() ||
        !std::equal(Ffs.begin(), Ffs.end(), Fv.begin() + kFvHeaderSize))
      P.push_back("the volume does not hold the FFS file at offset " + Hex(kFvHeaderSize));
    if (F.Sections.empty() || F.Sections[0].Type != kSectionTe ||
        !std::equal(Te.begin(), Te.end(), Ffs.begin() + F.Sections[0].Offset,
                    Ffs.begin() + F.Sections[0].Offset + F.Sections[0].Length) ||
        F.Sections[0].Length != Te.size())
      P.push_back("the FFS file's first section is not the TE image");
    for (const std::string& S : CheckPlacement(Fv, ParseNumber(Base))) P.push_back(S);
    return Report(A[1], P);
  }
  if (Cmd == "check-objects") {
    const std::string Stamp = Option("--stamp", "");
    std::vector<std::pair<std::string, Bytes>> Objects;
    for (size_t i = 1; i < A.size(); ++i) Objects.emplace_back(A[i], ReadFile(A[i]));
    if (Objects.empty()) return Usage();
    if (int Rc = Report("module objects", CheckObjects(Objects))) return Rc;
    if (!Stamp.empty()) WriteFile(Stamp, Bytes{'o', 'k', '\n'});
    return 0;
  }
  if (Cmd == "info" && A.size() == 2) {
    const PeImage Pe = LoadPe(A[1]);
    std::printf("image base %s, entry RVA %s, TE stripped size %s, writable bytes %u\n",
                Hex(Pe.ImageBase).c_str(), Hex(Pe.AddressOfEntryPoint).c_str(),
                Hex(Pe.SectionTableOffset).c_str(), WritableBytes(Pe));
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const FormatError& E) {
    std::fprintf(stderr, "biop-imgtool: %s\n", E.what());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "biop-imgtool: error: %s\n", E.what());
  }
  return 1;
}
