// A strict reader of JSON text: the document the JSON library would build,
// refused instead wherever that document would lose or mangle the text: a
// key given twice in one object, a number too large for a double, an integer
// beyond 64 bits, nesting deeper than kMaxJsonNesting levels, a NUL byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// What a reader of a document keeps of it, told value by value while the
// text is read, so that a document is refused, or left out, before it takes
// memory its reader would never look at. A place is the shape's own number
// for where a value lies (kTopPlace: the document itself).
struct ShapeStep {
  int place = -1;
  bool keep = true;     // false: the value is read but not kept (a container stays empty)
  bool packed = false;  // an object kept as packed members (see ForEachPackedMember)
  std::string refusal;  // set: the document is refused here, for this reason
};
class DocumentShape {
 public:
  static constexpr int kTopPlace = -1;
  virtual ~DocumentShape() = default;
  // Member `key` of a kept object at `parent` that already holds `members`.
  virtual ShapeStep Member(int parent, const std::string& key, size_t members) const = 0;
  // Element `index` of a kept array at `parent`.
  virtual ShapeStep Element(int parent, size_t index) const = 0;
};

// An object the shape keeps packed is a binary value of its members, each
// its key and a scalar (a container within stays an empty one of its kind):
// a few bytes a member where the document model takes about a hundred.
// Calls visit(key, value) for each member in order while visit returns true.
// The key is valid until the next call.
void ForEachPackedMember(const nlohmann::json& packed,
                         const std::function<bool(std::string_view, const nlohmann::json&)>& visit);

// Empties `document` from its leaves up: the JSON library's own destructor
// takes memory to free a container, which it may not have any more.
void TearDown(nlohmann::json& document) noexcept;

// Reads `text` into `document`; the error when the text is refused.
//   nullopt           read; `document` holds the text's value
//   key ""            a syntax error or a NUL byte (with line and column)
//   key path or       a key given twice, a number too large, an integer
//   kTopLevelKey      beyond 64 bits, or nesting too deep, at that value
// `document` is left as it was after an error. With a shape, a syntax error
// anywhere in the text comes before what the shape refuses (a key given
// twice is found only in what the shape keeps). Time and memory are linear
// in the text.
std::optional<DocumentError> ReadStrictJson(const std::string& text, nlohmann::json& document,
                                            const DocumentShape* shape = nullptr);

}  // namespace cli
