// The board reader's parts, shared by its files: the value reader (numbers,
// booleans, arrays, objects of known keys), the section readers, the checks
// against the platform and the map from a refused field to its key.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "BoardKeys.h"
#include "sim/BoardConfig.h"

namespace cli {

using json = nlohmann::json;

// "a boolean", "a negative number", ... for a message about a value's type.
std::string TypeName(const json& v);

// `text` in quotes for a message: a long one cut to its start, with its length.
std::string Quoted(const std::string& text);

// Parses "0x..." (hex) or, when `decimalToo`, plain decimal digits.
// Returns false when the text is not such a number; `wide` is set when it
// does not fit in 64 bits.
bool ParseNumberText(std::string_view s, bool decimalToo, uint64_t* out, bool* wide);

// What the reader learnt of the file beyond the board: the keys it set, and
// the keys of the table entries the board model checks, as the file spells
// them ("superIo.0x30", "superIo.ldn.1.7"), for naming the one it refuses.
struct EntryKeys {
  std::set<BoardKey> given;
  std::map<uint8_t, std::string> superIoChip;                     // register
  std::map<std::pair<uint8_t, uint8_t>, std::string> superIoLdn;  // logical device, register
  std::map<uint64_t, std::string> genericRangesTarget;            // eSPI target
};

// Reads values of one file; each refusal throws its BoardFileError.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void Fail(const std::string& key, const std::string& reason) const;
  [[noreturn]] void Fail(BoardKey key, const std::string& reason) const {
    Fail(std::string(KeyPath(key)), reason);
  }

  // `v` as an object of the keys the table names under `key` (nullopt: the
  // top level), `except` aside.
  const json& Object(const json& v, std::optional<BoardKey> key,
                     std::optional<BoardKey> except = std::nullopt) const;

  // A value of at most `bits` bits; `of` names what holds it in the message
  // ("register": "is wider than its 16-bit register").
  uint64_t Number(const json& v, const std::string& key, unsigned bits,
                  const char* of = "register") const;

  // Calls visit(number, key path, value) for each member of the table `v`
  // at `table` (`shape` says of what), whose keys name numbers as wide as
  // the table's member entry says, except the member named `word`, which
  // the caller reads. `members` spells the "*" in `table`'s path. Two keys
  // that spell one number ("0xC6F" and "3183") are refused. A table may be
  // packed (a million members): the numbers are checked first, without a
  // map of every spelling, then the members visited in order up to the
  // first key refused.
  template <typename Visit>
  void NumberedMembers(const json& v, BoardKey table, const std::vector<std::string>& members,
                       const char* shape, Visit visit, const char* word = nullptr) const {
    const std::string key = KeyPath(table, members);
    if (!v.is_object() && !v.is_binary())
      Fail(key, std::string("expected ") + shape + ", got " + TypeName(v));
    const BoardKeyInfo& member = KeyInfo(*ChildKey(table, "*"));
    auto isWord = [&](std::string_view k) { return word != nullptr && k == word; };
    std::vector<uint64_t> numbers;  // in member order, the word aside
    uint32_t index = 0;
    uint32_t stop = UINT32_MAX;  // the first member refused for its key
    ForEachMember(v, [&](std::string_view k, const json&) {
      uint64_t n = 0;
      if (!isWord(k) && !KeyNumberFits(k, member.bits, &n)) {
        stop = index;
        return false;
      }
      if (!isWord(k)) numbers.push_back(n);
      ++index;
      return true;
    });
    // The first member whose number an earlier one has. Numbers in rising
    // order (as a generated table gives them) have none; else the least
    // second member of a pair of neighbours in number order, the pair's
    // first member being the first of that number.
    std::optional<uint32_t> first;  // of the numbers, not the members
    std::optional<uint32_t> twice;
    if (std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) !=
        numbers.end()) {
      std::vector<std::pair<uint64_t, uint32_t>> sorted;  // number, index in `numbers`
      sorted.reserve(numbers.size());
      for (size_t i = 0; i < numbers.size(); ++i)
        sorted.emplace_back(numbers[i], static_cast<uint32_t>(i));
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first == sorted[i - 1].first && (!twice || sorted[i].second < *twice)) {
          twice = sorted[i].second;
          first = sorted[i - 1].second;
        }
      }
    }
    index = 0;
    uint32_t numbered = 0;  // members visited but the word
    std::string firstSpelling;
    std::string path = key + ".";
    const size_t prefix = path.size();
    ForEachMember(v, [&](std::string_view k, const json& value) {
      path.resize(prefix);
      path += k;
      if (index == stop) {
        KeyNumber(k, path, member.bits, member.what);  // throws for the bad key
      }
      if (isWord(k)) {
        ++index;
        return true;
      }
      if (first && numbered == *first) firstSpelling = k;
      if (twice && numbered == *twice) {
        Fail(path, std::string(member.what) + " " + Hex(numbers[numbered]) +
                       " is given twice, as \"" + firstSpelling + "\" and \"" + std::string(k) +
                       "\"");
      }
      visit(numbers[numbered], path, value);
      ++numbered;
      ++index;
      return true;
    });
  }

  bool Bool(const json& v, const std::string& key) const;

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
  static std::string Hex(uint64_t n);
  // Calls visit(key, value) for each member of an object or a packed table,
  // in order, while visit returns true.
  static void ForEachMember(const json& v,
                            const std::function<bool(std::string_view, const json&)>& visit);
  // Whether `text` names a number of at most `bits` bits, into `n`.
  static bool KeyNumberFits(std::string_view text, unsigned bits, uint64_t* n);
  // An object key that names a number: "0x..." or decimal digits.
  uint64_t KeyNumber(std::string_view text, const std::string& key, unsigned bits,
                     const char* what) const;

  std::string file_;
};

// The board document of `text`, as the key table shapes it.
//   BoardFileError  what the strict JSON reader or the shape refuses
json ReadBoardDocument(const std::string& text, const std::string& file);

// Every key but "platform", onto the board `s` already holds.
void ApplyBoard(const Reader& r, const json& doc, sim::Scenario& s, EntryKeys& keys);

// Fails naming the board-file key that set the field `error` names; of a
// rule between two fields, the one the file set.
[[noreturn]] void FailAtKey(const Reader& r, const sim::BoardConfigError& error,
                            const EntryKeys& keys);

// The platform named by the value of "platform", one this build holds.
std::string ReadPlatform(const Reader& r, const json& v);
// What the platform's build fixes, as the board file holds it: the parts
// first (the model's refusals depend on them), the windows after the
// model's check, whose reason for an off-grid base is the sharper one.
void CheckPartsAgainstPlatform(const Reader& r, const std::string& platform,
                               const sim::BoardConfig& want, const sim::BoardConfig& got,
                               const EntryKeys& keys);
void CheckWindowsAgainstPlatform(const Reader& r, const std::string& platform,
                                 const sim::BoardConfig& want, const sim::BoardConfig& got);

// The words of "pch.lacks".
inline constexpr const char* kLacksMchbar = "mchbar";
inline constexpr const char* kLacksEspiTargets = "espiTargets";

}  // namespace cli
