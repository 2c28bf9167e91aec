// The board reader's platforms: each platform's default board, and what its
// module build fixes, which a board file of that platform must keep.
#include <algorithm>
#include <sstream>

#include "BoardReader.h"
#include "ImageFormats.h"

namespace cli {

namespace {

using imgtool::Hex;
using K = BoardKey;

// Each platform's default board, the text of platforms/<name>/Board.json.
struct PlatformBoardText {
  const char* name;
  const char* text;
};
constexpr PlatformBoardText kPlatformBoards[] = {
#include "PlatformBoards.inc"
};

// Both values arrive as text, so the caller chooses the form: hex for addresses, decimal for the
// segment count, a word list for the parts.
[[noreturn]] void Contradicts(const Reader& r, const std::string& platform, BoardKey key,
                              const std::string& value, const std::string& built) {
  r.Fail(key,
         "value " + value + " contradicts platform \"" + platform + "\", whose build has " + built);
}

// The words come from the board's flags in a fixed order, not as the file lists them:
// ["espiTargets", "mchbar"] is reported as ["mchbar", "espiTargets"]. A board that lacks nothing
// gives "[]".
std::string LacksText(const sim::BoardConfig& b) {
  std::string words;
  if (!b.mchbarPresent) words += std::string("\"") + kLacksMchbar + "\"";
  if (!b.espiTargetsPresent)
    words += std::string(words.empty() ? "" : ", ") + "\"" + kLacksEspiTargets + "\"";
  return "[" + words + "]";
}

}  // namespace

std::string DefaultPlatform() { return BIOP_DEFAULT_PLATFORM; }

std::vector<std::string> BuiltPlatforms() {
  std::vector<std::string> names;
  std::istringstream list(BIOP_PLATFORMS);
  // Names are split at commas and not trimmed, so a space after a comma would become part of the
  // next name.
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

std::string ReadPlatform(const Reader& r, const json& v) {
  const std::vector<std::string> built = BuiltPlatforms();
  std::string list;
  for (const std::string& p : built) list += (list.empty() ? "" : ", ") + p;
  // The type is checked before get, which would otherwise throw the JSON library's own exception
  // and not a BoardFileError naming the key.
  if (!v.is_string())
    r.Fail(K::Platform, "expected a platform name (" + list + "), got " + TypeName(v));
  const std::string name = v.get<std::string>();
  if (std::find(built.begin(), built.end(), name) == built.end())
    r.Fail(K::Platform, "unknown platform " + Quoted(name) + " (this build has: " + list + ")");
  return name;
}

void CheckPartsAgainstPlatform(const Reader& r, const std::string& platform,
                               const sim::BoardConfig& want, const sim::BoardConfig& got,
                               const EntryKeys& keys) {
  // The flags are compared, not the lists, so the order of the words in the file does not matter.
  // Past this check both boards have the same parts, so a missing MCHBAR below is the platform's
  // own.
  if (got.mchbarPresent != want.mchbarPresent || got.espiTargetsPresent != want.espiTargetsPresent)
    Contradicts(r, platform, K::PchLacks, LacksText(got), LacksText(want));
  // The second bridge's bus is an MCHBAR register: without MCHBAR no board has one.
  if (!got.mchbarPresent && keys.given.contains(K::PchSecondaryBusByte)) {
    r.Fail(K::PchSecondaryBusByte,
           "an MCHBAR register (MCHBAR + 0x6DA8), on a chipset without MCHBAR");
  }
}

void CheckWindowsAgainstPlatform(const Reader& r, const std::string& platform,
                                 const sim::BoardConfig& want, const sim::BoardConfig& got) {
  // Values are compared, not whether the file gave the key: a file that repeats the platform's
  // value passes, and one that leaves the key out still holds it. The first window that differs is
  // the one reported.
  if (got.cfgWindowBase != want.cfgWindowBase) {
    Contradicts(r, platform, K::PchConfigWindowBase, Hex(got.cfgWindowBase),
                Hex(want.cfgWindowBase));
  }
  if (got.cfgWindowSegments != want.cfgWindowSegments) {
    Contradicts(r, platform, K::PchConfigWindowSegments, std::to_string(got.cfgWindowSegments),
                std::to_string(want.cfgWindowSegments));
  }
  if (got.sidebandWindowBase != want.sidebandWindowBase) {
    Contradicts(r, platform, K::PchSidebandWindowBase, Hex(got.sidebandWindowBase),
                Hex(want.sidebandWindowBase));
  }
}

sim::Scenario PlatformBoard(const std::string& name) {
  const auto it = std::find_if(std::begin(kPlatformBoards), std::end(kPlatformBoards),
                               [&](const PlatformBoardText& p) { return name == p.name; });
  const std::string file = "platforms/" + name + "/Board.json";
  // This must come before the entry's text is used, since an unknown name leaves the iterator at
  // the end.
  if (it == std::end(kPlatformBoards))
    throw BoardFileError(file, "", "this build holds no platform \"" + name + "\"");
  const json doc = ReadBoardDocument(it->text, file);
  Reader r(file);
  r.Object(doc, std::nullopt, K::Platform);
  // The sections are laid over a default-constructed Scenario, so a key that Board.json leaves out
  // keeps the value the simulator gives it.
  sim::Scenario s;
  EntryKeys keys;
  ApplyBoard(r, doc, s, keys);
  // The model checks the board once all sections are in, since a rule can tie two fields together.
  // The keys that ApplyBoard collected let FailAtKey name the entry as the file spells it.
  if (const std::optional<sim::BoardConfigError> error = sim::ValidateBoardConfig(s.board))
    FailAtKey(r, *error, keys);
  return s;
}

}  // namespace cli
