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

namespace {

struct Mutant {
  size_t Offset;
  size_t Length;
  std::string Replacement;
  std::string Mutation;
};

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::cerr << "mutgen: cannot read " << Path << "\n";
    std::exit(2);
  }
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  return Buffer.str();
}

std::string Escape(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\t') {
      Out += "\\t";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\\') {
      Out += "\\\\";
    } else {
      Out += C;
    }
  }
  return Out;
}

std::string Unescape(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\\' && I + 1 < Text.size()) {
      char N = Text[++I];
      Out += N == 't' ? '\t' : N == 'n' ? '\n' : N;
    } else {
      Out += Text[I];
    }
  }
  return Out;
}

bool IsIdent(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '_'; }

// Marks the bytes that are code: not comments, string or character literals,
// preprocessor lines, or the inside of static_assert(...) and alignas(...).
std::vector<bool> CodeMask(const std::string& S) {
  std::vector<bool> Code(S.size(), true);
  size_t I = 0;
  bool LineStart = true;
  while (I < S.size()) {
    char C = S[I];
    if (LineStart && C == '#') {
      while (I < S.size() && S[I] != '\n') Code[I++] = false;
      continue;
    }
    if (C == '\n') {
      LineStart = true;
      ++I;
      continue;
    }
    if (C != ' ') LineStart = false;
    if (C == '/' && I + 1 < S.size() && S[I + 1] == '/') {
      while (I < S.size() && S[I] != '\n') Code[I++] = false;
      continue;
    }
    if (C == '/' && I + 1 < S.size() && S[I + 1] == '*') {
      size_t End = S.find("*/", I + 2);
      End = End == std::string::npos ? S.size() : End + 2;
      while (I < End) Code[I++] = false;
      continue;
    }
    if (C == '"' || C == '\'') {
      size_t J = I + 1;
      while (J < S.size() && S[J] != C) J += S[J] == '\\' ? 2 : 1;
      for (; I <= J && I < S.size(); ++I) Code[I] = false;
      continue;
    }
    if ((S.compare(I, 13, "static_assert") == 0 || S.compare(I, 7, "alignas") == 0) &&
        (I == 0 || !IsIdent(S[I - 1]))) {
      size_t Depth = 0;
      while (I < S.size()) {
        if (S[I] == '(') ++Depth;
        if (S[I] == ')' && --Depth == 0) break;
        Code[I++] = false;
      }
      continue;
    }
    ++I;
  }
  return Code;
}

class Generator {
 public:
  explicit Generator(std::string Source) : S(std::move(Source)), Code(CodeMask(S)) {}

  std::vector<Mutant> Run() {
    for (size_t I = 0; I < S.size(); ++I) {
      if (!Code[I]) continue;
      if (StartsWord(I, "if") || StartsWord(I, "while")) Condition(I);
      if (IsIdent(S[I]) && (I == 0 || !IsIdent(S[I - 1]))) {
        I = Word(I) - 1;
        continue;
      }
      Operator(I);
    }
    Statements();
    return Out;
  }

 private:
  std::string S;
  std::vector<bool> Code;
  std::vector<Mutant> Out;

  void Add(size_t Offset, size_t Length, std::string Replacement, std::string Mutation) {
    Out.push_back({Offset, Length, std::move(Replacement), std::move(Mutation)});
  }

  bool StartsWord(size_t I, const char* W) const {
    size_t N = std::char_traits<char>::length(W);
    return S.compare(I, N, W) == 0 && (I == 0 || !IsIdent(S[I - 1])) &&
           (I + N >= S.size() || !IsIdent(S[I + N]));
  }

