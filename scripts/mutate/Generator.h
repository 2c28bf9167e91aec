// The mutations of one source text, for mutgen.cpp (its header says which).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mutgen {

// One edit of the source: the length bytes at offset give way to replacement, which is empty when
// the token is simply removed. The mutation text is the label that goes into the mutant's key, so
// rewording one changes existing keys.
struct Mutant {
  size_t offset;
  size_t length;
  std::string replacement;
  std::string mutation;
};

// The cast matters because isalnum is undefined for negative values, which a plain char can hold
// for bytes above 0x7F.
inline bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Marks the bytes that are code: not comments, string or character literals,
// preprocessor lines, or the inside of static_assert(...) and alignas(...).
inline std::vector<bool> CodeMask(const std::string& s) {
  // Everything starts as code and the scan only clears bytes. Newlines that end a line comment or
  // a preprocessor line stay code, so the passes that track lines still see them.
  std::vector<bool> code(s.size(), true);
  size_t i = 0;
  bool lineStart = true;
  while (i < s.size()) {
    char c = s[i];
    if (lineStart && c == '#') {
      while (i < s.size() && s[i] != '\n') code[i++] = false;
      continue;
    }
    if (c == '\n') {
      lineStart = true;
      ++i;
      continue;
    }
    if (c != ' ') lineStart = false;
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') code[i++] = false;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      // An unclosed comment runs to the end of the text.
      end = end == std::string::npos ? s.size() : end + 2;
      while (i < end) code[i++] = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A backslash takes the next character with it, so the \" inside a literal does not close
      // it. The loop below clears both quotes and stops at the end of the text if the literal is
      // never closed.
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      for (; i <= j && i < s.size(); ++i) code[i] = false;
      continue;
    }
    if ((s.compare(i, 13, "static_assert") == 0 || s.compare(i, 7, "alignas") == 0) &&
        (i == 0 || !IsIdent(s[i - 1]))) {
      // In static_assert(f(x) == 1) the depth goes 1, 2, 1, 0: the inner parenthesis is cleared
      // like the rest, while the last one breaks out and stays marked as code.
      size_t depth = 0;
      while (i < s.size()) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) break;
        code[i++] = false;
      }
      continue;
    }
    ++i;
  }
  return code;
}

// Makes the mutants in two passes over the same text: Run() walks it token by token for
// conditions, words and operators, then Statements() walks it again for deletions. Both skip bytes
// that Code_ clears and collect into Out_, so the result is not in offset order and a caller that
// needs that order must sort.
class Generator {
 public:
  // S_ must stay declared before Code_: members are initialized in that order, and the mask is
  // computed from S_ after source has been moved from.
  explicit Generator(std::string source) : S_(std::move(source)), Code_(CodeMask(S_)) {}

  // Call it once per object, since Out_ is not emptied between calls.
  std::vector<Mutant> Run() {
    for (size_t i = 0; i < S_.size(); ++i) {
      if (!Code_[i]) continue;
      // This comes before the word step, which jumps past the keyword.
      if (StartsWord(i, "if") || StartsWord(i, "while")) Condition(i);
      if (IsIdent(S_[i]) && (i == 0 || !IsIdent(S_[i - 1]))) {
        // Word() returns one past the end and the loop adds one, hence the - 1. Taking the word
        // whole keeps the 1 of x1 from being read as a constant.
        i = Word(i) - 1;
        continue;
      }
      Operator(i);
    }
    Statements();
    return Out_;
  }

 private:
  std::string S_;
  std::vector<bool> Code_;
  std::vector<Mutant> Out_;

  void Add(size_t offset, size_t length, std::string replacement, std::string mutation) {
    Out_.push_back({offset, length, std::move(replacement), std::move(mutation)});
  }

  // True when w stands at i as a whole word, so "if" does not match inside "iffy" or "elif".
  bool StartsWord(size_t i, const char* w) const {
    size_t n = std::char_traits<char>::length(w);
    return S_.compare(i, n, w) == 0 && (i == 0 || !IsIdent(S_[i - 1])) &&
           (i + n >= S_.size() || !IsIdent(S_[i + n]));
  }

  // An identifier or number starting at I; returns one past its end, and
  // mutates TRUE/FALSE and integer constants on the way.
  size_t Word(size_t i) {
    size_t end = i;
    while (end < S_.size() && IsIdent(S_[end])) ++end;
    std::string w = S_.substr(i, end - i);
    static const std::map<std::string, std::string> kSwap = {
        {"TRUE", "FALSE"}, {"FALSE", "TRUE"}, {"true", "false"}, {"false", "true"}};
    auto swap = kSwap.find(w);
    if (swap != kSwap.end()) {
      // A number directly before a dot, like the 1 in 1.5, is passed over.
      Add(i, w.size(), swap->second, w + " -> " + swap->second);
    } else if (std::isdigit(static_cast<unsigned char>(w[0])) != 0 &&
               (end >= S_.size() || S_[end] != '.')) {
      Constant(i, w);
    }
    return end;
  }

