// A strict reader of JSON text: the document the JSON library would build,
// refused instead wherever that document would lose or mangle the text: a
// key given twice in one object, a number too large for a double, an integer
// beyond 64 bits, nesting deeper than kMaxJsonNesting levels, a NUL byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

// Deepest nesting of arrays and objects read.
inline constexpr size_t kMaxJsonNesting = 16;
// The key path named by an error about the document as a whole.
inline constexpr const char* kTopLevelKey = "(top level)";

// What stopped the reading: the key path of the value refused ("a.b[2]",
// kTopLevelKey for the document itself, "" for the syntax of the text) and
// the reason, which gives the line and column of a syntax error.
struct DocumentError {
  std::string key;
  std::string reason;
};

// Reads `text` into `document`; the error when the text is refused.
//   nullopt           read; `document` holds the text's value
//   key ""            a syntax error or a NUL byte (with line and column)
//   key path or       a key given twice, a number too large, an integer
//   kTopLevelKey      beyond 64 bits, or nesting too deep, at that value
// `document` is left as it was after an error.
std::optional<DocumentError> ReadStrictJson(const std::string& text, nlohmann::json& document);

}  // namespace cli