  // An identifier or number starting at I; returns one past its end, and
  // mutates TRUE/FALSE and integer constants on the way.
  size_t Word(size_t I) {
    size_t End = I;
    while (End < S.size() && IsIdent(S[End])) ++End;
    std::string W = S.substr(I, End - I);
    static const std::map<std::string, std::string> kSwap = {
        {"TRUE", "FALSE"}, {"FALSE", "TRUE"}, {"true", "false"}, {"false", "true"}};
    auto Swap = kSwap.find(W);
    if (Swap != kSwap.end()) {
      Add(I, W.size(), Swap->second, W + " -> " + Swap->second);
    } else if (std::isdigit(static_cast<unsigned char>(W[0])) != 0 &&
               (End >= S.size() || S[End] != '.')) {
      Constant(I, W);
    }
    return End;
  }

  void Constant(size_t I, const std::string& W) {
    bool Hex = W.size() > 2 && W[0] == '0' && (W[1] == 'x' || W[1] == 'X');
    size_t Digits = Hex ? 2 : 0;
    size_t DigitsEnd = Digits;
    while (DigitsEnd < W.size() && std::isxdigit(static_cast<unsigned char>(W[DigitsEnd])) != 0 &&
           (Hex || std::isdigit(static_cast<unsigned char>(W[DigitsEnd])) != 0)) {
      ++DigitsEnd;
    }
    std::string Suffix = W.substr(DigitsEnd);
    for (char C : Suffix) {
      if (C != 'u' && C != 'U' && C != 'l' && C != 'L') return;
    }
    uint64_t Value = std::strtoull(W.substr(0, DigitsEnd).c_str(), nullptr, Hex ? 16 : 10);
    bool Lower = false;
    for (size_t K = Digits; K < DigitsEnd; ++K) Lower |= std::islower(W[K]) != 0;
    auto Format = [&](uint64_t V) {
      char Buf[40];
      if (Hex) {
        std::snprintf(Buf, sizeof Buf, Lower ? "0x%0*llx" : "0x%0*llX",
                      static_cast<int>(DigitsEnd - Digits), static_cast<unsigned long long>(V));
      } else {
        std::snprintf(Buf, sizeof Buf, "%llu", static_cast<unsigned long long>(V));
      }
      return std::string(Buf) + Suffix;
    };
    if (Value != UINT32_MAX) Add(I, W.size(), Format(Value + 1), W + " -> " + Format(Value + 1));
    if (Value != 0) Add(I, W.size(), Format(Value - 1), W + " -> " + Format(Value - 1));
  }

  // Binary operators need a space on both sides; ! needs an operand after it.
  void Operator(size_t I) {
    static const std::vector<std::pair<std::string, std::string>> kSwaps = {
        {"<<=", ">>="}, {">>=", "<<="}, {"<=", "<"},  {">=", ">"},  {"==", "!="}, {"!=", "=="},
        {"&&", "||"},   {"||", "&&"},   {"<<", ">>"}, {">>", "<<"}, {"+=", "-="}, {"-=", "+="},
        {"|=", "&="},   {"&=", "|="},   {"<", "<="},  {">", ">="},  {"+", "-"},   {"-", "+"},
        {"&", "|"},     {"|", "&"},     {"^", "|"},
    };
    for (const auto& [From, To] : kSwaps) {
      size_t N = From.size();
      if (S.compare(I, N, From) != 0) continue;
      if (I > 0 && S[I - 1] == ' ' && I + N < S.size() && S[I + N] == ' ') {
        Add(I, N, To, "'" + From + "' -> '" + To + "'");
      }
      return;
    }
    if (S[I] == '!' && I + 1 < S.size() && S[I + 1] != '=') Add(I, 1, "", "'!' removed");
  }

  size_t Matching(size_t Open) const {
    size_t Depth = 0;
    for (size_t J = Open; J < S.size(); ++J) {
      if (!Code[J]) continue;
      if (S[J] == '(') ++Depth;
      if (S[J] == ')' && --Depth == 0) return J;
    }
    return std::string::npos;
  }

