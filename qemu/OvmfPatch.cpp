// ovmf-patch: puts our PEIM into a stock OVMF IA-32 code file, and option
// variables into a copy of its VARS file.
//
//   ovmf-patch code IN.fd FILE.ffs OUT.fd [--pei-base ADDR]
//   ovmf-patch vars IN.fd OUT.fd --var NAME:GUID:SIZE[:OFFSET=BYTE,...] ...
//   ovmf-patch show-var VARS.fd NAME GUID OFFSET [COUNT]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FileIo.h"
#include "FirmwareImage.h"

using ovmf::Bytes;
using ovmf::PatchError;

namespace {

using imgtool::ReadFile;
using imgtool::WriteFile;

// Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16, "010" is 8. Trailing
// characters ("12z") fail the length check, while empty or overflowing text makes stoull throw;
// both end in the same PatchError.
uint64_t Number(const std::string& s, const std::string& what) {
  try {
    size_t used = 0;
    uint64_t v = std::stoull(s, &used, 0);
    if (used == s.size()) return v;
  } catch (...) {
  }
  throw PatchError(what + ": \"" + s + "\" is not a number");
}

// Empty pieces between separators are kept, but a trailing separator adds none: "a::b" gives three
// parts, "a:b:" two, and an empty string none.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, sep)) out.push_back(part);
  return out;
}

// NAME:GUID:SIZE[:OFFSET=BYTE,OFFSET=BYTE...] -> a variable of SIZE zero bytes
// with the given bytes set.
ovmf::Variable ParseVar(const std::string& spec) {
  auto parts = Split(spec, ':');
  if (parts.size() < 3 || parts.size() > 4)
    throw PatchError("--var \"" + spec + "\": expected NAME:GUID:SIZE[:OFFSET=BYTE,...]");
  ovmf::Variable v;
  // Each byte becomes one UTF-16 unit. Going through unsigned char prevents sign extension, so
  // byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (char ch : parts[0]) v.name.push_back(char16_t(static_cast<unsigned char>(ch)));
  if (v.name.empty()) throw PatchError("--var \"" + spec + "\": empty name");
  v.guid = ovmf::Guid::Parse(parts[1]);
  uint64_t size = Number(parts[2], "--var size");
  // Bounds the allocation below; 0x10000 itself is accepted.
  if (size == 0 || size > 0x10000)
    throw PatchError("--var \"" + spec + "\": size " + parts[2] + " out of range");
  v.data.assign(size, 0);
  // With SIZE 4, "0=1,3=0xFF" gives the bytes 01 00 00 FF. A repeated offset keeps the last value.
  if (parts.size() == 4 && !parts[3].empty()) {
    for (const auto& kv : Split(parts[3], ',')) {
      auto eq = kv.find('=');
      if (eq == std::string::npos)
        throw PatchError("--var \"" + spec + "\": \"" + kv + "\" is not OFFSET=BYTE");
      uint64_t off = Number(kv.substr(0, eq), "--var offset"),
               val = Number(kv.substr(eq + 1), "--var byte");
      if (off >= size || val > 0xFF)
        throw PatchError("--var \"" + spec + "\": \"" + kv + "\" out of range");
      v.data[off] = uint8_t(val);
    }
  }
  return v;
}

// Exit status 2 marks a wrong command line, as opposed to 1 for a failed operation.
int Usage() {
  std::cerr
      << "usage:\n"
         "  ovmf-patch code IN_CODE.fd FILE.ffs OUT_CODE.fd [--pei-base ADDR]\n"
         "  ovmf-patch vars IN_VARS.fd OUT_VARS.fd --var NAME:GUID:SIZE[:OFFSET=BYTE,...] ...\n"
         "  ovmf-patch show-var VARS.fd NAME GUID OFFSET [COUNT]\n";
  return 2;
}

}  // namespace

// Each command checks its own argument count, and one that does not match falls through to the
// usage text. The editing commands write their output after the whole edit has succeeded, so a
// PatchError leaves the output file untouched.
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() >= 4 && a[0] == "code") {
      // Zero tells InsertPeim to work out the address from the images already in the volume.
      uint32_t peiBase = 0;
      if (a.size() == 6 && a[4] == "--pei-base") {
        peiBase = uint32_t(Number(a[5], "--pei-base"));
      } else if (a.size() != 4) {
        return Usage();
      }
      Bytes code = ReadFile(a[1]);
      Bytes ffs = ReadFile(a[2]);
      ovmf::InsertReport r;
      Bytes out;
      try {
        out = ovmf::InsertPeim(code, ffs, peiBase, &r);
      } catch (const PatchError& e) {
        // The messages from below speak of offsets and sections, so the input file names are added
        // here.
        throw PatchError(a[1] + " + " + a[2] + ": " + e.what());
      }
      WriteFile(a[3], out);
      std::printf(
          "ovmf-patch: PEI volume at 0x%X; file placed at volume offset 0x%X (free 0x%X -> 0x%X)\n",
          r.peiVolumeBase, r.fileOffset, r.freeBefore, r.freeAfter);
      std::printf(
          "ovmf-patch: TE header at 0x%X, ImageBase 0x%llX -> 0x%llX, %zu relocations applied\n",
          r.teAddress, (unsigned long long)r.oldImageBase, (unsigned long long)r.newImageBase,
          r.relocations);
      std::printf("ovmf-patch: LZMA data 0x%zX -> 0x%zX bytes; wrote %s\n", r.oldCompressed,
                  r.newCompressed, a[3].c_str());
      return 0;
    }
    if (a.size() >= 3 && a[0] == "vars") {
      std::vector<ovmf::Variable> vars;
      // Options start after the two file names. The inner ++i consumes the value of --var, and
      // every spec is parsed before the input file is read.
      for (size_t i = 3; i < a.size(); ++i) {
        if (a[i] != "--var" || i + 1 >= a.size()) return Usage();
        vars.push_back(ParseVar(a[++i]));
      }
      Bytes in = ReadFile(a[1]);
      Bytes out;
      try {
        out = ovmf::AddVariables(in, vars);
      } catch (const PatchError& e) {
        throw PatchError(a[1] + ": " + e.what());
      }
      WriteFile(a[2], out);
      std::printf("ovmf-patch: %zu variable(s) added; wrote %s\n", vars.size(), a[2].c_str());
      return 0;
    }
    if ((a.size() == 5 || a.size() == 6) && a[0] == "show-var") {
      Bytes in = ReadFile(a[1]);
      std::u16string name;
      // Widened the same way as in ParseVar, so a name given to "vars" is found again here.
      for (char ch : a[2]) name.push_back(char16_t(static_cast<unsigned char>(ch)));
      Bytes data;
      if (!ovmf::FindVariable(in, name, ovmf::Guid::Parse(a[3]), &data))
        throw PatchError(a[1] + ": no variable " + a[2]);
      // Without COUNT a single byte is shown.
      uint64_t off = Number(a[4], "offset"), n = a.size() == 6 ? Number(a[5], "count") : 1;
      if (off + n > data.size())
        throw PatchError(a[2] + ": offset past its " + std::to_string(data.size()) + " bytes");
      for (uint64_t i = 0; i < n; ++i) std::printf("%s%02X", i ? " " : "", data[off + i]);
      std::printf("\n");
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "ovmf-patch: error: " << e.what() << "\n";
    return 1;
  }
}
