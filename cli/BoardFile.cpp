#include "BoardFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <nlohmann/json.hpp>

#include "board/BoardIo.h"

namespace cli {

using json = nlohmann::json;

BoardFileError::BoardFileError(std::string file, std::string key, std::string reason)
    : std::runtime_error(file + ": " + (key.empty() ? std::string() : key + ": ") + reason),
      file_(std::move(file)),
      key_(std::move(key)),
      reason_(std::move(reason)) {}

namespace {

// Largest variable the simulated store holds.
constexpr uint64_t kMaxVariableSize = 0x100000;
// Super I/O registers from 0x30 up belong to the selected logical device.
constexpr uint8_t kSuperIoFirstLdnReg = 0x30;

std::string HexText(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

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
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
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
    throw BoardFileError(file_, key.empty() ? "(top level)" : key, reason);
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

  uint64_t Number(const json& v, const std::string& key, unsigned bits) const {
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
    if (wide || (bits < 64 && n >> bits))
      Fail(key, "value " + (wide ? v.get<std::string>() : HexText(n)) + " is wider than its " +
                    std::to_string(bits) + "-bit register");
    return n;
  }

  // An object key that names a number: "0x..." or decimal digits.
  uint64_t KeyNumber(const std::string& text, const std::string& key, unsigned bits,
                     const char* what) const {
    uint64_t n = 0;
    bool wide = false;
    if (!ParseNumberText(text, true, &n, &wide))
      Fail(key, std::string("key is not a ") + what + " number");
    if (wide || (bits < 64 && n >> bits))
      Fail(key,
           std::string(what) + " " + text + " is wider than " + std::to_string(bits) + " bits");
    return n;
  }

  bool Bool(const json& v, const std::string& key) const {
    if (!v.is_boolean()) Fail(key, "expected a boolean, got " + TypeName(v));
    return v.get<bool>();
  }

  template <size_t N, typename T>
  void Array(const json& v, const std::string& key, unsigned bits, std::array<T, N>* out) const {
    if (!v.is_array() || v.size() != N)
      Fail(key, "expected an array of " + std::to_string(N) + " values, got " +
                    (v.is_array() ? "an array of " + std::to_string(v.size()) : TypeName(v)));
    for (size_t i = 0; i < N; ++i)
      (*out)[i] = static_cast<T>(Number(v[i], key + "[" + std::to_string(i) + "]", bits));
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

void ReadPch(const Reader& r, const json& v, sim::BoardConfig& b) {
  const std::string k = "pch";
  r.Object(v, k, {"configWindowBase", "lpcDeviceId", "socKind", "mchbar", "secondaryBusByte"});
  if (v.contains("configWindowBase"))
    b.cfgWindowBase = r.Number(v["configWindowBase"], k + ".configWindowBase", 32);
  if (v.contains("lpcDeviceId")) b.lpcDeviceId = r.Number(v["lpcDeviceId"], k + ".lpcDeviceId", 16);
  if (v.contains("socKind")) b.socKind = r.Number(v["socKind"], k + ".socKind", 8);
  if (v.contains("mchbar")) b.mchbarReg = r.Number(v["mchbar"], k + ".mchbar", 32);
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

void ReadLpc(const Reader& r, const json& v, sim::BoardConfig& b) {
  r.Object(v, "lpc", {"ioDecodeRanges", "ioEnables", "genericRanges"});
  if (v.contains("ioDecodeRanges"))
    b.ioDecodeRanges = r.Number(v["ioDecodeRanges"], "lpc.ioDecodeRanges", 16);
  if (v.contains("ioEnables")) r.Array(v["ioEnables"], "lpc.ioEnables", 16, &b.ioEnables);
  if (v.contains("genericRanges")) {
    const json& g = r.Object(v["genericRanges"], "lpc.genericRanges", {"0", "1", "2", "3"});
    if (g.contains("0")) r.Array(g["0"], "lpc.genericRanges.0", 32, &b.genericRanges0);
    for (int t = 1; t <= 3; ++t) {
      std::string name = std::to_string(t);
      if (g.contains(name))
        b.genericRangesTarget[t] = r.Number(g[name], "lpc.genericRanges." + name, 32);
    }
  }
}

void ReadP2sb(const Reader& r, const json& v, sim::BoardConfig& b) {
  r.Object(v, "p2sb", {"present", "busyReads", "stuck", "response", "data"});
  if (v.contains("present")) b.p2sb.present = r.Bool(v["present"], "p2sb.present");
  if (v.contains("busyReads")) b.p2sb.busyReads = r.Number(v["busyReads"], "p2sb.busyReads", 32);
  if (v.contains("stuck")) {
    const json& s = v["stuck"];
    const char* expected = "expected false, \"before-start\" or \"after-start\"";
    if (s.is_boolean() && !s.get<bool>())
      b.p2sb.stuck = sim::P2sbStuck::None;
    else if (s == "before-start")
      b.p2sb.stuck = sim::P2sbStuck::BeforeStart;
    else if (s == "after-start")
      b.p2sb.stuck = sim::P2sbStuck::AfterStart;
    else if (s.is_string())
      r.Fail("p2sb.stuck", "unknown word \"" + s.get<std::string>() + "\"; " + expected);
    else
      r.Fail("p2sb.stuck",
             std::string(expected) + ", got " + (s.is_boolean() ? "true" : TypeName(s)));
  }
  if (v.contains("response")) b.p2sb.response = r.Number(v["response"], "p2sb.response", 2);
  if (v.contains("data")) {
    if (v["data"].is_null())
      b.p2sb.data.reset();
    else
      b.p2sb.data = r.Number(v["data"], "p2sb.data", 32);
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
    uint64_t size = r.Number(v["size"], k + ".size", 32);
    if (size > kMaxVariableSize)
      r.Fail(k + ".size", "size " + HexText(size) + " is larger than the simulator's limit of " +
                              HexText(kMaxVariableSize) + " bytes");
    it->data.resize(size, 0);
  }
  if (v.contains("set")) {
    const json& set = v["set"];
    if (!set.is_object())
      r.Fail(k + ".set", "expected an object from offset to byte, got " + TypeName(set));
    for (auto s = set.begin(); s != set.end(); ++s) {
      std::string key = k + ".set." + s.key();
      uint64_t offset = r.KeyNumber(s.key(), key, 32, "byte offset");
      uint8_t byte = r.Number(s.value(), key, 8);
      if (offset >= it->data.size())
        r.Fail(key, "offset " + HexText(offset) + " is at or beyond the variable's size of " +
                        HexText(it->data.size()) + " bytes");
      it->data[offset] = byte;
    }
  }
}

void ReadVariables(const Reader& r, const json& v, sim::PeiConfig& pei) {
  r.Object(v, "variables", {"Setup", "PchSetup"});
  if (v.contains("Setup"))
    ReadVariable(r, v["Setup"], "Setup", u"Setup", kSetupVariableGuid, kSetupVariableSize, pei);
  if (v.contains("PchSetup"))
    ReadVariable(r, v["PchSetup"], "PchSetup", u"PchSetup", kPchSetupVariableGuid,
                 kPchSetupVariableSize, pei);
}

void ReadSuperIo(const Reader& r, const json& v, sim::BoardConfig& b) {
  if (!v.is_object()) r.Fail("superIo", "expected an object, got " + TypeName(v));
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string key = "superIo." + it.key();
    if (it.key() == "ldn") {
      const json& ldns = it.value();
      if (!ldns.is_object())
        r.Fail(key, "expected an object from logical device to registers, got " + TypeName(ldns));
      for (auto l = ldns.begin(); l != ldns.end(); ++l) {
        std::string lkey = key + "." + l.key();
        uint8_t ldn = r.KeyNumber(l.key(), lkey, 8, "logical device");
        if (!l.value().is_object())
          r.Fail(lkey, "expected an object from register to value, got " + TypeName(l.value()));
        for (auto reg = l.value().begin(); reg != l.value().end(); ++reg) {
          std::string rkey = lkey + "." + reg.key();
          uint8_t index = r.KeyNumber(reg.key(), rkey, 8, "register");
          if (index < kSuperIoFirstLdnReg)
            r.Fail(rkey, "register " + HexText(index) +
                             " is a chip register (below 0x30); give it beside \"ldn\"");
          b.superIoLdn[ldn][index] = r.Number(reg.value(), rkey, 8);
        }
      }
      continue;
    }
    uint8_t index = r.KeyNumber(it.key(), key, 8, "register");
    if (index >= kSuperIoFirstLdnReg)
      r.Fail(key, "register " + HexText(index) +
                      " belongs to a logical device (0x30 and up); give it under \"ldn\"");
    b.superIoChip[index] = r.Number(it.value(), key, 8);
  }
}

void ReadBoardController(const Reader& r, const json& v, sim::BoardConfig& b) {
  if (!v.is_object())
    r.Fail("boardController", "expected an object from port to value, got " + TypeName(v));
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string key = "boardController." + it.key();
    uint64_t port = r.KeyNumber(it.key(), key, 16, "port");
    if (port < 0xE300 || port > 0xE3FF)
      r.Fail(key, "port " + HexText(port) + " is outside 0xE300..0xE3FF");
    b.boardController[port - 0xE300] = r.Number(it.value(), key, 8);
  }
}

void ReadPlatform(const Reader& r, const json& v, std::string* platform) {
  const std::vector<std::string> built = BuiltPlatforms();
  std::string list;
  for (const std::string& p : built) list += (list.empty() ? "" : ", ") + p;
  if (!v.is_string())
    r.Fail("platform", "expected a platform name (" + list + "), got " + TypeName(v));
  const std::string name = v.get<std::string>();
  if (std::find(built.begin(), built.end(), name) == built.end())
    r.Fail("platform", "unknown platform \"" + name + "\" (this build has: " + list + ")");
  if (platform != nullptr) *platform = name;
}

// Line and column of byte `offset` of `text`, 1-based.
std::string Where(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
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
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // Keep nlohmann's own reason, without its "[json.exception...] parse error at ...: " prefix.
    size_t colon = what.find(": ", what.find("parse error"));
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    throw BoardFileError(
        file, "", "invalid JSON at " + Where(text, e.byte == 0 ? 0 : e.byte - 1) + ": " + reason);
  }
  Reader r(file);
  sim::Scenario s;
  r.Object(doc, "",
           {"platform", "pch", "espi", "lpc", "p2sb", "variables", "variablePpi", "createHobFails",
            "superIo", "boardController"});
  if (platform != nullptr) *platform = DefaultPlatform();
  if (doc.contains("platform")) ReadPlatform(r, doc["platform"], platform);
  if (doc.contains("pch")) ReadPch(r, doc["pch"], s.board);
  if (doc.contains("espi")) ReadEspi(r, doc["espi"], s.board);
  if (doc.contains("lpc")) ReadLpc(r, doc["lpc"], s.board);
  if (doc.contains("p2sb")) ReadP2sb(r, doc["p2sb"], s.board);
  if (doc.contains("variables")) ReadVariables(r, doc["variables"], s.pei);
  if (doc.contains("variablePpi")) {
    const json& w = doc["variablePpi"];
    const char* expected = "expected \"after-entry\", \"before-entry\" or \"never\"";
    if (!w.is_string()) r.Fail("variablePpi", std::string(expected) + ", got " + TypeName(w));
    if (w == "after-entry")
      s.pei.variablePpi = sim::VariablePpiWhen::AfterEntry;
    else if (w == "before-entry")
      s.pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
    else if (w == "never")
      s.pei.variablePpi = sim::VariablePpiWhen::Never;
    else
      r.Fail("variablePpi", "unknown word \"" + w.get<std::string>() + "\"; " + expected);
  }
  if (doc.contains("createHobFails"))
    s.pei.createHobFails = r.Bool(doc["createHobFails"], "createHobFails");
  if (doc.contains("superIo")) ReadSuperIo(r, doc["superIo"], s.board);
  if (doc.contains("boardController")) ReadBoardController(r, doc["boardController"], s.board);
  // What the board model itself refuses (for instance an MCHBAR block that
  // overlaps the configuration or sideband window).
  std::string problem = sim::ValidateBoardConfig(s.board);
  if (!problem.empty()) {
    const std::string mchbar = "mchbarReg ";
    if (problem.rfind(mchbar, 0) == 0)
      r.Fail("pch.mchbar", "value " + problem.substr(mchbar.size()));
    const std::string window = "cfgWindowBase ";
    if (problem.rfind(window, 0) == 0)
      r.Fail("pch.configWindowBase", "value " + problem.substr(window.size()));
    r.Fail("(board)", problem);
  }
  return s;
}

sim::Scenario LoadBoardFile(const std::string& path, std::string* platform) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw BoardFileError(path, "", "is a directory, not a board file");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw BoardFileError(path, "",
                         "cannot open the file (" + std::string(std::strerror(errno)) + ")");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw BoardFileError(path, "", "cannot read the file");
  return ParseBoardText(text.str(), path, platform);
}

}  // namespace cli
