#include "StrictJson.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace cli {

namespace {

using json = nlohmann::json;

// The library's error id for a number that overflows a double.
constexpr int kNumberOverflowId = 406;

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

// Builds the JSON document as the library's own parser does, while knowing
// the key path of each value, so that it can refuse what the document model
// would lose or mangle: a key given twice in one object (the model keeps
// one), a number too large for a double (the library stops with its own
// error), an integer beyond 64 bits (the model turns it into a fraction),
// and nesting deeper than kMaxJsonNesting.
// A packed member: the key's length and bytes, a tag, and the scalar.
enum class PackedTag : uint8_t {
  Null,
  False,
  True,
  Unsigned,
  Negative,
  Float,
  String,
  Array,
  Object
};

void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t GetVarint(const std::vector<uint8_t>& in, size_t& at) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = in[at++];
    v |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

void Pack(std::vector<uint8_t>& out, const std::string& key, const json& v) {
  PutVarint(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  if (v.is_null()) {
    out.push_back(static_cast<uint8_t>(PackedTag::Null));
  } else if (v.is_boolean()) {
    out.push_back(static_cast<uint8_t>(v.get<bool>() ? PackedTag::True : PackedTag::False));
  } else if (v.is_number_unsigned()) {
    out.push_back(static_cast<uint8_t>(PackedTag::Unsigned));
    PutVarint(out, v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    out.push_back(static_cast<uint8_t>(PackedTag::Negative));
    PutVarint(out, static_cast<uint64_t>(v.get<int64_t>()));
  } else if (v.is_number_float()) {
    out.push_back(static_cast<uint8_t>(PackedTag::Float));
    const double x = v.get<double>();
    uint8_t bytes[sizeof x];
    std::memcpy(bytes, &x, sizeof x);
    out.insert(out.end(), bytes, bytes + sizeof x);
  } else if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    out.push_back(static_cast<uint8_t>(PackedTag::String));
    PutVarint(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
  } else {
    out.push_back(static_cast<uint8_t>(v.is_array() ? PackedTag::Array : PackedTag::Object));
  }
}

// With a shape, what the shape refuses (or a key given twice in what it
// keeps) does not stop the reading: from there on nothing is kept and the
// rest of the text is only checked, so that a syntax error anywhere comes
// before it, in one pass over the text.
class DocumentBuilder {
 public:
  DocumentBuilder(const std::string& text, const DocumentShape* shape)
      : text_(text), shape_(shape) {}
  ~DocumentBuilder() { TearDown(root_); }
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  // The library's SAX interface, in the library's names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Value(nullptr); }
  bool boolean(bool b) { return Value(b); }
  bool number_integer(json::number_integer_t n) { return Value(n); }
  bool number_unsigned(json::number_unsigned_t n) { return Value(n); }
  bool number_float(json::number_float_t x, const std::string& token) {
    if (token.find_first_of(".eE") == std::string::npos)
      return Refuse("integer " + token + " is too large (more than 64 bits)");
    return Value(x);
  }
  bool string(std::string& s) { return Value(std::move(s)); }
  bool binary(json::binary_t&) { return Refuse("binary values are not JSON text"); }
  bool start_object(size_t) { return Open(true); }
  bool start_array(size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    Frame& f = open_.back();
    f.key = std::move(k);
    if (f.value == nullptr || f.packed || refused_) return true;
    if (f.value->contains(f.key)) RefuseShape("the key is given twice");
    return true;
  }
  bool parse_error(size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    if (e.id == kNumberOverflowId) return Refuse("number " + token + " is too large");
    // Keep the library's own reason, without its "[json.exception...] parse error at ...: " prefix.
    const std::string what = e.what();
    const size_t colon = what.find(": ", what.find("parse error"));
    const std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    error_ = {"",
              "invalid JSON at " + Where(text_, position == 0 ? 0 : position - 1) + ": " + reason};
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

  json& Document() { return root_; }
  // Set once the document is refused: a syntax error or what the text
  // cannot hold first, else the shape's first refusal.
  const std::optional<DocumentError>& Error() const { return error_ ? error_ : refusal_; }

 private:
  struct Frame {
    json* value;  // nullptr: not kept
    bool object;
    int place;            // the shape's place of this container
    std::string key;      // objects: the key of the member being read
    size_t count = 0;     // members or elements begun
    bool packed = false;  // an object kept as packed members
  };

  // The key path of the value being read ("" at the top level).
  std::string Path() const {
    std::string path;
    for (size_t i = 0; i < open_.size(); ++i) {
      const Frame& f = open_[i];
      if (f.object) {
        path += (path.empty() ? "" : ".") + f.key;
      } else {
        // Inner arrays have begun the element being read; the innermost not yet.
        const size_t index = f.count - (i + 1 < open_.size() ? 1 : 0);
        path += "[" + std::to_string(index) + "]";
      }
    }
    return path;
  }

  DocumentError At(const std::string& reason) const {
    const std::string path = Path();
    return {path.empty() ? kTopLevelKey : path, reason};
  }
  bool Refuse(const std::string& reason) {
    error_ = At(reason);
    return false;
  }
  // The shape's refusal: kept, and the rest of the text only checked.
  void RefuseShape(const std::string& reason) {
    refusal_ = At(reason);
    refused_ = true;
  }

  // Where the value being read goes, as the shape says; `step.refusal` set
  // when the shape refuses it.
  ShapeStep Step() const {
    ShapeStep step;
    if (open_.empty()) {
      step.place = DocumentShape::kTopPlace;
      return step;
    }
    const Frame& f = open_.back();
    if (f.value == nullptr || refused_) {
      step.keep = false;
      return step;
    }
    if (shape_ == nullptr) return step;
    return f.object ? shape_->Member(f.place, f.key, f.count) : shape_->Element(f.place, f.count);
  }

  // Puts `v` where the value being read goes; returns where it went
  // (nullptr: not kept).
  json* Place(json v, bool keep) {
    if (open_.empty()) {
      if (!keep) return nullptr;
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = open_.back();
    ++f.count;
    if (!keep) return nullptr;
    if (f.packed) {
      Pack(f.value->get_binary(), f.key, v);
      return nullptr;  // a container within stays empty
    }
    if (f.object) return &((*f.value)[f.key] = std::move(v));
    f.value->push_back(std::move(v));
    return &f.value->back();
  }

  bool Value(json v) {
    ShapeStep step = Step();
    if (!step.refusal.empty()) {
      RefuseShape(step.refusal);
      step.keep = false;
    }
    Place(std::move(v), step.keep);
    return true;
  }

  bool Open(bool object) {
    if (open_.size() >= kMaxJsonNesting)
      return Refuse("nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
    ShapeStep step = Step();
    if (!step.refusal.empty()) {
      RefuseShape(step.refusal);
      step.keep = false;
    }
    const bool packed = object && step.packed && step.keep;
    json* value = Place(packed   ? json::binary({})
                        : object ? json::object()
                                 : json::array(),
                        step.keep);
    open_.push_back({value, object, step.place, {}, 0, packed});
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  const std::string& text_;
  const DocumentShape* shape_;
  json root_;
  std::vector<Frame> open_;
  std::optional<DocumentError> error_;
  std::optional<DocumentError> refusal_;
  bool refused_ = false;  // from the shape's refusal on, nothing is kept
};

// Reads JSON text of the plain form a generated board takes (strings of
// printable ASCII without escapes, integers from 0 to 2^64-1, no
// fractions, exponents or signs) into a SAX reader, in the library's order
// of calls, several times faster than the library's lexer. NotPlain at the
// first byte outside that form, which the library's own parser then reads
// from the start (and names what is wrong with the text, in its words).
enum class Plain { Read, Stopped, NotPlain };

template <typename Sax>
class PlainText {
 public:
  PlainText(const std::string& text, Sax& sax)
      : at_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  Plain Document() {
    const Plain read = Value();
    if (read != Plain::Read) return read;
    Skip();
    return at_ == end_ ? Plain::Read : Plain::NotPlain;
  }

 private:
  static constexpr size_t kUnknownSize = static_cast<size_t>(-1);

  void Skip() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool At(char c) const { return at_ != end_ && *at_ == c; }
  // Steps over `c` when it comes next.
  bool Take(char c) {
    if (!At(c)) return false;
    ++at_;
    return true;
  }
  static Plain Went(bool on) { return on ? Plain::Read : Plain::Stopped; }

  Plain Value() {
    Skip();
    if (at_ == end_) return Plain::NotPlain;
    switch (*at_) {
      case '{':
        return Object();
      case '[':
        return Array();
      case '"': {
        std::string text;
        if (!String(text)) return Plain::NotPlain;
        return Went(sax_.string(text));
      }
      case 't':
        return Word("true") ? Went(sax_.boolean(true)) : Plain::NotPlain;
      case 'f':
        return Word("false") ? Went(sax_.boolean(false)) : Plain::NotPlain;
      case 'n':
        return Word("null") ? Went(sax_.null()) : Plain::NotPlain;
      default:
        return Number();
    }
  }

  Plain Object() {
    ++at_;
    if (!sax_.start_object(kUnknownSize)) return Plain::Stopped;
    Skip();
    if (Take('}')) return Went(sax_.end_object());
    for (;;) {
      Skip();
      std::string key;
      if (!At('"') || !String(key)) return Plain::NotPlain;
      if (!sax_.key(key)) return Plain::Stopped;
      Skip();
      if (!Take(':')) return Plain::NotPlain;
      if (const Plain read = Value(); read != Plain::Read) return read;
      Skip();
      if (Take('}')) return Went(sax_.end_object());
      if (!Take(',')) return Plain::NotPlain;
    }
  }

  Plain Array() {
    ++at_;
    if (!sax_.start_array(kUnknownSize)) return Plain::Stopped;
    Skip();
    if (Take(']')) return Went(sax_.end_array());
    for (;;) {
      if (const Plain read = Value(); read != Plain::Read) return read;
      Skip();
      if (Take(']')) return Went(sax_.end_array());
      if (!Take(',')) return Plain::NotPlain;
    }
  }

  // At the opening quote; false for a string outside the plain form.
  bool String(std::string& out) {
    const char* from = ++at_;
    while (at_ != end_ && *at_ != '"') {
      const auto c = static_cast<unsigned char>(*at_);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++at_;
    }
    if (at_ == end_) return false;
    out.assign(from, at_);
    ++at_;
    return true;
  }

  bool Word(const char* word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - at_) < n || std::memcmp(at_, word, n) != 0) return false;
    at_ += n;
    return true;
  }

  // An integer of digits alone. A fraction or an exponent after it is no
  // plain token that may follow a value, so the text goes to the library.
  Plain Number() {
    if (!std::isdigit(static_cast<unsigned char>(*at_))) return Plain::NotPlain;
    uint64_t n = 0;
    const char* from = at_;
    while (at_ != end_ && std::isdigit(static_cast<unsigned char>(*at_))) {
      if (__builtin_mul_overflow(n, uint64_t{10}, &n) ||
          __builtin_add_overflow(n, static_cast<uint64_t>(*at_ - '0'), &n))
        return Plain::NotPlain;
      ++at_;
    }
    if (*from == '0' && at_ - from > 1) return Plain::NotPlain;
    return Went(sax_.number_unsigned(n));
  }

  const char* at_;
  const char* end_;
  Sax& sax_;
};

}  // namespace

void ForEachPackedMember(const json& packed,
                         const std::function<bool(std::string_view, const json&)>& visit) {
  const std::vector<uint8_t>& in = packed.get_binary();
  for (size_t at = 0; at < in.size();) {
    const size_t keyBytes = GetVarint(in, at);
    const std::string_view key(reinterpret_cast<const char*>(in.data() + at), keyBytes);
    at += keyBytes;
    json value;
    switch (static_cast<PackedTag>(in[at++])) {
      case PackedTag::Null:
        break;
      case PackedTag::False:
        value = false;
        break;
      case PackedTag::True:
        value = true;
        break;
      case PackedTag::Unsigned:
        value = GetVarint(in, at);
        break;
      case PackedTag::Negative:
        value = static_cast<int64_t>(GetVarint(in, at));
        break;
      case PackedTag::Float: {
        double x;
        std::memcpy(&x, in.data() + at, sizeof x);
        at += sizeof x;
        value = x;
        break;
      }
      case PackedTag::String: {
        const size_t textBytes = GetVarint(in, at);
        value = std::string(in.begin() + static_cast<long>(at),
                            in.begin() + static_cast<long>(at + textBytes));
        at += textBytes;
        break;
      }
      case PackedTag::Array:
        value = json::array();
        break;
      case PackedTag::Object:
        value = json::object();
        break;
    }
    if (!visit(key, value)) return;
  }
}

void TearDown(json& document) noexcept {
  if (document.is_array()) {
    while (!document.empty()) {
      TearDown(document.back());
      document.erase(document.size() - 1);
    }
  } else if (document.is_object()) {
    while (!document.empty()) {
      TearDown(document.begin().value());
      document.erase(document.begin());
    }
  }
}

std::optional<DocumentError> ReadStrictJson(const std::string& text, json& document,
                                            const DocumentShape* shape) {
  // The JSON library takes a NUL byte for the end of the text and would
  // ignore what follows; JSON text never holds one.
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    return DocumentError{"", "invalid JSON at " + Where(text, nul) + ": a NUL byte"};
  {
    DocumentBuilder builder(text, shape);
    if (PlainText<DocumentBuilder>(text, builder).Document() != Plain::NotPlain) {
      if (builder.Error()) return builder.Error();
      document = std::move(builder.Document());
      return std::nullopt;
    }
  }
  DocumentBuilder builder(text, shape);
  json::sax_parse(text.data(), text.data() + text.size(), &builder);
  if (builder.Error()) return builder.Error();
  document = std::move(builder.Document());
  return std::nullopt;
}

}  // namespace cli
