// The board reader's map from a field the board model refuses to the key
// of the board file that set it. The switch has no default: a new field
// without a key does not compile (-Wswitch).
#include "BoardReader.h"
#include "ImageFormats.h"

namespace cli {

namespace {

using imgtool::Hex;
using K = BoardKey;

// The key that sets `field`, entry `entry` (the target of the fields by
// target); nullopt for a field no board file sets, and for the fields of
// table entries, which `keys` spells.
std::optional<std::string> FieldKey(sim::BoardField field, uint64_t entry) {
  switch (field) {
    case sim::BoardField::MchbarReg:
      return KeyPath(K::PchMchbar);
    case sim::BoardField::CfgWindowBase:
      return KeyPath(K::PchConfigWindowBase);
    case sim::BoardField::CfgWindowSegments:
      return KeyPath(K::PchConfigWindowSegments);
    case sim::BoardField::SidebandWindowBase:
      return KeyPath(K::PchSidebandWindowBase);
    case sim::BoardField::LpcDeviceId:
      return KeyPath(K::PchLpcDeviceId);
    case sim::BoardField::EspiTargetEnabled:
      return KeyPath(K::Espi) + std::string(".target") + std::to_string(entry);
    case sim::BoardField::IoEnables:
      return KeyPath(K::LpcIoEnables) + ("[" + std::to_string(entry) + "]");
    case sim::BoardField::GenericRangesTarget:
      return KeyPath(K::LpcGenericRangesTarget, {std::to_string(entry)});
    case sim::BoardField::SuperIoChip:
      return KeyPath(K::SuperIoChipRegister, {Hex(entry)});
    case sim::BoardField::SuperIoLdn:
      return std::nullopt;
    case sim::BoardField::P2sbResponse:
    case sim::BoardField::P2sbStatusKeptBits:
    case sim::BoardField::BlankFunctions:
    case sim::BoardField::PrivateRegs:
    case sim::BoardField::PrivateReadOnly:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether the file set the key of `field`: asked of the two window bases,
// the only fields one rule holds together.
bool Given(sim::BoardField field, const EntryKeys& keys) {
  if (field == sim::BoardField::CfgWindowBase) return keys.given.contains(K::PchConfigWindowBase);
  if (field == sim::BoardField::SidebandWindowBase)
    return keys.given.contains(K::PchSidebandWindowBase);
  return true;
}

}  // namespace

void FailAtKey(const Reader& r, const sim::BoardConfigError& refused, const EntryKeys& keys) {
  sim::BoardConfigError error = refused;
  if (error.other && !Given(error.field, keys) && Given(*error.other, keys)) {
    error.field = *error.other;
    error.reason = error.otherReason;
  }
  // The fields of table entries: the key as the file spelt it.
  if (error.field == sim::BoardField::GenericRangesTarget) {
    const auto it = keys.genericRangesTarget.find(error.entry);
    if (it != keys.genericRangesTarget.end()) r.Fail(it->second, error.reason);
  }
  if (error.field == sim::BoardField::SuperIoChip) {
    const auto it = keys.superIoChip.find(error.entry);
    r.Fail(it != keys.superIoChip.end() ? it->second : *FieldKey(error.field, error.entry),
           error.reason + "; give it under \"ldn\"");
  }
  if (error.field == sim::BoardField::SuperIoLdn) {
    const auto it = keys.superIoLdn.find({error.entry, error.subEntry});
    r.Fail(it != keys.superIoLdn.end()
               ? it->second
               : KeyPath(K::SuperIoLdnRegister, {Hex(error.entry), Hex(error.subEntry)}),
           error.reason + "; give it beside \"ldn\"");
  }
  // Fields a board file cannot set are named "(board)", with the model's own words.
  if (const std::optional<std::string> key = FieldKey(error.field, error.entry))
    r.Fail(*key, error.reason);
  r.Fail("(board)", sim::Describe(error));
}

}  // namespace cli
