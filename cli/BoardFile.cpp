#include "BoardFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ImageFormats.h"
#include "MessageText.h"
#include "StrictJson.h"
#include "sim/PeiCore.h"

namespace cli {

using json = nlohmann::json;
using imgtool::Hex;

BoardFileError::BoardFileError(const std::string& file, const std::string& key,
                               const std::string& reason)
    : std::runtime_error(OneLine(file) + ": " +
                         (key.empty() ? std::string() : OneLine(key) + ": ") + OneLine(reason)),
      file_(OneLine(file)),
      key_(OneLine(key)),
      reason_(OneLine(reason)) {}

namespace {

// Largest variable the simulated store holds.
constexpr uint64_t kMaxVariableSize = 0x100000;
// Largest board file read: far above any real board (a 1 MiB variable given
// byte by byte fits), far below what would exhaust memory.
constexpr size_t kMaxBoardFileBytes = 16u << 20;
// Generic range targets: 0 (four slots) and eSPI targets 1..3 (one slot each).
constexpr uint64_t kLastTarget = 3;
// The parts "pch.lacks" can name.
constexpr const char* kLacksMchbar = "mchbar";
constexpr const char* kLacksEspiTargets = "espiTargets";

// Each platform's default board, the text of platforms/<name>/Board.json.
struct PlatformBoardText {
  const char* name;
  const char* text;
};
constexpr PlatformBoardText kPlatformBoards[] = {
#include "PlatformBoards.inc"
};

// The top-level keys of a platform's default board, and of a board file.
const std::initializer_list<const char*> kBoardKeys = {
    "pch",         "espi",           "lpc",     "variables",
    "variablePpi", "createHobFails", "superIo", "boardController"};
const std::initializer_list<const char*> kBoardFileKeys = {
    "platform",       "pch",     "espi",           "lpc", "variables", "variablePpi",
    "createHobFails", "superIo", "boardController"};

// The keys of the table entries the board model checks, as the file spells
// them ("superIo.0x30", "superIo.ldn.1.7"), for naming the one it refuses.
struct EntryKeys {
  std::map<uint8_t, std::string> superIoChip;                     // register
  std::map<std::pair<uint8_t, uint8_t>, std::string> superIoLdn;  // logical device, register
  std::map<uint64_t, std::string> genericRangesTarget;            // eSPI target
};

std::string TypeName(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_float()) return "a fractional number";
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0)
    return "a negative number";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

// Parses "0x..." (hex) or, when `decimalToo`, plain decimal digits.
// Returns false when the text is not such a number; `wide` is set when it
// does not fit in 64 bits.
bool ParseNumberText(const std::string& s, bool decimalToo, uint64_t* out, bool* wide) {
  *wide = false;
  int base;
  size_t i;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (decimalToo && !s.empty()) {
    base = 10;
    i = 0;
  } else {
    return false;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (v > (UINT64_MAX - d) / base) *wide = true;
    v = v * base + d;
  }
  *out = v;
  return true;
}

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void Fail(const std::string& key, const std::string& reason) const {
    throw BoardFileError(file_, key.empty() ? kTopLevelKey : key, reason);
  }

  static std::string Join(const std::string& parent, const std::string& child) {
    return parent.empty() ? child : parent + "." + child;
  }