  // Writes the neighbours in the style of the original, keeping hex width, letter case and suffix:
  // 0x0Fu gives 0x10u and 0x0Eu.
  void Constant(size_t i, const std::string& w) {
    bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
    size_t digits = hex ? 2 : 0;
    size_t digitsEnd = digits;
    while (digitsEnd < w.size() && std::isxdigit(static_cast<unsigned char>(w[digitsEnd])) != 0 &&
           (hex || std::isdigit(static_cast<unsigned char>(w[digitsEnd])) != 0)) {
      ++digitsEnd;
    }
    std::string suffix = w.substr(digitsEnd);
    for (char c : suffix) {
      // Any other trailing character means this is no plain integer: 1e5 leaves "e5" and 0b101
      // leaves "b101", and neither is changed.
      if (c != 'u' && c != 'U' && c != 'l' && c != 'L') return;
    }
    uint64_t value = std::strtoull(w.substr(0, digitsEnd).c_str(), nullptr, hex ? 16 : 10);
    bool lower = false;
    for (size_t k = digits; k < digitsEnd; ++k) lower |= std::islower(w[k]) != 0;
    auto format = [&](uint64_t v) {
      char buf[40];
      if (hex) {
        // The width is a minimum, so 0xFF still grows to 0x100.
        std::snprintf(buf, sizeof buf, lower ? "0x%0*llx" : "0x%0*llX",
                      static_cast<int>(digitsEnd - digits), static_cast<unsigned long long>(v));
      } else {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
      }
      return std::string(buf) + suffix;
    };
    // The 32-bit maximum is not raised, as the result would need a 33rd bit. Likewise 0 is not
    // lowered, because the unsigned subtraction would wrap to the 64-bit maximum.
    if (value != UINT32_MAX) Add(i, w.size(), format(value + 1), w + " -> " + format(value + 1));
    if (value != 0) Add(i, w.size(), format(value - 1), w + " -> " + format(value - 1));
  }

  // Binary operators need a space on both sides; ! needs an operand after it.
  void Operator(size_t i) {
    // Longer operators must stand before their own prefixes, because the first match ends the
    // search: with "<" first, "<<=" would never be reached.
    static const std::vector<std::pair<std::string, std::string>> kSwaps = {
        {"<<=", ">>="}, {">>=", "<<="}, {"<=", "<"},  {">=", ">"},  {"==", "!="}, {"!=", "=="},
        {"&&", "||"},   {"||", "&&"},   {"<<", ">>"}, {">>", "<<"}, {"+=", "-="}, {"-=", "+="},
        {"|=", "&="},   {"&=", "|="},   {"<", "<="},  {">", ">="},  {"+", "-"},   {"-", "+"},
        {"&", "|"},     {"|", "&"},     {"^", "|"},
    };
    for (const auto& [From, To] : kSwaps) {
      size_t n = From.size();
      if (S_.compare(i, n, From) != 0) continue;
      // The space before also rejects the tail of a longer operator: one step into "<<=" the text
      // reads "<=", but a '<' precedes it. A unary minus as in " -1" fails on the space after.
      if (i > 0 && S_[i - 1] == ' ' && i + n < S_.size() && S_[i + n] == ' ') {
        Add(i, n, To, "'" + From + "' -> '" + To + "'");
      }
      return;
    }
    // An inequality has already matched in the table, so a '!' that gets here is a negation.
    if (S_[i] == '!' && i + 1 < S_.size() && S_[i + 1] != '=') Add(i, 1, "", "'!' removed");
  }

  // Needs a '(' at open, which keeps the unsigned depth from going below zero. Parentheses in
  // strings and comments do not count; npos when it is never closed.
  size_t Matching(size_t open) const {
    size_t depth = 0;
    for (size_t j = open; j < S_.size(); ++j) {
      if (!Code_[j]) continue;
      if (S_[j] == '(') ++depth;
      if (S_[j] == ')' && --depth == 0) return j;
    }
    return std::string::npos;
  }

  void Condition(size_t i) {
    // Word() only measures here: if and while are neither swapped nor numeric, so it adds no
    // mutant.
    size_t open = S_.find_first_not_of(' ', Word(i));
    // "if constexpr (" ends here, because a letter follows the keyword.
    if (open == std::string::npos || S_[open] != '(') return;
    size_t close = Matching(open);
    if (close == std::string::npos) return;
    std::string inner = S_.substr(open + 1, close - open - 1);
    Add(open, close - open + 1, "(!(" + inner + "))", "condition negated");
    // A body on the condition's own line, without braces.
    size_t body = S_.find_first_not_of(' ', close + 1);
    // A body in braces or on the next line is left to Statements(), so no deletion is listed
    // twice.
    if (body == std::string::npos || S_[body] == '{' || S_[body] == '\n') return;
    size_t end = StatementEnd(body);
    if (end != std::string::npos && IsPlainStatement(body)) {
      // The ';' stays as an empty statement, so "if (x) return;" becomes "if (x) ;" and the
      // condition does not take the next statement as its body.
      Add(body, end - body + 1, ";", "statement deleted");
    }
  }

