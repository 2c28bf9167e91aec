// The board reader's values: numbers as JSON integers or hex strings,
// booleans, objects of the keys the key table names.
#include <algorithm>

#include "BoardReader.h"
#include "ImageFormats.h"
#include "StrictJson.h"

namespace cli {

std::string TypeName(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_float()) return "a fractional number";
  // nlohmann's is_number_integer() also holds for unsigned values, so these are ruled out first:
  // get<int64_t>() would turn one above 2^63 - 1 negative.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0)
    return "a negative number";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

std::string Quoted(const std::string& text) {
  // The limit counts bytes: a text of 64 is quoted whole, one of 65 shows its first 64 and then
  // its full length.
  constexpr size_t kShown = 64;
  if (text.size() <= kShown) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShown) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

// Returns false for malformed text, and true with *wide set for a well-formed number beyond 64
// bits. *out has then wrapped, so callers must test *wide before they use it; on false, *out is
// left untouched. A bare "0x" is no number in either mode: it is too short for the hex branch, and
// the decimal loop stops at the 'x'.
bool ParseNumberText(std::string_view s, bool decimalToo, uint64_t* out, bool* wide) {
  *wide = false;
  unsigned base;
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
    // "0x1F" goes from 1 to 1 * 16 + 15 = 31. An overflow doesn't end the loop, so a bad digit
    // further on still makes the text malformed rather than merely wide.
    if (__builtin_mul_overflow(v, uint64_t{base}, &v) || __builtin_add_overflow(v, d, &v))
      *wide = true;
  }
  *out = v;
  return true;
}

void Reader::Fail(const std::string& key, const std::string& reason) const {
  throw BoardFileError(file_, key.empty() ? kTopLevelKey : key, reason);
}

std::string Reader::Hex(uint64_t n) { return imgtool::Hex(n); }

// Hands back `v` itself once its keys are checked, so a caller can go straight on to read it. No
// `key` means the top level, and `except` takes one child name out of those allowed.
const json& Reader::Object(const json& v, std::optional<BoardKey> key,
                           std::optional<BoardKey> except) const {
  const std::string path = key ? KeyPath(*key) : "";
  if (!v.is_object()) Fail(path, "expected an object, got " + TypeName(v));
  std::vector<std::string> allowed = ChildNames(key);
  if (except)
    allowed.erase(std::remove(allowed.begin(), allowed.end(), KeyPath(*except)), allowed.end());
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) != allowed.end()) continue;
    std::string list;
    for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
    Fail(path.empty() ? it.key() : path + "." + it.key(),
         "unknown key (expected one of: " + list + ")");
  }
  return v;
}

uint64_t Reader::Number(const json& v, const std::string& key, unsigned bits,
                        const char* of) const {
  uint64_t n = 0;
  bool wide = false;
  // A non-negative value may also be stored as a signed integer, so both forms are taken.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    n = v.get<uint64_t>();
  } else if (v.is_string()) {
    if (!ParseNumberText(v.get<std::string>(), false, &n, &wide))
      Fail(key, Quoted(v.get_ref<const std::string&>()) + " is not a hex string such as \"0x1F\"");
  } else {
    Fail(key, "expected an integer or a hex string, got " + TypeName(v));
  }
  // Shifting a 64-bit value by 64 is undefined, hence the test of `bits` first. With bits = 8,
  // 0xFF >> 8 is 0 and passes, while 0x1FF >> 8 is 1 and fails.
  if (wide || (bits < 64 && n >> bits)) {
    // `wide` can be set only by the string branch, so get_ref finds a string here; its text is
    // shown because `n` has wrapped.
    Fail(key, "value " + (wide ? v.get_ref<const std::string&>() : Hex(n)) + " is wider than its " +
                  std::to_string(bits) + "-bit " + of);
  }
  return n;
}

// JSON keys are strings, so decimal text is accepted here, unlike in Number: "10" and "0x0A" both
// give 10.
uint64_t Reader::KeyNumber(std::string_view text, const std::string& key, unsigned bits,
                           const char* what) const {
  uint64_t n = 0;
  bool wide = false;
  if (!ParseNumberText(text, true, &n, &wide))
    Fail(key, std::string("key is not a ") + what + " number");
  if (wide || (bits < 64 && n >> bits)) {
    Fail(key, std::string(what) + " " + std::string(text) + " is wider than " +
                  std::to_string(bits) + " bits");
  }
  return n;
}

// `visit` returns false to stop the walk early.
void Reader::ForEachMember(const json& v,
                           const std::function<bool(std::string_view, const json&)>& visit) {
  if (v.is_binary()) {
    ForEachPackedMember(v, visit);
    return;
  }
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!visit(it.key(), it.value())) return;
}

// The counterpart of KeyNumber that answers false instead of throwing. *n may be written even
// then, so it counts only when the result is true.
bool Reader::KeyNumberFits(std::string_view text, unsigned bits, uint64_t* n) {
  bool wide = false;
  return ParseNumberText(text, true, n, &wide) && !wide && (bits >= 64 || (*n >> bits) == 0);
}

bool Reader::Bool(const json& v, const std::string& key) const {
  if (!v.is_boolean()) Fail(key, "expected a boolean, got " + TypeName(v));
  return v.get<bool>();
}

}  // namespace cli
