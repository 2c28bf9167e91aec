// mutgen: the mutant generator of scripts/mutate.sh.
//
//   mutgen list FILE...          every mutant of the files, one TSV row each:
//                                file, byte offset, length, replacement, line,
//                                mutation, line text (escaped: \t \n \\), scope
//   mutgen sample SEED COUNT     rows of stdin, COUNT of them picked by SEED
//                                (all when COUNT is 0), in their input order
//   mutgen apply FILE OFFSET LENGTH REPLACEMENT
//                                FILE with that one change, on stdout
//
// Mutations, one at a time: a binary operator swapped for its neighbour (<
// and <=, == and !=, + and -, & and |, && and ||, << and >>, ...), a ! removed,
// an integer constant moved by one, TRUE and FALSE swapped, an if or while
// condition negated, a plain statement (call, assignment, bare return)
// deleted. Comments, strings, preprocessor lines and static_asserts are left
// alone. Binary operators are recognised by the spaces around them, as
// clang-format writes them, which keeps templates, pointers and references out.
//
// A mutant's key is its file, its scope and its mutation (with #N for the
// N-th time the same mutation occurs in that scope): the first, eighth and
// sixth columns. The scope is the function whose body holds the mutant, or
// else the name that the declaration holding it declares (a constant, a
// table). The key holds while other lines, the mutated line's own wording
// around the token included, change.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Generator.h"

namespace {

using mutgen::CodeMask;
using mutgen::Generator;
using mutgen::IsIdent;
using mutgen::Mutant;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "mutgen: cannot read " << path << "\n";
    std::exit(2);
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The identifier that ends at or before P (skipping spaces), or "".
std::string NameBefore(const std::string& s, size_t p) {
  while (p > 0 && s[p - 1] == ' ') --p;
  size_t end = p;
  while (p > 0 && (IsIdent(s[p - 1]) || s[p - 1] == ':')) --p;
  return s.substr(p, end - p);
}

// The scope of each offset (see the key above): a stack of the open braces,
// each named for the function body or the declaration it opens, or unnamed
// (a namespace, a class, an enum).
class Scopes {
 public:
  explicit Scopes(const std::string& source) : S_(source), Code_(CodeMask(source)) {}

  std::string At(size_t offset) {
    for (; Next_ < offset && Next_ < S_.size(); ++Next_) {
      if (!Code_[Next_]) continue;
      char c = S_[Next_];
      if (c == '{') Open_.push_back(Opened(Next_));
      if (c == '}' && !Open_.empty()) Open_.pop_back();
      if (c == ';' || c == '}' || c == '{') Start_ = Next_ + 1;
    }
    for (size_t i = Open_.size(); i-- > 0;) {
      if (!Open_[i].empty()) return Open_[i];
    }
    return Declared(Start_, offset);
  }

 private:
  const std::string& S_;
  std::vector<bool> Code_;
  std::vector<std::string> Open_;
  size_t Next_ = 0;
  size_t Start_ = 0;  // where the statement being read began

  // The name of the brace at P: inside a named scope, that scope's; after
  // `)` (with const or noexcept between), the function's; after `=` or a
  // name (an initializer), the declared name; else none.
  std::string Opened(size_t p) const {
    for (size_t i = Open_.size(); i-- > 0;) {
      if (!Open_[i].empty()) return Open_[i];
    }
    size_t q = p;
    while (q > 0 && S_[q - 1] == ' ') --q;
    for (const char* word : {"const", "noexcept", "override"}) {
      size_t n = std::char_traits<char>::length(word);
      if (q >= n && S_.compare(q - n, n, word) == 0) {
        q -= n;
        while (q > 0 && S_[q - 1] == ' ') --q;
      }
    }
    if (q > 0 && S_[q - 1] == ')') {
      size_t depth = 0;
      for (size_t j = q; j-- > 0;) {
        if (!Code_[j]) continue;
        if (S_[j] == ')') ++depth;
        if (S_[j] == '(' && --depth == 0) return NameBefore(S_, j);
      }
      return "";
    }
    if (q > 0 && (S_[q - 1] == '=' || S_[q - 1] == ']')) return Declared(Start_, p);
    return "";
  }