  // Plain statements at the start of a line inside a function body: calls,
  // assignments and bare returns. Declarations and control lines are kept.
  void Statements() {
    std::vector<bool> blocks;  // brace stack: true for a code block
    size_t lineStart = 0;
    for (size_t i = 0; i < S_.size(); ++i) {
      if (!Code_[i]) continue;
      char c = S_[i];
      if (c == '{') {
        size_t p = i;
        while (p > 0 && (S_[p - 1] == ' ' || S_[p - 1] == '\n')) --p;
        bool isBlock = p > 0 && (S_[p - 1] == ')' || EndsWith(p, "else") || EndsWith(p, "do") ||
                                 EndsWith(p, "const"));
        // A brace after ';' opens a plain nested block, but only inside code. Reading S_[p - 1] is
        // in range there, since the enclosing '{' stops the walk back before 0. Class, namespace
        // and initializer braces push false, and a function body within them pushes true again.
        blocks.push_back(isBlock || (!blocks.empty() && blocks.back() && S_[p - 1] == ';'));
        continue;
      }
      if (c == '}') {
        if (!blocks.empty()) blocks.pop_back();
        continue;
      }
      if (c == '\n') {
        lineStart = i + 1;
        continue;
      }
      if (c == ' ' || blocks.empty() || !blocks.back()) continue;
      // Only the first character of a line that is not a space can start a candidate.
      if (S_.find_first_not_of(' ', lineStart) != i) continue;
      size_t end = StatementEnd(i);
      if (end != std::string::npos && IsPlainStatement(i)) {
        Add(i, end - i + 1, ";", "statement deleted");
        // Skipping to the ';' also skips any braces in the statement, as in a lambda; they
        // balance, so the stack stays right.
        i = end;
      }
    }
  }

  // Tests the text just before p as a whole word, so "undo" does not end with "do".
  bool EndsWith(size_t p, const char* w) const {
    size_t n = std::char_traits<char>::length(w);
    return p >= n && S_.compare(p - n, n, w) == 0 && (p == n || !IsIdent(S_[p - n - 1]));
  }

  // The ; that ends the statement starting at I, outside parentheses and
  // braces; npos when a block or the line's end comes first unbalanced.
  size_t StatementEnd(size_t i) const {
    // Signed, so that a closer belonging to an enclosing block shows as a negative depth.
    // Semicolons inside a for header or a lambda body sit at depth 1 or more and are ignored.
    int depth = 0;
    for (size_t j = i; j < S_.size(); ++j) {
      if (!Code_[j]) continue;
      char c = S_[j];
      if (c == '(' || c == '{' || c == '[') ++depth;
      if (c == ')' || c == '}' || c == ']') {
        if (--depth < 0) return std::string::npos;
      }
      if (c == ';' && depth == 0) return j;
    }
    return std::string::npos;
  }

  bool IsPlainStatement(size_t i) const {
    // "return" is not listed because it has its own test below, which accepts it only without a
    // value.
    static const char* kKeywords[] = {
        "if",      "else",     "for",     "while",     "do",        "switch", "case",  "default",
        "break",   "continue", "goto",    "const",     "constexpr", "static", "auto",  "using",
        "typedef", "struct",   "alignas", "namespace", "template",  "inline", "extern"};
    for (const char* k : kKeywords) {
      if (StartsWord(i, k)) return false;
    }
    if (StartsWord(i, "return")) return S_.compare(i, 7, "return;") == 0;
    // (void)Name; only quiets a warning.
    if (S_.compare(i, 6, "(void)") == 0)
      return S_[i + 6] == '(' || S_.find_first_of("(;", i + 6) != S_.find(';', i + 6);
    if (S_[i] == '*' || S_.compare(i, 2, "++") == 0 || S_.compare(i, 2, "--") == 0) return true;
    if (!IsIdent(S_[i])) return false;
    // A qualified name, then what follows it tells a statement from a declaration.
    size_t j = i;
    // Steps over "A::B::name" to the character after the last part. "std::vector<int> v;" stops at
    // '<' and is kept, while "Foo::Bar(x);" stops at '(' and counts as a call.
    for (;;) {
      while (j < S_.size() && IsIdent(S_[j])) ++j;
      if (S_.compare(j, 2, "::") != 0) break;
      j += 2;
    }
    char next = j < S_.size() ? S_[j] : '\0';
    if (next == '(' || next == '.' || next == '[' || S_.compare(j, 2, "->") == 0 ||
        S_.compare(j, 2, "++") == 0 || S_.compare(j, 2, "--") == 0) {
      return true;
    }
    if (next != ' ') return false;
    // A space was found at j, so k is at most the text's size, which compare accepts. "x = 3;" has
    // the operator here; "int x = 3;" has another name and is kept as a declaration.
    size_t k = j + 1;
    if (S_.compare(k, 2, "= ") == 0) return true;
    static const char* kCompound[] = {"+= ", "-= ", "|= ", "&= ", "^= ", "<<= ", ">>= "};
    for (const char* op : kCompound) {
      if (S_.compare(k, std::char_traits<char>::length(op), op) == 0) return true;
    }
    return false;
  }
};

}  // namespace mutgen