  const json& Object(const json& v, const std::string& key,
                     std::initializer_list<const char*> allowed) const {
    if (!v.is_object()) Fail(key, "expected an object, got " + TypeName(v));
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool known =
          std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return it.key() == a; });
      if (!known) {
        std::string list;
        for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
        Fail(Join(key, it.key()), "unknown key (expected one of: " + list + ")");
      }
    }
    return v;
  }

  // A value of at most `bits` bits; `of` names what holds it in the message
  // ("register": "is wider than its 16-bit register").
  uint64_t Number(const json& v, const std::string& key, unsigned bits,
                  const char* of = "register") const {
    uint64_t n = 0;
    bool wide = false;
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
      n = v.get<uint64_t>();
    } else if (v.is_string()) {
      if (!ParseNumberText(v.get<std::string>(), false, &n, &wide))
        Fail(key, "\"" + v.get<std::string>() + "\" is not a hex string such as \"0x1F\"");
    } else {
      Fail(key, "expected an integer or a hex string, got " + TypeName(v));
    }
    if (wide || (bits < 64 && n >> bits)) {
      Fail(key, "value " + (wide ? v.get<std::string>() : Hex(n)) + " is wider than its " +
                    std::to_string(bits) + "-bit " + of);
    }
    return n;
  }

  // An object key that names a number: "0x..." or decimal digits.
  uint64_t KeyNumber(const std::string& text, const std::string& key, unsigned bits,
                     const char* what) const {
    uint64_t n = 0;
    bool wide = false;
    if (!ParseNumberText(text, true, &n, &wide))
      Fail(key, std::string("key is not a ") + what + " number");
    if (wide || (bits < 64 && n >> bits)) {
      Fail(key,
           std::string(what) + " " + text + " is wider than " + std::to_string(bits) + " bits");
    }
    return n;
  }

  // Calls visit(number, key path, value) for each member of `v`, an object
  // (`shape` says of what) whose keys name `what`s of at most `bits` bits,
  // except the member named `word`, which the caller reads. Two keys that
  // spell one number ("0xC6F" and "3183") are refused.
  template <typename Visit>
  void NumberedMembers(const json& v, const std::string& key, const char* shape, unsigned bits,
                       const char* what, Visit visit, const char* word = nullptr) const {
    if (!v.is_object()) Fail(key, std::string("expected ") + shape + ", got " + TypeName(v));
    std::map<uint64_t, std::string> spelling;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (word != nullptr && it.key() == word) continue;
      const std::string member = Join(key, it.key());
      const uint64_t n = KeyNumber(it.key(), member, bits, what);
      const auto [first, fresh] = spelling.emplace(n, it.key());
      if (!fresh) {
        Fail(member, std::string(what) + " " + Hex(n) + " is given twice, as \"" + first->second +
                         "\" and \"" + it.key() + "\"");
      }
      visit(n, member, it.value());
    }
  }

  bool Bool(const json& v, const std::string& key) const {
    if (!v.is_boolean()) Fail(key, "expected a boolean, got " + TypeName(v));
    return v.get<bool>();
  }

  template <size_t N, typename T>
  void Array(const json& v, const std::string& key, unsigned bits, std::array<T, N>* out) const {
    if (!v.is_array() || v.size() != N) {
      Fail(key, "expected an array of " + std::to_string(N) + " values, got " +
                    (v.is_array() ? "an array of " + std::to_string(v.size()) : TypeName(v)));
    }
    for (size_t i = 0; i < N; ++i)
      (*out)[i] = static_cast<T>(Number(v[i], key + "[" + std::to_string(i) + "]", bits));
  }

  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// What the chipset lacks: a list of words, each naming one absent part.
void ReadLacks(const Reader& r, const json& v, const std::string& key, sim::BoardConfig& b) {
  const std::string expected =
      "expected a list of \"" + std::string(kLacksMchbar) + "\" and \"" + kLacksEspiTargets + "\"";
  if (!v.is_array()) r.Fail(key, expected + ", got " + TypeName(v));
  b.mchbarPresent = true;
  b.espiTargetsPresent = true;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string item = key + "[" + std::to_string(i) + "]";
    if (!v[i].is_string()) r.Fail(item, expected + ", got " + TypeName(v[i]));
    if (v[i] == kLacksMchbar) {
      b.mchbarPresent = false;
    } else if (v[i] == kLacksEspiTargets) {
      b.espiTargetsPresent = false;
    } else {
      r.Fail(item, "unknown part \"" + v[i].get<std::string>() + "\"; " + expected);
    }
  }
}