  void Condition(size_t I) {
    size_t Open = S.find_first_not_of(' ', Word(I));
    if (Open == std::string::npos || S[Open] != '(') return;
    size_t Close = Matching(Open);
    if (Close == std::string::npos) return;
    std::string Inner = S.substr(Open + 1, Close - Open - 1);
    Add(Open, Close - Open + 1, "(!(" + Inner + "))", "condition negated");
    // A body on the condition's own line, without braces.
    size_t Body = S.find_first_not_of(' ', Close + 1);
    if (Body == std::string::npos || S[Body] == '{' || S[Body] == '\n') return;
    size_t End = StatementEnd(Body);
    if (End != std::string::npos && IsPlainStatement(Body)) {
      Add(Body, End - Body + 1, ";", "statement deleted");
    }
  }

  // Plain statements at the start of a line inside a function body: calls,
  // assignments and bare returns. Declarations and control lines are kept.
  void Statements() {
    std::vector<bool> Blocks;  // brace stack: true for a code block
    size_t LineStart = 0;
    for (size_t I = 0; I < S.size(); ++I) {
      if (!Code[I]) continue;
      char C = S[I];
      if (C == '{') {
        size_t P = I;
        while (P > 0 && (S[P - 1] == ' ' || S[P - 1] == '\n')) --P;
        bool IsBlock = P > 0 && (S[P - 1] == ')' || EndsWith(P, "else") || EndsWith(P, "do") ||
                                 EndsWith(P, "const"));
        Blocks.push_back(IsBlock || (!Blocks.empty() && Blocks.back() && S[P - 1] == ';'));
        continue;
      }
      if (C == '}') {
        if (!Blocks.empty()) Blocks.pop_back();
        continue;
      }
      if (C == '\n') {
        LineStart = I + 1;
        continue;
      }
      if (C == ' ' || Blocks.empty() || !Blocks.back()) continue;
      if (S.find_first_not_of(' ', LineStart) != I) continue;
      size_t End = StatementEnd(I);
      if (End != std::string::npos && IsPlainStatement(I)) {
        Add(I, End - I + 1, ";", "statement deleted");
        I = End;
      }
    }
  }

  bool EndsWith(size_t P, const char* W) const {
    size_t N = std::char_traits<char>::length(W);
    return P >= N && S.compare(P - N, N, W) == 0 && (P == N || !IsIdent(S[P - N - 1]));
  }

  // The ; that ends the statement starting at I, outside parentheses and
  // braces; npos when a block or the line's end comes first unbalanced.
  size_t StatementEnd(size_t I) const {
    int Depth = 0;
    for (size_t J = I; J < S.size(); ++J) {
      if (!Code[J]) continue;
      char C = S[J];
      if (C == '(' || C == '{' || C == '[') ++Depth;
      if (C == ')' || C == '}' || C == ']') {
        if (--Depth < 0) return std::string::npos;
      }
      if (C == ';' && Depth == 0) return J;
    }
    return std::string::npos;
  }

  bool IsPlainStatement(size_t I) const {
    static const char* kKeywords[] = {
        "if",      "else",     "for",     "while",     "do",        "switch", "case",  "default",
        "break",   "continue", "goto",    "const",     "constexpr", "static", "auto",  "using",
        "typedef", "struct",   "alignas", "namespace", "template",  "inline", "extern"};
    for (const char* K : kKeywords) {
      if (StartsWord(I, K)) return false;
    }
    if (StartsWord(I, "return")) return S.compare(I, 7, "return;") == 0;
    // (void)Name; only quiets a warning.
    if (S.compare(I, 6, "(void)") == 0)
      return S[I + 6] == '(' || S.find_first_of("(;", I + 6) != S.find(';', I + 6);
    if (S[I] == '*' || S.compare(I, 2, "++") == 0 || S.compare(I, 2, "--") == 0) return true;
    if (!IsIdent(S[I])) return false;
    // A qualified name, then what follows it tells a statement from a declaration.
    size_t J = I;
    for (;;) {
      while (J < S.size() && IsIdent(S[J])) ++J;
      if (S.compare(J, 2, "::") != 0) break;
      J += 2;
    }
    char Next = J < S.size() ? S[J] : '\0';
    if (Next == '(' || Next == '.' || Next == '[' || S.compare(J, 2, "->") == 0 ||
        S.compare(J, 2, "++") == 0 || S.compare(J, 2, "--") == 0) {
      return true;
    }
    if (Next != ' ') return false;
    size_t K = J + 1;
    if (S.compare(K, 2, "= ") == 0) return true;
    static const char* kCompound[] = {"+= ", "-= ", "|= ", "&= ", "^= ", "<<= ", ">>= "};
    for (const char* Op : kCompound) {
      if (S.compare(K, std::char_traits<char>::length(Op), Op) == 0) return true;
    }
    return false;
  }
};

