// The module build check on i386 COFF objects: no global constructors, no
// writable data, and no external the module objects do not define themselves.
#include <map>
#include <set>

#include "ImageFormats.h"

namespace imgtool {

namespace {

constexpr uint32_t kSymbolBytes = 18;
constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassWeakExternal = 105;
constexpr uint32_t kScnLnkRemove = 0x00000800;

bool StartsWith(const std::string& S, const char* Prefix) { return S.rfind(Prefix, 0) == 0; }

}  // namespace

ObjectReport CheckObject(const Bytes& Object, const std::string& Name) {
  Reader R(Object, Name);
  ObjectReport Out;
  const uint16_t Machine = R.U16(0, "COFF Machine");
  if (Machine != kMachineI386)
    R.Fail(0, "machine " + Hex(Machine) + " is not i386 (the object is not an IA-32 COFF object)");
  const uint16_t SectionCount = R.U16(2, "NumberOfSections");
  const uint32_t SymbolTable = R.U32(8, "PointerToSymbolTable");
  const uint32_t SymbolCount = R.U32(12, "NumberOfSymbols");
  const uint16_t OptSize = R.U16(16, "SizeOfOptionalHeader");
  const uint64_t StringTable = SymbolTable + uint64_t{SymbolCount} * kSymbolBytes;
  const uint32_t StringBytes = SymbolCount ? R.U32(StringTable, "string table size") : 0;
  if (SymbolCount) R.Need(StringTable, StringBytes, "string table");
  auto LongName = [&](uint64_t Offset, uint64_t At) {
    if (Offset < 4 || Offset >= StringBytes)
      R.Fail(At, "name offset " + Hex(Offset) + " is outside the string table");
    std::string S;
    for (uint64_t i = StringTable + Offset; i < StringTable + StringBytes && Object[i]; ++i)
      S += static_cast<char>(Object[i]);
    return S;
  };
  auto ShortName = [&](uint64_t At) {
    R.Need(At, 8, "name");
    std::string S;
    for (int i = 0; i < 8 && Object[At + i]; ++i) S += static_cast<char>(Object[At + i]);
    return S;
  };

  const uint64_t Sections = 20 + uint64_t{OptSize};
  R.Need(Sections, uint64_t{SectionCount} * 40, "section table");
  std::vector<std::string> SectionNames;
  std::vector<uint32_t> WritableSize(SectionCount + 1, 0);
  for (uint32_t i = 0; i < SectionCount; ++i) {
    const uint64_t At = Sections + 40 * i;
    std::string SName = ShortName(At);
    if (SName.size() > 1 && SName[0] == '/') SName = LongName(std::stoull(SName.substr(1)), At);
    const uint32_t Size = R.U32(At + 16, "SizeOfRawData");
    const uint32_t Flags = R.U32(At + 36, "Characteristics");
    SectionNames.push_back(SName);
    if (StartsWith(SName, ".CRT$XC") || StartsWith(SName, ".CRT$XI") ||
        StartsWith(SName, ".ctors") || StartsWith(SName, ".init_array"))
      Out.Problems.push_back(Name + ": global constructor or initializer (section " + SName + ")");
    if ((Flags & (kScnMemWrite | kScnCntUninitializedData)) && !(Flags & kScnLnkRemove) &&
        Size != 0) {
      WritableSize[i + 1] = Size;
      Out.Problems.push_back(Name + ": writable data, " + std::to_string(Size) +
                             " bytes in section " + SName);
    }
  }

  std::set<std::string> Defined, Referenced;
  R.Need(SymbolTable, uint64_t{SymbolCount} * kSymbolBytes, "symbol table");
  for (uint32_t i = 0; i < SymbolCount; ++i) {
    const uint64_t At = SymbolTable + uint64_t{i} * kSymbolBytes;
    const std::string SName =
        R.U32(At, "symbol name") == 0 ? LongName(R.U32(At + 4, "symbol name"), At) : ShortName(At);
    const uint32_t Value = R.U32(At + 8, "symbol Value");
    const int16_t Section = static_cast<int16_t>(R.U16(At + 12, "symbol SectionNumber"));
    const uint8_t Class = R.U8(At + 16, "symbol StorageClass");
    const uint8_t Aux = R.U8(At + 17, "symbol NumberOfAuxSymbols");
    if (Class == kClassExternal || Class == kClassWeakExternal) {
      if (Section > 0) {
        Defined.insert(SName);
        if (Section <= SectionCount && WritableSize[Section])
          Out.Problems.push_back(Name + ": symbol " + SName + " is writable data in " +
                                 SectionNames[Section - 1]);
      } else if (Section == 0 && Value != 0) {
        Out.Problems.push_back(Name + ": symbol " + SName + " is a common (writable) variable of " +
                               std::to_string(Value) + " bytes");
      } else if (Section == 0) {
        Referenced.insert(SName);
      }
    }
    i += Aux;
  }
  Out.Defined.assign(Defined.begin(), Defined.end());
  for (const std::string& S : Referenced)
    if (!Defined.count(S)) Out.Undefined.push_back(S);
  return Out;
}

std::vector<std::string> CheckObjects(const std::vector<std::pair<std::string, Bytes>>& Objects) {
  std::vector<std::string> Problems;
  std::set<std::string> Defined;
  std::map<std::string, std::string> FirstUser;
  for (const auto& [Name, Data] : Objects) {
    ObjectReport Rep;
    try {
      Rep = CheckObject(Data, Name);
    } catch (const FormatError& E) {
      Problems.push_back(E.what());
      continue;
    }
    Problems.insert(Problems.end(), Rep.Problems.begin(), Rep.Problems.end());
    Defined.insert(Rep.Defined.begin(), Rep.Defined.end());
    for (const std::string& U : Rep.Undefined) FirstUser.emplace(U, Name);
  }
  for (const auto& [Symbol, User] : FirstUser)
    if (!Defined.count(Symbol))
      Problems.push_back(User + ": unresolved external " + Symbol +
                         " (neither the module nor arch/ia32 defines it)");
  return Problems;
}

}  // namespace imgtool