void ReadPch(const Reader& r, const json& v, sim::BoardConfig& b) {
  const std::string k = "pch";
  r.Object(v, k,
           {"configWindowBase", "configWindowSegments", "sidebandWindowBase", "lacks",
            "lpcDeviceId", "socKind", "mchbar", "secondaryBusByte"});
  if (v.contains("configWindowBase"))
    b.cfgWindowBase = r.Number(v["configWindowBase"], k + ".configWindowBase", 32);
  if (v.contains("configWindowSegments"))
    b.cfgWindowSegments = r.Number(v["configWindowSegments"], k + ".configWindowSegments", 8);
  if (v.contains("sidebandWindowBase"))
    b.sidebandWindowBase = r.Number(v["sidebandWindowBase"], k + ".sidebandWindowBase", 32);
  if (v.contains("lacks")) ReadLacks(r, v["lacks"], k + ".lacks", b);
  if (v.contains("lpcDeviceId")) b.lpcDeviceId = r.Number(v["lpcDeviceId"], k + ".lpcDeviceId", 16);
  if (v.contains("socKind")) b.socKind = r.Number(v["socKind"], k + ".socKind", 8);
  if (v.contains("mchbar")) {
    b.mchbarReg = r.Number(v["mchbar"], k + ".mchbar", 32);
    // Bits 14:1 of the register are reserved (the 32 KiB block is aligned to
    // its size): a board that sets them describes no hardware, and would
    // split the module's dword mirror stores.
    if (hw::host::MchbarLow::Reserved::On(hw::host::MchbarLow::FromRaw(b.mchbarReg))) {
      r.Fail(k + ".mchbar", "value " + Hex(b.mchbarReg) +
                                " sets reserved bits 14:1 (the MCHBAR base is 32 KiB-aligned)");
    }
  }
  if (v.contains("secondaryBusByte"))
    b.secondaryBusByte = r.Number(v["secondaryBusByte"], k + ".secondaryBusByte", 8);
}

void ReadEspi(const Reader& r, const json& v, sim::BoardConfig& b) {
  r.Object(v, "espi", {"target1", "target2", "target3"});
  for (int t = 1; t <= 3; ++t) {
    std::string name = "target" + std::to_string(t);
    if (v.contains(name)) b.espiTargetEnabled[t] = r.Bool(v[name], "espi." + name);
  }
}

void ReadLpc(const Reader& r, const json& v, sim::BoardConfig& b, EntryKeys& keys) {
  r.Object(v, "lpc", {"ioDecodeRanges", "ioEnables", "genericRanges"});
  if (v.contains("ioDecodeRanges"))
    b.ioDecodeRanges = r.Number(v["ioDecodeRanges"], "lpc.ioDecodeRanges", 16);
  if (v.contains("ioEnables")) r.Array(v["ioEnables"], "lpc.ioEnables", 16, &b.ioEnables);
  if (v.contains("genericRanges")) {
    r.NumberedMembers(v["genericRanges"], "lpc.genericRanges", "an object from target to ranges", 8,
                      "target", [&](uint64_t target, const std::string& key, const json& value) {
                        if (target > kLastTarget)
                          r.Fail(key, "target " + std::to_string(target) + " is not one of 0..3");
                        if (target == 0) {
                          r.Array(value, key, 32, &b.genericRanges0);
                        } else {
                          b.genericRangesTarget[target] = r.Number(value, key, 32);
                          keys.genericRangesTarget[target] = key;
                        }
                      });
  }
}

void ReadVariable(const Reader& r, const json& v, const std::string& name,
                  const std::u16string& wide, const EFI_GUID& guid, size_t defaultSize,
                  sim::PeiConfig& pei) {
  const std::string k = "variables." + name;
  auto it = std::find_if(pei.variables.begin(), pei.variables.end(),
                         [&](const sim::Variable& var) { return var.name == wide; });
  if (v.is_null()) {
    if (it != pei.variables.end()) pei.variables.erase(it);
    return;
  }
  r.Object(v, k, {"size", "set"});
  if (it == pei.variables.end()) {
    sim::Variable var;
    var.name = wide;
    var.guid = guid;
    var.data.assign(defaultSize, 0);
    pei.variables.push_back(var);
    it = pei.variables.end() - 1;
  }
  if (v.contains("size")) {
    uint64_t size = r.Number(v["size"], k + ".size", 32, "DataSize");
    if (size > kMaxVariableSize) {
      r.Fail(k + ".size", "size " + Hex(size) + " is larger than the simulator's limit of " +
                              Hex(kMaxVariableSize) + " bytes");
    }
    it->data.resize(size, 0);
  }
  if (v.contains("set")) {
    r.NumberedMembers(v["set"], k + ".set", "an object from offset to byte", 32, "byte offset",
                      [&](uint64_t offset, const std::string& key, const json& value) {
                        const uint8_t byte = r.Number(value, key, 8);
                        if (offset >= it->data.size()) {
                          r.Fail(key, "offset " + Hex(offset) +
                                          " is at or beyond the variable's size of " +
                                          Hex(it->data.size()) + " bytes");
                        }
                        it->data[offset] = byte;
                      });
  }
}