  // The name a declaration from From declares: the last name before its
  // first `=`, `[`, `(` or `{`.
  std::string Declared(size_t from, size_t limit) const {
    for (size_t j = from; j < S_.size(); ++j) {
      if (!Code_[j]) continue;
      if (S_[j] == '=' || S_[j] == '[' || S_[j] == '(' || S_[j] == '{' || S_[j] == ';') {
        std::string name = NameBefore(S_, j);
        return name.empty() ? "-" : name;
      }
      if (j > limit && S_[j] == '\n' && j > from + 400) break;
    }
    return "-";
  }
};

struct Line {
  size_t number;
  std::string text;
};

Line LineOf(const std::string& s, size_t offset) {
  size_t start = s.rfind('\n', offset == 0 ? 0 : offset - 1);
  start = start == std::string::npos || offset == 0 ? 0 : start + 1;
  size_t end = s.find('\n', offset);
  std::string text = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? "" : text.substr(first);
  size_t number = 1;
  for (size_t i = 0; i < start; ++i) number += s[i] == '\n' ? 1 : 0;
  return {number, text};
}

int List(int argc, char** argv) {
  for (int a = 2; a < argc; ++a) {
    std::string path = argv[a];
    std::string source = ReadFile(path);
    std::vector<Mutant> mutants = Generator(source).Run();
    // In source order, so that #N counts from the top of the scope.
    std::stable_sort(mutants.begin(), mutants.end(),
                     [](const Mutant& a, const Mutant& b) { return a.offset < b.offset; });
    Scopes scope(source);
    std::map<std::string, int> seen;
    for (const Mutant& m : mutants) {
      Line l = LineOf(source, m.offset);
      std::string name = scope.At(m.offset);
      std::string mutation = m.mutation;
      int n = ++seen[mutation + "\t" + name];
      if (n > 1) mutation += " #" + std::to_string(n);
      std::cout << path << '\t' << m.offset << '\t' << m.length << '\t' << Escape(m.replacement)
                << '\t' << l.number << '\t' << Escape(mutation) << '\t' << Escape(l.text) << '\t'
                << Escape(name) << '\n';
    }
  }
  return 0;
}

// splitmix64: the same picks from the same seed on every host.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int Sample(uint64_t seed, size_t count) {
  std::vector<std::string> rows;
  for (std::string row; std::getline(std::cin, row);) rows.push_back(row);
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  uint64_t state = seed;
  for (size_t i = order.size(); i > 1; --i) {
    std::swap(order[i - 1], order[NextRandom(state) % i]);
  }
  if (count == 0 || count > rows.size()) count = rows.size();
  std::vector<bool> picked(rows.size(), false);
  for (size_t i = 0; i < count; ++i) picked[order[i]] = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (picked[i]) std::cout << rows[i] << '\n';
  }
  return 0;
}

int Apply(const std::string& path, size_t offset, size_t length, const std::string& replacement) {
  std::string source = ReadFile(path);
  if (offset + length > source.size()) {
    std::cerr << "mutgen: " << path << ": change at " << offset << " is past the end\n";
    return 2;
  }
  std::cout << source.substr(0, offset) << Unescape(replacement) << source.substr(offset + length);
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string command = Argc > 1 ? Argv[1] : "";
  if (command == "list" && Argc > 2) return List(Argc, Argv);
  if (command == "sample" && Argc == 4) {
    return Sample(std::strtoull(Argv[2], nullptr, 10), std::strtoull(Argv[3], nullptr, 10));
  }
  if (command == "apply" && Argc == 6) {
    return Apply(Argv[2], std::strtoull(Argv[3], nullptr, 10), std::strtoull(Argv[4], nullptr, 10),
                 Argv[5]);
  }
  std::cerr << "usage: mutgen list FILE... | sample SEED COUNT | apply FILE OFFSET LENGTH TEXT\n";
  return 2;
}
