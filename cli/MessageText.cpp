/*
 * Makes text fit for one line of output: other characters pass through unchanged, while control
 * characters and malformed bytes become \xNN. OneLine walks the text with CharacterBytes, which
 * measures and validates each character, so a well-formed one is kept or escaped whole.
 */
#include "MessageText.h"

#include <cstdint>
#include <cstdio>

namespace cli {

namespace {

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;

bool Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes of the well-formed UTF-8 character at text[i] (1 for ASCII), or 0
// when none starts there: truncated, overlong, a surrogate or above U+10FFFF.
size_t CharacterBytes(std::string_view text, size_t i) {
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) return 1;
  size_t n;
  uint32_t cp, min;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t b = static_cast<uint8_t>(text[i + k]);
    if (!Continuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  // min is the smallest code point that needs n bytes: C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  if (cp < min || surrogate || cp > 0x10FFFF) return 0;
  return n;
}

// U+0080..U+009F, the C1 controls (some terminals take U+0085 as a new line).
bool C1Control(std::string_view text, size_t i, size_t n) {
  return n == 2 && static_cast<uint8_t>(text[i]) == 0xC2 &&
         static_cast<uint8_t>(text[i + 1]) < 0xA0;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    // Room for the four characters of \xNN and the terminating null.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<uint8_t>(c));
    out += buf;
  }
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    const size_t n = CharacterBytes(text, i);
    // Only one byte is consumed, so a valid character right after a broken one is still found: the
    // bytes C3 41 give \xC3 and then A.
    if (n == 0) {
      AppendEscaped(out, text.substr(i, 1));
      ++i;
    } else if (b < kFirstPrintable || b == kDelete || C1Control(text, i, n)) {
      AppendEscaped(out, text.substr(i, n));
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace cli