void ReadVariables(const Reader& r, const json& v, sim::PeiConfig& pei) {
  r.Object(v, "variables", {"Setup", "PchSetup"});
  if (v.contains("Setup")) {
    ReadVariable(r, v["Setup"], "Setup", u"Setup", sim::kSetupVariableGuid, sim::kSetupVariableSize,
                 pei);
  }
  if (v.contains("PchSetup")) {
    ReadVariable(r, v["PchSetup"], "PchSetup", u"PchSetup", sim::kPchSetupVariableGuid,
                 sim::kPchSetupVariableSize, pei);
  }
}

void ReadSuperIo(const Reader& r, const json& v, sim::BoardConfig& b, EntryKeys& keys) {
  constexpr const char* kLdn = "ldn";
  r.NumberedMembers(
      v, "superIo", "an object", 8, "register",
      [&](uint64_t index, const std::string& key, const json& value) {
        b.superIoChip[index] = r.Number(value, key, 8);
        keys.superIoChip[index] = key;
      },
      kLdn);
  if (!v.contains(kLdn)) return;
  r.NumberedMembers(v[kLdn], "superIo.ldn", "an object from logical device to registers", 8,
                    "logical device", [&](uint64_t ldn, const std::string& lkey, const json& regs) {
                      r.NumberedMembers(
                          regs, lkey, "an object from register to value", 8, "register",
                          [&](uint64_t index, const std::string& rkey, const json& value) {
                            b.superIoLdn[ldn][index] = r.Number(value, rkey, 8);
                            keys.superIoLdn[{ldn, index}] = rkey;
                          });
                    });
}

void ReadBoardController(const Reader& r, const json& v, sim::BoardConfig& b) {
  r.NumberedMembers(v, "boardController", "an object from port to value", 16, "port",
                    [&](uint64_t port, const std::string& key, const json& value) {
                      if (port < hw::boardctl::kFirstPort || port > hw::boardctl::kLastPort) {
                        r.Fail(key, "port " + Hex(port) + " is outside " +
                                        Hex(hw::boardctl::kFirstPort) + ".." +
                                        Hex(hw::boardctl::kLastPort));
                      }
                      b.boardController[port - hw::boardctl::kFirstPort] = r.Number(value, key, 8);
                    });
}

std::string ReadPlatform(const Reader& r, const json& v) {
  const std::vector<std::string> built = BuiltPlatforms();
  std::string list;
  for (const std::string& p : built) list += (list.empty() ? "" : ", ") + p;
  if (!v.is_string())
    r.Fail("platform", "expected a platform name (" + list + "), got " + TypeName(v));
  const std::string name = v.get<std::string>();
  if (std::find(built.begin(), built.end(), name) == built.end())
    r.Fail("platform", "unknown platform \"" + name + "\" (this build has: " + list + ")");
  return name;
}

