// biop-imgtool: turns the linked PE32 module into TE, FFS and firmware volume
// files, and checks them and the module's IA-32 objects.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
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
               "       biop-imgtool twin-base IMAGE.efi PRETWIN.efi OUT.rsp\n"
               "       biop-imgtool same-code IMAGE.efi TWIN.efi [--stamp FILE]\n"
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

// Runs step on the file at path, naming path in any format error.
template <typename Step>
auto WithPath(const std::string& path, Step step) {
  Bytes bytes = ReadFile(path);  // its errors name the path already
  try {
    return step(std::move(bytes));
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

// The image's first section: the code, with the constant data merged into it.
const SectionHeader& CodeSection(const PeImage& pe, const std::string& path) {
  if (pe.sections.empty()) throw FormatError(path + ": no section");
  return pe.sections.front();
}

// Every byte of the image's code section, against the twin's byte at the same
// address: the twin may hold more (its debug directory), never other bytes.
std::vector<std::string> CodeDifferences(const PeImage& image, const PeImage& twin) {
  const SectionHeader& a = CodeSection(image, "image");
  const SectionHeader& b = CodeSection(twin, "twin");
  const uint64_t aStart = uint64_t{image.imageBase} + a.virtualAddress;
  const uint64_t bStart = uint64_t{twin.imageBase} + b.virtualAddress;
  if (aStart != bStart)
    return {"the twin's code starts at " + Hex(bStart) + ", the image's at " + Hex(aStart)};
  const uint32_t size = std::min(a.virtualSize, a.sizeOfRawData);
  if (std::min(b.virtualSize, b.sizeOfRawData) < size ||
      uint64_t{a.pointerToRawData} + size > image.file.size() ||
      uint64_t{b.pointerToRawData} + size > twin.file.size()) {
    return {"the twin's code section is shorter than the image's " + Hex(size) + " bytes"};
  }
  for (uint32_t i = 0; i < size; ++i) {
    if (image.file[a.pointerToRawData + i] != twin.file[b.pointerToRawData + i]) {
      return {"code byte at " + Hex(aStart + i) + " differs: image " +
              Hex(image.file[a.pointerToRawData + i]) + ", twin " +
              Hex(twin.file[b.pointerToRawData + i])};
    }
  }
  return {};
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
    // What check-image refuses of the FFS file, fv refuses too.
    const Bytes fv = WithPath(a[1], [](Bytes ffs) {
      CheckPeimFile(ffs);
      return BuildFv(ffs);
    });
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
    const std::string text = "/base:" + Hex(base) + "\n";
    WriteFile(a[3], Bytes(text.begin(), text.end()));
    return 0;
  }
  if (cmd == "check-image") {
    const std::string base = option("--base", "");
    if (a.size() != 5 || base.empty()) return Usage();
    const ImageSet set{{a[1], ReadFile(a[1])},
                       {a[2], ReadFile(a[2])},
                       {a[3], ReadFile(a[3])},
                       {a[4], ReadFile(a[4])}};
    const std::vector<std::string> problems = CheckImageSet(set, ParseNumber(base));
    for (const std::string& p : problems) std::fprintf(stderr, "biop-imgtool: %s\n", p.c_str());
    return problems.empty() ? 0 : 1;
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
  if (cmd == "twin-base" && a.size() == 4) {
    // The twin's debug sections lengthen its section table: a base lower by
    // as much puts its code at the image's addresses.
    const PeImage image = LoadPe(a[1]), twin = LoadPe(a[2]);
    const uint64_t want = uint64_t{image.imageBase} + CodeSection(image, a[1]).virtualAddress;
    const uint64_t base = want - CodeSection(twin, a[2]).virtualAddress;
    const std::string text = "/base:" + Hex(base) + "\n";
    WriteFile(a[3], Bytes(text.begin(), text.end()));
    return 0;
  }
  if (cmd == "same-code") {
    const std::string stamp = option("--stamp", "");
    if (a.size() != 3) return Usage();
    if (int rc = Report(a[2], CodeDifferences(LoadPe(a[1]), LoadPe(a[2])))) return rc;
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
  // A write past the file-size limit fails (and is reported) instead of
  // ending the process by SIGXFSZ without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const FormatError& e) {
    std::fprintf(stderr, "biop-imgtool: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "biop-imgtool: error: %s\n", e.what());
  }
  return 1;
}
