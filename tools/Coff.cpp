// The module build check on i386 COFF objects: no global constructors, no
// writable data, and no external the module objects do not define themselves.
#include <map>
#include <set>

#include "Coff.h"
#include "Pe.h"

namespace imgtool {

namespace {

// Reads a COFF object's section and symbol tables and reports what a module object must not
// contain, then resolves names across a set of objects. CheckObject handles one object and keeps
// two kinds of failure apart: a malformed object throws FormatError, while a well-formed one that
// breaks a rule gets entries in its problems list. CheckObjects runs it on each object, turns
// those exceptions into problems too, and matches undefined names once it has seen every object.
constexpr uint32_t kSymbolBytes = 18;
constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassWeakExternal = 105;
// The linker leaves sections with this flag out of the image, so their bytes do not count as
// writable data.
constexpr uint32_t kScnLnkRemove = 0x00000800;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

ObjectReport CheckObject(const Bytes& object, const std::string& name) {
  Reader r(object, name);
  ObjectReport out;
  const uint16_t machine = r.U16(0, "COFF Machine");
  if (machine != kMachineI386)
    r.Fail(0, "machine " + Hex(machine) + " is not i386 (the object is not an IA-32 COFF object)");
  const uint16_t sectionCount = r.U16(2, "NumberOfSections");
  const uint32_t symbolTable = r.U32(8, "PointerToSymbolTable");
  const uint32_t symbolCount = r.U32(12, "NumberOfSymbols");
  const uint16_t optSize = r.U16(16, "SizeOfOptionalHeader");
  // The string table follows the last symbol record directly. The product is taken in 64 bits so
  // that a huge symbol count cannot wrap to a small offset. A table at 0x200 with 10 symbols puts
  // the strings at 0x200 + 180 = 0x2B4.
  const uint64_t stringTable = symbolTable + uint64_t{symbolCount} * kSymbolBytes;
  // Without symbols the size stays 0, and longName then refuses any offset.
  const uint32_t stringBytes = symbolCount ? r.U32(stringTable, "string table size") : 0;
  if (symbolCount) r.Need(stringTable, stringBytes, "string table");
  auto longName = [&](uint64_t offset, uint64_t at) {
    // The table begins with its own 4-byte size, which its length includes, so no name can start
    // below offset 4.
    if (offset < 4 || offset >= stringBytes)
      r.Fail(at, "name offset " + Hex(offset) + " is outside the string table");
    std::string s;
    // The table's end also stops the scan, for a last name that has no terminator.
    for (uint64_t i = stringTable + offset; i < stringTable + stringBytes && object[i]; ++i)
      s += static_cast<char>(object[i]);
    return s;
  };
  auto shortName = [&](uint64_t at) {
    r.Need(at, 8, "name");
    std::string s;
    // A name that fills all 8 bytes has no terminator.
    for (int i = 0; i < 8 && object[at + i]; ++i) s += static_cast<char>(object[at + i]);
    return s;
  };

  // The section headers, 40 bytes each, follow the 20-byte file header and the optional header.
  const uint64_t sections = 20 + uint64_t{optSize};
  r.Need(sections, uint64_t{sectionCount} * 40, "section table");
  std::vector<std::string> sectionNames;
  // Symbols number sections from 1, so slot 0 stays unused and section i of the loop below is
  // recorded at i + 1.
  std::vector<uint32_t> writableSize(sectionCount + 1, 0);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sections + 40 * i;
    std::string sName = shortName(at);
    // A slash followed by decimal digits stands for a string table offset: "/4" is the first
    // string after the size field.
    if (sName.size() > 1 && sName[0] == '/') sName = longName(std::stoull(sName.substr(1)), at);
    const uint32_t size = r.U32(at + 16, "SizeOfRawData");
    const uint32_t flags = r.U32(at + 36, "Characteristics");
    sectionNames.push_back(sName);
    if (StartsWith(sName, ".CRT$XC") || StartsWith(sName, ".CRT$XI") ||
        StartsWith(sName, ".ctors") || StartsWith(sName, ".init_array"))
      out.problems.push_back(name + ": global constructor or initializer (section " + sName + ")");
    if ((flags & (kScnMemWrite | kScnCntUninitializedData)) && !(flags & kScnLnkRemove) &&
        size != 0) {
      writableSize[i + 1] = size;
      out.problems.push_back(name + ": writable data, " + std::to_string(size) +
                             " bytes in section " + sName);
    }
  }

  std::set<std::string> defined, referenced;
  r.Need(symbolTable, uint64_t{symbolCount} * kSymbolBytes, "symbol table");
  for (uint32_t i = 0; i < symbolCount; ++i) {
    const uint64_t at = symbolTable + uint64_t{i} * kSymbolBytes;
    const std::string sName =
        r.U32(at, "symbol name") == 0 ? longName(r.U32(at + 4, "symbol name"), at) : shortName(at);
    const uint32_t value = r.U32(at + 8, "symbol Value");
    // The number is signed: absolute and debug symbols carry -1 and -2, which match none of the
    // branches below.
    const int16_t section = static_cast<int16_t>(r.U16(at + 12, "symbol SectionNumber"));
    const uint8_t storageClass = r.U8(at + 16, "symbol StorageClass");
    const uint8_t aux = r.U8(at + 17, "symbol NumberOfAuxSymbols");
    if (storageClass == kClassExternal || storageClass == kClassWeakExternal) {
      if (section > 0) {
        defined.insert(sName);
        if (section <= sectionCount && writableSize[section]) {
          out.problems.push_back(name + ": symbol " + sName + " is writable data in " +
                                 sectionNames[section - 1]);
        }
      } else if (section == 0 && value != 0) {
        out.problems.push_back(name + ": symbol " + sName + " is a common (writable) variable of " +
                               std::to_string(value) + " bytes");
      } else if (section == 0) {
        referenced.insert(sName);
      }
    }
    // Auxiliary records take up slots in the same table but are not symbols. With one such record
    // after symbol 4, the next symbol read is 6.
    i += aux;
  }
  out.defined.assign(defined.begin(), defined.end());
  for (const std::string& s : referenced)
    if (!defined.count(s)) out.undefined.push_back(s);
  return out;
}

// Names are resolved in a second pass, so the order of the objects does not decide whether a
// reference is found.
std::vector<std::string> CheckObjects(const std::vector<std::pair<std::string, Bytes>>& objects) {
  std::vector<std::string> problems;
  std::set<std::string> defined;
  std::map<std::string, std::string> firstUser;
  for (const auto& [name, data] : objects) {
    ObjectReport rep;
    try {
      rep = CheckObject(data, name);
    } catch (const FormatError& e) {
      // A refused object adds no definitions, so names that only it defines can be reported as
      // unresolved as well.
      problems.push_back(e.what());
      continue;
    }
    problems.insert(problems.end(), rep.problems.begin(), rep.problems.end());
    defined.insert(rep.defined.begin(), rep.defined.end());
    // emplace keeps the first entry, so a missing symbol is reported once, under the first object
    // that uses it.
    for (const std::string& u : rep.undefined) firstUser.emplace(u, name);
  }
  for (const auto& [symbol, user] : firstUser) {
    if (!defined.count(symbol)) {
      problems.push_back(user + ": unresolved external " + symbol +
                         " (neither the module nor arch/ia32 defines it)");
    }
  }
  return problems;
}

}  // namespace imgtool
