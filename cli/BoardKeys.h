// The board file's keys, each written once. The reader takes from this
// table which keys an object may hold and how wide each numbered table's
// keys are, the reader of the JSON text what it keeps of a document, the
// error-to-key map a field's key, and the key reference of the
// documentation lists the same paths (a test holds the two together).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Largest variable the simulated store holds: a `set` table names offsets below it.
inline constexpr uint64_t kMaxVariableBytes = 0x100000;

enum class BoardKey : uint8_t {
  Platform,
  Pch,
  PchConfigWindowBase,
  PchConfigWindowSegments,
  PchSidebandWindowBase,
  PchLacks,
  PchLpcDeviceId,
  PchSocKind,
  PchMchbar,
  PchSecondaryBusByte,
  Espi,
  EspiTarget1,
  EspiTarget2,
  EspiTarget3,
  Lpc,
  LpcIoDecodeRanges,
  LpcIoEnables,
  LpcGenericRanges,
  LpcGenericRangesTarget,
  Variables,
  VariablesSetup,
  VariablesSetupSize,
  VariablesSetupSet,
  VariablesSetupSetByte,
  VariablesPchSetup,
  VariablesPchSetupSize,
  VariablesPchSetupSet,
  VariablesPchSetupSetByte,
  VariablePpi,
  CreateHobFails,
  SuperIo,
  SuperIoChipRegister,
  SuperIoLdn,
  SuperIoLdnDevice,
  SuperIoLdnRegister,
  BoardController,
  BoardControllerPort,
};

// What the value of a key is.
enum class KeyShape : uint8_t {
  Object,  // an object of the keys below it in the table
  Table,   // an object whose keys are numbers (its member entry, "*", says how wide)
  Value,   // anything else: a number, a string, a boolean, a short array
};

struct BoardKeyInfo {
  BoardKey key;
  // The path as a board file spells it; "*" stands for a table's member,
  // whatever number it names.
  const char* path;
  KeyShape shape;
  // A table's member: how wide its number is, and what it numbers.
  unsigned bits = 0;
  const char* what = nullptr;
  // A table: the most members it holds (more must repeat or overflow a number).
  uint64_t maxMembers = 0;
};

// Every key, in BoardKey's order.
std::span<const BoardKeyInfo> BoardKeyTable();
const BoardKeyInfo& KeyInfo(BoardKey key);
// The path of a key with no table member in it ("pch.mchbar").
const char* KeyPath(BoardKey key);
// The path with each "*" replaced by the next of `members` ("superIo.ldn.6.0x30").
std::string KeyPath(BoardKey key, const std::vector<std::string>& members);
// The key `name` directly under `parent` (nullopt: the top level): a named
// key, else the parent table's member; nothing when the parent holds no such key.
std::optional<BoardKey> ChildKey(std::optional<BoardKey> parent, std::string_view name);
// The names of the keys directly under an Object key (nullopt: the top level), in order.
std::vector<std::string> ChildNames(std::optional<BoardKey> parent);
// Every path without a "*": the keys the reference must list.
std::vector<std::string> NamedKeyPaths();

}  // namespace cli