// The identifier that ends at or before P (skipping spaces), or "".
std::string NameBefore(const std::string& S, size_t P) {
  while (P > 0 && S[P - 1] == ' ') --P;
  size_t End = P;
  while (P > 0 && (IsIdent(S[P - 1]) || S[P - 1] == ':')) --P;
  return S.substr(P, End - P);
}

// The scope of each offset (see the key above): a stack of the open braces,
// each named for the function body or the declaration it opens, or unnamed
// (a namespace, a class, an enum).
class Scopes {
 public:
  explicit Scopes(const std::string& Source) : S(Source), Code(CodeMask(Source)) {}

  std::string At(size_t Offset) {
    for (; Next < Offset && Next < S.size(); ++Next) {
      if (!Code[Next]) continue;
      char C = S[Next];
      if (C == '{') Open.push_back(Opened(Next));
      if (C == '}' && !Open.empty()) Open.pop_back();
      if (C == ';' || C == '}' || C == '{') Start = Next + 1;
    }
    for (size_t I = Open.size(); I-- > 0;) {
      if (!Open[I].empty()) return Open[I];
    }
    return Declared(Start, Offset);
  }

 private:
  const std::string& S;
  std::vector<bool> Code;
  std::vector<std::string> Open;
  size_t Next = 0;
  size_t Start = 0;  // where the statement being read began

  // The name of the brace at P: inside a named scope, that scope's; after
  // `)` (with const or noexcept between), the function's; after `=` or a
  // name (an initializer), the declared name; else none.
  std::string Opened(size_t P) const {
    for (size_t I = Open.size(); I-- > 0;) {
      if (!Open[I].empty()) return Open[I];
    }
    size_t Q = P;
    while (Q > 0 && S[Q - 1] == ' ') --Q;
    for (const char* Word : {"const", "noexcept", "override"}) {
      size_t N = std::char_traits<char>::length(Word);
      if (Q >= N && S.compare(Q - N, N, Word) == 0) {
        Q -= N;
        while (Q > 0 && S[Q - 1] == ' ') --Q;
      }
    }
    if (Q > 0 && S[Q - 1] == ')') {
      size_t Depth = 0;
      for (size_t J = Q; J-- > 0;) {
        if (!Code[J]) continue;
        if (S[J] == ')') ++Depth;
        if (S[J] == '(' && --Depth == 0) return NameBefore(S, J);
      }
      return "";
    }
    if (Q > 0 && (S[Q - 1] == '=' || S[Q - 1] == ']')) return Declared(Start, P);
    return "";
  }

  // The name a declaration from From declares: the last name before its
  // first `=`, `[`, `(` or `{`.
  std::string Declared(size_t From, size_t Limit) const {
    for (size_t J = From; J < S.size(); ++J) {
      if (!Code[J]) continue;
      if (S[J] == '=' || S[J] == '[' || S[J] == '(' || S[J] == '{' || S[J] == ';') {
        std::string Name = NameBefore(S, J);
        return Name.empty() ? "-" : Name;
      }
      if (J > Limit && S[J] == '\n' && J > From + 400) break;
    }
    return "-";
  }
};

