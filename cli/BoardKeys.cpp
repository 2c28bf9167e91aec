/*
 * Holds the table of board-file key paths and answers lookups on it: from a key to its entry or
 * path, and from a parent key and a member name to the child key. The dotted paths are the only
 * statement of the hierarchy. At compile time each entry is linked into the chain of its parent's
 * children, so finding a child walks one chain of siblings and not the whole table. All of this is
 * constant data: the functions share no changing state and may be called in any order.
 */
#include "BoardKeys.h"

#include <array>
#include <cstdint>
#include <iterator>

#include "sim/Registers.h"

namespace cli {

namespace {

// Ports of the board controller and eSPI targets, as tables of the file.
constexpr uint64_t kControllerPorts = hw::boardctl::kPorts;
constexpr uint64_t kTargets = hw::lpc::kTargets;
constexpr uint64_t kByteNumbers = 0x100;

using K = BoardKey;
using S = KeyShape;

// The parent of each path must be an entry of its own: "pch.mchbar" needs "pch". MakeLinks hangs a
// key whose parent it cannot find under the top level.
constexpr BoardKeyInfo kTable[] = {
    {K::Platform, "platform", S::Value},
    {K::Pch, "pch", S::Object},
    {K::PchConfigWindowBase, "pch.configWindowBase", S::Value},
    {K::PchConfigWindowSegments, "pch.configWindowSegments", S::Value},
    {K::PchSidebandWindowBase, "pch.sidebandWindowBase", S::Value},
    {K::PchLacks, "pch.lacks", S::Value},
    {K::PchLpcDeviceId, "pch.lpcDeviceId", S::Value},
    {K::PchSocKind, "pch.socKind", S::Value},
    {K::PchMchbar, "pch.mchbar", S::Value},
    {K::PchSecondaryBusByte, "pch.secondaryBusByte", S::Value},
    {K::Espi, "espi", S::Object},
    {K::EspiTarget1, "espi.target1", S::Value},
    {K::EspiTarget2, "espi.target2", S::Value},
    {K::EspiTarget3, "espi.target3", S::Value},
    {K::Lpc, "lpc", S::Object},
    {K::LpcIoDecodeRanges, "lpc.ioDecodeRanges", S::Value},
    {K::LpcIoEnables, "lpc.ioEnables", S::Value},
    {K::LpcGenericRanges, "lpc.genericRanges", S::Table, 0, nullptr, kTargets},
    {K::LpcGenericRangesTarget, "lpc.genericRanges.*", S::Value, 8, "target"},
    {K::Variables, "variables", S::Object},
    {K::VariablesSetup, "variables.Setup", S::Object},
    {K::VariablesSetupSize, "variables.Setup.size", S::Value},
    {K::VariablesSetupSet, "variables.Setup.set", S::Table, 0, nullptr, kMaxVariableBytes},
    {K::VariablesSetupSetByte, "variables.Setup.set.*", S::Value, 32, "byte offset"},
    {K::VariablesPchSetup, "variables.PchSetup", S::Object},
    {K::VariablesPchSetupSize, "variables.PchSetup.size", S::Value},
    {K::VariablesPchSetupSet, "variables.PchSetup.set", S::Table, 0, nullptr, kMaxVariableBytes},
    {K::VariablesPchSetupSetByte, "variables.PchSetup.set.*", S::Value, 32, "byte offset"},
    {K::VariablePpi, "variablePpi", S::Value},
    {K::CreateHobFails, "createHobFails", S::Value},
    {K::SuperIo, "superIo", S::Table, 0, nullptr, kByteNumbers},
    {K::SuperIoChipRegister, "superIo.*", S::Value, 8, "register"},
    {K::SuperIoLdn, "superIo.ldn", S::Table, 0, nullptr, kByteNumbers},
    {K::SuperIoLdnDevice, "superIo.ldn.*", S::Table, 8, "logical device", kByteNumbers},
    {K::SuperIoLdnRegister, "superIo.ldn.*.*", S::Value, 8, "register"},
    {K::BoardController, "boardController", S::Table, 0, nullptr, kControllerPorts},
    {K::BoardControllerPort, "boardController.*", S::Value, 16, "port"},
};

// The table is in BoardKey's order, so that a key finds its entry by number.
constexpr bool InKeyOrder() {
  for (size_t i = 0; i < std::size(kTable); ++i)
    if (static_cast<size_t>(kTable[i].key) != i) return false;
  return true;
}
static_assert(InKeyOrder(), "the key table is in BoardKey's order");

// `path` without its last component ("" for a top-level key), and that component.
constexpr std::string_view Parent(std::string_view path) {
  // The last dot splits the path, so "superIo.ldn.*.*" has the parent "superIo.ldn.*" and Last
  // gives "*". "pch" has no dot: its parent is empty and it is its own last component.
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}
constexpr std::string_view Last(std::string_view path) {
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// Each entry's parent, last component and next sibling, and each key's
// first child (kNone: none; the last slot stands for the top level),
// worked out once: the reader asks for a child key once a member of the
// document.
constexpr size_t kTop = std::size(kTable);
// Index 0 is a real entry ("platform"), so the end of a chain needs a value that no index reaches.
constexpr size_t kNone = SIZE_MAX;
struct Links {
  std::array<std::string_view, kTop> last{};
  std::array<size_t, kTop> next{};
  std::array<size_t, kTop + 1> firstChild{};
};
constexpr Links MakeLinks() {
  Links links{};
  // A zeroed slot would read as a link to entry 0, so every chain is made empty before the first
  // entry is linked.
  for (size_t& f : links.firstChild) f = kNone;
  for (size_t i = kTop; i-- > 0;) {  // last first: each chain in table order
    const std::string_view parent = Parent(kTable[i].path);
    // An entry counts as top-level unless the scan finds its parent's path.
    size_t p = kTop;
    for (size_t j = 0; j < kTop; ++j)
      if (!parent.empty() && parent == kTable[j].path) p = j;
    links.last[i] = Last(kTable[i].path);
    // Each entry goes to the front of its parent's chain. "espi.target3" is linked first, then
    // target2 before it, then target1, so the chain reads 1, 2, 3.
    links.next[i] = links.firstChild[p];
    links.firstChild[p] = i;
  }
  return links;
}
constexpr Links kLinks = MakeLinks();

size_t FirstChild(std::optional<BoardKey> parent) {
  return kLinks.firstChild[parent ? static_cast<size_t>(*parent) : kTop];
}

}  // namespace

std::span<const BoardKeyInfo> BoardKeyTable() { return kTable; }

const BoardKeyInfo& KeyInfo(BoardKey key) { return kTable[static_cast<size_t>(key)]; }

const char* KeyPath(BoardKey key) { return KeyInfo(key).path; }

std::string KeyPath(BoardKey key, const std::vector<std::string>& members) {
  std::string path;
  size_t next = 0;
  for (const char* c = KeyPath(key); *c != '\0'; ++c) {
    // Members are used up from left to right. A "*" with no member left stays in the path as it
    // is, and members beyond the last "*" are ignored.
    if (*c == '*' && next < members.size()) {
      path += members[next++];
    } else {
      path += *c;
    }
  }
  return path;
}

// A named key wins over "*" wherever it stands in the chain, because the member entry is only
// remembered until the walk ends. Under "superIo" the "*" comes first, yet "ldn" gives SuperIoLdn,
// while "0x30" gives SuperIoChipRegister. Whether a name matched by "*" is really a number is not
// checked here; the reader does that. The name "*" itself yields the member entry, which is how
// NumberedMembers learns a table's key width.
std::optional<BoardKey> ChildKey(std::optional<BoardKey> parent, std::string_view name) {
  std::optional<BoardKey> member;
  for (size_t i = FirstChild(parent); i != kNone; i = kLinks.next[i]) {
    if (kLinks.last[i] == name && name != "*") return kTable[i].key;
    if (kLinks.last[i] == "*") member = kTable[i].key;
  }
  return member;
}

std::vector<std::string> ChildNames(std::optional<BoardKey> parent) {
  std::vector<std::string> names;
  for (size_t i = FirstChild(parent); i != kNone; i = kLinks.next[i])
    if (kLinks.last[i] != "*") names.emplace_back(kLinks.last[i]);
  return names;
}

std::vector<std::string> NamedKeyPaths() {
  std::vector<std::string> paths;
  for (const BoardKeyInfo& entry : kTable) {
    if (std::string_view(entry.path).find('*') == std::string_view::npos)
      paths.emplace_back(entry.path);
  }
  return paths;
}

}  // namespace cli