// Fails naming the board-file key that set the field `error` names. Fields
// a board file cannot set are named "(board)", with the model's own words.
[[noreturn]] void FailAtKey(const Reader& r, const sim::BoardConfigError& error,
                            const EntryKeys& keys) {
  switch (error.field) {
    case sim::BoardField::MchbarReg:
      r.Fail("pch.mchbar", error.reason);
    case sim::BoardField::CfgWindowBase:
      r.Fail("pch.configWindowBase", error.reason);
    case sim::BoardField::CfgWindowSegments:
      r.Fail("pch.configWindowSegments", error.reason);
    case sim::BoardField::SidebandWindowBase:
      r.Fail("pch.sidebandWindowBase", error.reason);
    case sim::BoardField::EspiTargetEnabled:
      r.Fail("espi.target" + std::to_string(error.entry), error.reason);
    case sim::BoardField::IoEnables:
      r.Fail("lpc.ioEnables[" + std::to_string(error.entry) + "]", error.reason);
    case sim::BoardField::GenericRangesTarget: {
      const auto it = keys.genericRangesTarget.find(error.entry);
      r.Fail(it != keys.genericRangesTarget.end()
                 ? it->second
                 : "lpc.genericRanges." + std::to_string(error.entry),
             error.reason);
    }
    case sim::BoardField::SuperIoChip: {
      const auto it = keys.superIoChip.find(error.entry);
      r.Fail(it != keys.superIoChip.end() ? it->second : "superIo." + Hex(error.entry),
             error.reason + "; give it under \"ldn\"");
    }
    case sim::BoardField::SuperIoLdn: {
      const auto it = keys.superIoLdn.find({error.entry, error.subEntry});
      r.Fail(it != keys.superIoLdn.end()
                 ? it->second
                 : "superIo.ldn." + Hex(error.entry) + "." + Hex(error.subEntry),
             error.reason + "; give it beside \"ldn\"");
    }
    default:
      r.Fail("(board)", sim::Describe(error));
  }
}

json ReadDocument(const std::string& text, const std::string& file) {
  json doc;
  if (const std::optional<DocumentError> e = ReadStrictJson(text, doc))
    throw BoardFileError(file, e->key, e->reason);
  return doc;
}

// Every key but "platform", onto the board `s` already holds.
void ApplyBoard(const Reader& r, const json& doc, sim::Scenario& s, EntryKeys& keys) {
  if (doc.contains("pch")) ReadPch(r, doc["pch"], s.board);
  if (doc.contains("espi")) ReadEspi(r, doc["espi"], s.board);
  if (doc.contains("lpc")) ReadLpc(r, doc["lpc"], s.board, keys);
  if (doc.contains("variables")) ReadVariables(r, doc["variables"], s.pei);
  if (doc.contains("variablePpi")) {
    const json& w = doc["variablePpi"];
    const char* expected = "expected \"after-entry\", \"before-entry\" or \"never\"";
    if (!w.is_string()) r.Fail("variablePpi", std::string(expected) + ", got " + TypeName(w));
    if (w == "after-entry") {
      s.pei.variablePpi = sim::VariablePpiWhen::AfterEntry;
    } else if (w == "before-entry") {
      s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
    } else if (w == "never") {
      s.pei.variablePpi = sim::VariablePpiWhen::Never;
    } else {
      r.Fail("variablePpi", "unknown word \"" + w.get<std::string>() + "\"; " + expected);
    }
  }
  if (doc.contains("createHobFails"))
    s.pei.createHobFails = r.Bool(doc["createHobFails"], "createHobFails");
  if (doc.contains("superIo")) ReadSuperIo(r, doc["superIo"], s.board, keys);
  if (doc.contains("boardController")) ReadBoardController(r, doc["boardController"], s.board);
}

// A board runs its platform's module build: what that build fixes (which
// parts the chipset has, where its windows are) must be as the platform's
// default board says.
[[noreturn]] void Contradicts(const Reader& r, const std::string& platform, const std::string& key,
                              const std::string& value, const std::string& built) {
  r.Fail(key,
         "value " + value + " contradicts platform \"" + platform + "\", whose build has " + built);
}

std::string LacksText(const sim::BoardConfig& b) {
  std::string words;
  if (!b.mchbarPresent) words += std::string("\"") + kLacksMchbar + "\"";
  if (!b.espiTargetsPresent)
    words += std::string(words.empty() ? "" : ", ") + "\"" + kLacksEspiTargets + "\"";
  return "[" + words + "]";
}

void CheckPartsAgainstPlatform(const Reader& r, const std::string& platform,
                               const sim::BoardConfig& want, const sim::BoardConfig& got) {
  if (got.mchbarPresent != want.mchbarPresent || got.espiTargetsPresent != want.espiTargetsPresent)
    Contradicts(r, platform, "pch.lacks", LacksText(got), LacksText(want));
}