struct Line {
  size_t Number;
  std::string Text;
};

Line LineOf(const std::string& S, size_t Offset) {
  size_t Start = S.rfind('\n', Offset == 0 ? 0 : Offset - 1);
  Start = Start == std::string::npos || Offset == 0 ? 0 : Start + 1;
  size_t End = S.find('\n', Offset);
  std::string Text = S.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
  size_t First = Text.find_first_not_of(' ');
  Text = First == std::string::npos ? "" : Text.substr(First);
  size_t Number = 1;
  for (size_t I = 0; I < Start; ++I) Number += S[I] == '\n' ? 1 : 0;
  return {Number, Text};
}

int List(int Argc, char** Argv) {
  for (int A = 2; A < Argc; ++A) {
    std::string Path = Argv[A];
    std::string Source = ReadFile(Path);
    std::vector<Mutant> Mutants = Generator(Source).Run();
    // In source order, so that #N counts from the top of the scope.
    std::stable_sort(Mutants.begin(), Mutants.end(),
                     [](const Mutant& A, const Mutant& B) { return A.Offset < B.Offset; });
    Scopes Scope(Source);
    std::map<std::string, int> Seen;
    for (const Mutant& M : Mutants) {
      Line L = LineOf(Source, M.Offset);
      std::string Name = Scope.At(M.Offset);
      std::string Mutation = M.Mutation;
      int N = ++Seen[Mutation + "\t" + Name];
      if (N > 1) Mutation += " #" + std::to_string(N);
      std::cout << Path << '\t' << M.Offset << '\t' << M.Length << '\t' << Escape(M.Replacement)
                << '\t' << L.Number << '\t' << Escape(Mutation) << '\t' << Escape(L.Text) << '\t'
                << Escape(Name) << '\n';
    }
  }
  return 0;
}

// splitmix64: the same picks from the same seed on every host.
uint64_t NextRandom(uint64_t& State) {
  uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
  return Z ^ (Z >> 31);
}

int Sample(uint64_t Seed, size_t Count) {
  std::vector<std::string> Rows;
  for (std::string Row; std::getline(std::cin, Row);) Rows.push_back(Row);
  std::vector<size_t> Order(Rows.size());
  for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  uint64_t State = Seed;
  for (size_t I = Order.size(); I > 1; --I) {
    std::swap(Order[I - 1], Order[NextRandom(State) % I]);
  }
  if (Count == 0 || Count > Rows.size()) Count = Rows.size();
  std::vector<bool> Picked(Rows.size(), false);
  for (size_t I = 0; I < Count; ++I) Picked[Order[I]] = true;
  for (size_t I = 0; I < Rows.size(); ++I) {
    if (Picked[I]) std::cout << Rows[I] << '\n';
  }
  return 0;
}

int Apply(const std::string& Path, size_t Offset, size_t Length, const std::string& Replacement) {
  std::string Source = ReadFile(Path);
  if (Offset + Length > Source.size()) {
    std::cerr << "mutgen: " << Path << ": change at " << Offset << " is past the end\n";
    return 2;
  }
  std::cout << Source.substr(0, Offset) << Unescape(Replacement) << Source.substr(Offset + Length);
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string Command = Argc > 1 ? Argv[1] : "";
  if (Command == "list" && Argc > 2) return List(Argc, Argv);
  if (Command == "sample" && Argc == 4) {
    return Sample(std::strtoull(Argv[2], nullptr, 10), std::strtoull(Argv[3], nullptr, 10));
  }
  if (Command == "apply" && Argc == 6) {
    return Apply(Argv[2], std::strtoull(Argv[3], nullptr, 10), std::strtoull(Argv[4], nullptr, 10),
                 Argv[5]);
  }
  std::cerr << "usage: mutgen list FILE... | sample SEED COUNT | apply FILE OFFSET LENGTH TEXT\n";
  return 2;
}
