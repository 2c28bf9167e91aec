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

uint64_t ParseNumber(const std::string& text) {
  size_t used = 0;
  uint64_t v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty()) throw FormatError("\"" + text + "\" is not a number");
  return v;
}

std::u16string Utf16(const std::string& ascii) {
  std::u16string out;
  for (char c : ascii) {
    if (static_cast<unsigned char>(c) > 0x7E || static_cast<unsigned char>(c) < 0x20)
      throw FormatError("name \"" + ascii + "\" must be printable ASCII");
    out += static_cast<char16_t>(c);
  }
  return out;
}

// Offset, from the start of the volume, of the first TE section's data.
uint64_t TeOffsetInFv(const FirmwareVolume& v) {
  for (size_t f = 0; f < v.files.size(); ++f) {
    for (const FfsSection& s : v.files[f].sections)
      if (s.type == kSectionTe) return v.fileOffsets[f] + s.offset;
  }
  throw FormatError("firmware volume holds no TE section");
}

// The TE inside the volume must sit where its image base says it runs.
std::vector<std::string> CheckPlacement(const Bytes& fv, uint64_t fvBase) {
  const FirmwareVolume v = ParseFv(fv);
  const uint64_t offset = TeOffsetInFv(v);
  const Bytes te(fv.begin() + static_cast<long>(offset), fv.end());
  const TeHeader h = ParseTe(te);
  if (fvBase + offset != TeHeaderAddress(h)) {
    return {"the TE header lands at " + Hex(fvBase + offset) + " in a volume at " + Hex(fvBase) +
            ", but an image based at " + Hex(h.imageBase) + " needs it at " +
            Hex(TeHeaderAddress(h))};
  }
  return {};
}

// Runs step on the file at path, naming path in any format error.
template <typename Step>
auto WithPath(const std::string& path, Step step) {
  try {
    return step(ReadFile(path));
  } catch (const FormatError& e) {
    throw FormatError(path + ": " + e.what());
  }
}

PeImage LoadPe(const std::string& path) {
  return WithPath(path, [](Bytes b) { return ParsePe(std::move(b)); });
}

int Report(const std::string& what, const std::vector<std::string>& problems) {
  for (const std::string& p : problems)
    std::fprintf(stderr, "biop-imgtool: %s: %s\n", what.c_str(), p.c_str());
  return problems.empty() ? 0 : 1;
}

int Run(std::vector<std::string> a) {
  if (a.empty()) return Usage();
  const std::string cmd = a[0];
  auto option = [&](const char* name, std::string fallback) {
    for (size_t i = 1; i + 1 < a.size(); ++i) {
      if (a[i] == name) {
        std::string v = a[i + 1];
        a.erase(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i) + 2);
        return v;
      }
    }
    return fallback;
  };
  if (cmd == "te" && a.size() == 3) {
    WriteFile(a[2], ConvertToTe(LoadPe(a[1])));
    return 0;
  }
  if (cmd == "ffs") {
    const Guid name = Guid::Parse(option("--guid", kBoardIoPeiFileGuid.ToString()));
    const std::u16string ui = Utf16(option("--name", kDefaultName));
    if (a.size() != 3) return Usage();
    WriteFile(a[2], WithPath(a[1], [&](Bytes te) { return BuildFfs(name, te, ui); }));
    return 0;
  }
  if (cmd == "fv") {
    const std::string base = option("--base", "");
    if (a.size() != 3 || base.empty()) return Usage();
    const Bytes fv = WithPath(a[1], [](Bytes ffs) { return BuildFv(ffs); });
    if (int rc = Report(a[2], CheckPlacement(fv, ParseNumber(base)))) return rc;
    WriteFile(a[2], fv);
    return 0;
  }
  if (cmd == "link-base" && a.size() == 4) {
    // The volume puts the TE header right after its own header, the FFS file
    // header and the TE section header; pick the base that makes that place
    // the image's execute-in-place address.
    const PeImage pe = LoadPe(a[1]);
    const uint64_t teAt = ParseNumber(a[2]) + kFvHeaderSize + kFfsHeaderSize + kSectionHeaderSize;
    const uint64_t base = teAt + kTeHeaderSize - pe.sectionTableOffset;
    std::ofstream out(a[3], std::ios::trunc);
    out << "/base:" << Hex(base) << "\n";
    return out ? 0 : 1;
  }
  if (cmd == "check-image") {
    const std::string base = option("--base", "");
    if (a.size() != 5 || base.empty()) return Usage();
    const PeImage pe = LoadPe(a[1]);
    const Bytes te = ReadFile(a[2]), ffs = ReadFile(a[3]), fv = ReadFile(a[4]);
    std::vector<std::string> p = CheckXipImage(pe);
    for (const std::string& s : CompareTeWithPe(te, pe)) p.push_back(s);
    const FfsFile f = WithPath(a[3], [](Bytes b) { return ParseFfs(b, 0); });
    WithPath(a[4], [](Bytes b) { return ParseFv(b); });
    if (fv.size() < kFvHeaderSize + ffs.size() ||
        !std::equal(ffs.begin(), ffs.end(), fv.begin() + kFvHeaderSize))
      p.push_back("the volume does not hold the FFS file at offset " + Hex(kFvHeaderSize));
    if (f.sections.empty() || f.sections[0].type != kSectionTe ||
        !std::equal(te.begin(), te.end(), ffs.begin() + f.sections[0].offset,
                    ffs.begin() + f.sections[0].offset + f.sections[0].length) ||
        f.sections[0].length != te.size())
      p.push_back("the FFS file's first section is not the TE image");
    for (const std::string& s : CheckPlacement(fv, ParseNumber(base))) p.push_back(s);
    return Report(a[1], p);
  }
  if (cmd == "check-objects") {
    const std::string stamp = option("--stamp", "");
    std::vector<std::pair<std::string, Bytes>> objects;
    for (size_t i = 1; i < a.size(); ++i) objects.emplace_back(a[i], ReadFile(a[i]));
    if (objects.empty()) return Usage();
    if (int rc = Report("module objects", CheckObjects(objects))) return rc;
    if (!stamp.empty()) WriteFile(stamp, Bytes{'o', 'k', '\n'});
    return 0;
  }
  if (cmd == "info" && a.size() == 2) {
    const PeImage pe = LoadPe(a[1]);
    std::printf("image base %s, entry RVA %s, TE stripped size %s, writable bytes %u\n",
                Hex(pe.imageBase).c_str(), Hex(pe.addressOfEntryPoint).c_str(),
                Hex(pe.sectionTableOffset).c_str(), WritableBytes(pe));
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const FormatError& e) {
    std::fprintf(stderr, "biop-imgtool: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "biop-imgtool: error: %s\n", e.what());
  }
  return 1;
}