void CheckWindowsAgainstPlatform(const Reader& r, const std::string& platform,
                                 const sim::BoardConfig& want, const sim::BoardConfig& got) {
  if (got.cfgWindowBase != want.cfgWindowBase) {
    Contradicts(r, platform, "pch.configWindowBase", Hex(got.cfgWindowBase),
                Hex(want.cfgWindowBase));
  }
  if (got.cfgWindowSegments != want.cfgWindowSegments) {
    Contradicts(r, platform, "pch.configWindowSegments", std::to_string(got.cfgWindowSegments),
                std::to_string(want.cfgWindowSegments));
  }
  if (got.sidebandWindowBase != want.sidebandWindowBase) {
    Contradicts(r, platform, "pch.sidebandWindowBase", Hex(got.sidebandWindowBase),
                Hex(want.sidebandWindowBase));
  }
}

// "a directory", "a FIFO", ... for a file that is not a regular file.
std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

}  // namespace

std::string DefaultPlatform() { return BIOP_DEFAULT_PLATFORM; }

std::vector<std::string> BuiltPlatforms() {
  std::vector<std::string> names;
  std::istringstream list(BIOP_PLATFORMS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

sim::Scenario ParseBoardText(const std::string& text, const std::string& file,
                             std::string* platform) {
  const json doc = ReadDocument(text, file);
  Reader r(file);
  r.Object(doc, "", kBoardFileKeys);
  const std::string name =
      doc.contains("platform") ? ReadPlatform(r, doc["platform"]) : DefaultPlatform();
  if (platform != nullptr) *platform = name;
  const sim::Scenario base = PlatformBoard(name);
  sim::Scenario s = base;
  EntryKeys keys;
  ApplyBoard(r, doc, s, keys);
  // The parts first: the model's refusals depend on them. The windows after
  // the model's check, whose reason for an off-grid base is the sharper one.
  CheckPartsAgainstPlatform(r, name, base.board, s.board);
  if (const std::optional<sim::BoardConfigError> error = sim::ValidateBoardConfig(s.board))
    FailAtKey(r, *error, keys);
  CheckWindowsAgainstPlatform(r, name, base.board, s.board);
  return s;
}

sim::Scenario PlatformBoard(const std::string& name) {
  const auto it = std::find_if(std::begin(kPlatformBoards), std::end(kPlatformBoards),
                               [&](const PlatformBoardText& p) { return name == p.name; });
  const std::string file = "platforms/" + name + "/Board.json";
  if (it == std::end(kPlatformBoards))
    throw BoardFileError(file, "", "this build holds no platform \"" + name + "\"");
  const json doc = ReadDocument(it->text, file);
  Reader r(file);
  r.Object(doc, "", kBoardKeys);
  sim::Scenario s;
  EntryKeys keys;
  ApplyBoard(r, doc, s, keys);
  if (const std::optional<sim::BoardConfigError> error = sim::ValidateBoardConfig(s.board))
    FailAtKey(r, *error, keys);
  return s;
}

sim::Scenario LoadBoardFile(const std::string& path, std::string* platform) {
  if (path.empty()) {
    throw BoardFileError("\"\"", "",
                         "the board file path is empty (give none for the default board)");
  }
  const auto fail = [&](const std::string& reason) { throw BoardFileError(path, "", reason); };
  // Non-blocking, so that a FIFO without a writer is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the file (" + std::string(std::strerror(errno)) + ")");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    fail("cannot read the file (" + std::string(std::strerror(errno)) + ")");
  if (!S_ISREG(st.st_mode)) fail("is " + FileKind(st.st_mode) + ", not a regular file");
  const std::string tooLarge =
      "is larger than the board file limit of " + std::to_string(kMaxBoardFileBytes) + " bytes";
  if (static_cast<uint64_t>(st.st_size) > kMaxBoardFileBytes) fail(tooLarge);
  // The file may have grown since fstat: the limit holds for what is read.
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read the file (" + std::string(std::strerror(errno)) + ")");
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > kMaxBoardFileBytes) fail(tooLarge);
  }
  return ParseBoardText(text, path, platform);
}

}  // namespace cli
