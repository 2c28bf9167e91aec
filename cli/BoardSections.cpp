// The board reader's sections: each top-level key onto the board.
#include <algorithm>

#include "BoardReader.h"
#include "ImageFormats.h"
#include "sim/PeiCore.h"

namespace cli {

namespace {

using imgtool::Hex;
using K = BoardKey;

// Generic range targets: 0 (four slots) and eSPI targets 1..3 (one slot each).
constexpr uint64_t kLastTarget = 3;

// What the chipset lacks: a list of words, each naming one absent part, once.
void ReadLacks(const Reader& r, const json& v, sim::BoardConfig& b) {
  const std::string key = KeyPath(K::PchLacks);
  const std::string expected =
      "expected a list of \"" + std::string(kLacksMchbar) + "\" and \"" + kLacksEspiTargets + "\"";
  if (!v.is_array()) r.Fail(key, expected + ", got " + TypeName(v));
  // The list replaces what the platform's board said, so an empty list means that nothing is
  // lacking. Starting from "present" also lets the two flags record which words have been seen.
  b.mchbarPresent = true;
  b.espiTargetsPresent = true;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string item = key + "[" + std::to_string(i) + "]";
    if (!v[i].is_string()) r.Fail(item, expected + ", got " + TypeName(v[i]));
    bool* present = v[i] == kLacksMchbar        ? &b.mchbarPresent
                    : v[i] == kLacksEspiTargets ? &b.espiTargetsPresent
                                                : nullptr;
    if (present == nullptr)
      r.Fail(item, "unknown part " + Quoted(v[i].get<std::string>()) + "; " + expected);
    // With ["mchbar", "mchbar"] the first word clears the flag, and the second finds it already
    // cleared and fails at pch.lacks[1].
    if (!*present) r.Fail(item, "part " + Quoted(v[i].get<std::string>()) + " is given twice");
    *present = false;
  }
}

// The keys are read in the order written here, not in the file's, so of several bad values the
// same one is reported however the file arranges them.
void ReadPch(const Reader& r, const json& v, sim::BoardConfig& b, EntryKeys& keys) {
  r.Object(v, K::Pch);
  // Each key of the section, read when the file gives it.
  auto given = [&](BoardKey key) -> const json* {
    // Dropping four characters removes "pch.", so "pch.mchbar" is looked up as "mchbar". The
    // lambda therefore works only for keys directly under "pch".
    const auto it = v.find(std::string(KeyInfo(key).path).substr(4));
    if (it == v.end()) return nullptr;
    // The board's field has a value whether or not the file set it. This record is what lets later
    // checks tell the two apart, as CheckPartsAgainstPlatform does for the secondary bus.
    keys.given.insert(key);
    return &*it;
  };
  if (const json* x = given(K::PchConfigWindowBase))
    b.cfgWindowBase = r.Number(*x, KeyPath(K::PchConfigWindowBase), 32);
  if (const json* x = given(K::PchConfigWindowSegments))
    b.cfgWindowSegments = r.Number(*x, KeyPath(K::PchConfigWindowSegments), 8);
  if (const json* x = given(K::PchSidebandWindowBase))
    b.sidebandWindowBase = r.Number(*x, KeyPath(K::PchSidebandWindowBase), 32);
  if (const json* x = given(K::PchLacks)) ReadLacks(r, *x, b);
  if (const json* x = given(K::PchLpcDeviceId))
    b.lpcDeviceId = r.Number(*x, KeyPath(K::PchLpcDeviceId), 16);
  if (const json* x = given(K::PchSocKind)) b.socKind = r.Number(*x, KeyPath(K::PchSocKind), 8);
  if (const json* x = given(K::PchMchbar)) {
    b.mchbarReg = r.Number(*x, KeyPath(K::PchMchbar), 32);
    // Bits 14:1 of the register are reserved (the 32 KiB block is aligned to
    // its size): a board that sets them describes no hardware, and would
    // split the module's dword mirror stores.
    if (hw::host::MchbarLow::Reserved::On(hw::host::MchbarLow::FromRaw(b.mchbarReg))) {
      r.Fail(K::PchMchbar, "value " + Hex(b.mchbarReg) +
                               " sets reserved bits 14:1 (the MCHBAR base is 32 KiB-aligned)");
    }
  }
  if (const json* x = given(K::PchSecondaryBusByte))
    b.secondaryBusByte = r.Number(*x, KeyPath(K::PchSecondaryBusByte), 8);
}

void ReadEspi(const Reader& r, const json& v, sim::BoardConfig& b) {
  r.Object(v, K::Espi);
  constexpr BoardKey kTargetKeys[] = {K::EspiTarget1, K::EspiTarget2, K::EspiTarget3};
  // Targets count from 1 and the key list from 0, hence t - 1: "espi.target2" is kTargetKeys[1]
  // and sets espiTargetEnabled[2]. Element 0 is not written here, and a target the file leaves out
  // keeps its setting.
  for (size_t t = 1; t <= std::size(kTargetKeys); ++t) {
    const std::string path = KeyPath(kTargetKeys[t - 1]);
    const auto it = v.find(path.substr(path.find('.') + 1));
    if (it != v.end()) b.espiTargetEnabled[t] = r.Bool(*it, path);
  }
}

void ReadLpc(const Reader& r, const json& v, sim::BoardConfig& b, EntryKeys& keys) {
  r.Object(v, K::Lpc);
  if (v.contains("ioDecodeRanges"))
    b.ioDecodeRanges = r.Number(v["ioDecodeRanges"], KeyPath(K::LpcIoDecodeRanges), 16);
  if (v.contains("ioEnables")) r.Array(v["ioEnables"], KeyPath(K::LpcIoEnables), 16, &b.ioEnables);
  if (v.contains("genericRanges")) {
    r.NumberedMembers(v["genericRanges"], K::LpcGenericRanges, {},
                      "an object from target to ranges",
                      [&](uint64_t target, const std::string& key, const json& value) {
                        // The key table lets a target be 8 bits wide, so 4..255 get this far.
                        // Refusing them keeps the index below within 1..3.
                        if (target > kLastTarget)
                          r.Fail(key, "target " + std::to_string(target) + " is not one of 0..3");
                        // Target 0 takes an array that must fill all its slots, the other targets
                        // a single number. Only the latter have their key recorded.
                        if (target == 0) {
                          r.Array(value, key, 32, &b.genericRanges0);
                        } else {
                          b.genericRangesTarget[target] = r.Number(value, key, 32);
                          // "2" and "0x2" name the same target, so the file's spelling is kept for
                          // a later refusal to quote.
                          keys.genericRangesTarget[target] = key;
                        }
                      });
  }
}

// Ties the three keys of one variable to its name in the store. The GUID and the default size are
// used only when ReadVariable has to create the variable.
struct VariableKeys {
  BoardKey variable, size, set;
  const char16_t* name;
  const EFI_GUID* guid;
  size_t defaultSize;
};

void ReadVariable(const Reader& r, const json& v, const VariableKeys& vk, sim::PeiConfig& pei) {
  const std::u16string wide = vk.name;
  // The match is by name alone, and a variable found this way keeps its GUID.
  auto it = std::find_if(pei.variables.begin(), pei.variables.end(),
                         [&](const sim::Variable& var) { return var.name == wide; });
  // A null value removes the variable from the store, and does nothing when it is not there.
  // Leaving the key out is different: ReadVariables then never gets here, and the variable stays
  // as it was.
  if (v.is_null()) {
    if (it != pei.variables.end()) pei.variables.erase(it);
    return;
  }
  r.Object(v, vk.variable);
  // The store may not hold the variable yet. It is then created at its default size, filled with
  // zeros, before "size" and "set" are applied.
  if (it == pei.variables.end()) {
    sim::Variable var;
    var.name = wide;
    var.guid = *vk.guid;
    var.data.assign(vk.defaultSize, 0);
    pei.variables.push_back(var);
    // push_back may move the elements, which would leave the old iterator invalid, so it is taken
    // again from the end.
    it = pei.variables.end() - 1;
  }
  if (v.contains("size")) {
    // A 32-bit size can ask for almost 4 GiB, so the limit is checked before the resize allocates
    // anything.
    uint64_t size = r.Number(v["size"], KeyPath(vk.size), 32, "DataSize");
    if (size > kMaxVariableBytes) {
      r.Fail(vk.size, "size " + Hex(size) + " is larger than the simulator's limit of " +
                          Hex(kMaxVariableBytes) + " bytes");
    }
    // Growing adds zero bytes at the end and shrinking cuts the tail; the bytes that remain keep
    // their values. This must come before "set", whose offsets are checked against the new size.
    // With a size of 4, offset 3 is accepted and offset 4 refused, whichever key the file gives
    // first.
    it->data.resize(size, 0);
  }
  if (v.contains("set")) {
    r.NumberedMembers(v["set"], vk.set, {}, "an object from offset to byte",
                      [&](uint64_t offset, const std::string& key, const json& value) {
                        // The value is read before the offset is checked, so a member wrong in
                        // both is reported for its value. Bytes that no member names keep what
                        // they held.
                        const uint8_t byte = r.Number(value, key, 8);
                        if (offset >= it->data.size()) {
                          r.Fail(key, "offset " + Hex(offset) +
                                          " is at or beyond the variable's size of " +
                                          Hex(it->data.size()) + " bytes");
                        }
                        it->data[offset] = byte;
                      });
  }
}

void ReadVariables(const Reader& r, const json& v, sim::PeiConfig& pei) {
  r.Object(v, K::Variables);
  const VariableKeys kVariables[] = {
      {K::VariablesSetup, K::VariablesSetupSize, K::VariablesSetupSet, u"Setup",
       &sim::kSetupVariableGuid, sim::kSetupVariableSize},
      {K::VariablesPchSetup, K::VariablesPchSetupSize, K::VariablesPchSetupSet, u"PchSetup",
       &sim::kPchSetupVariableGuid, sim::kPchSetupVariableSize},
  };
  for (const VariableKeys& vk : kVariables) {
    const std::string path = KeyPath(vk.variable);
    // The part after the dot is the member's name, "Setup" for "variables.Setup". A member whose
    // value is null is still found, and so reaches ReadVariable.
    const auto it = v.find(path.substr(path.find('.') + 1));
    if (it != v.end()) ReadVariable(r, *it, vk, pei);
  }
}

void ReadSuperIo(const Reader& r, const json& v, sim::BoardConfig& b, EntryKeys& keys) {
  constexpr const char* kLdn = "ldn";
  // The chip's own registers and the "ldn" table share one object. The first pass takes the
  // numbered members and skips "ldn", which is not a number and would otherwise be refused.
  r.NumberedMembers(
      v, K::SuperIo, {}, "an object",
      [&](uint64_t index, const std::string& key, const json& value) {
        b.superIoChip[index] = r.Number(value, key, 8);
        keys.superIoChip[index] = key;
      },
      kLdn);
  if (!v.contains(kLdn)) return;
  r.NumberedMembers(v[kLdn], K::SuperIoLdn, {}, "an object from logical device to registers",
                    [&](uint64_t ldn, const std::string& lkey, const json& regs) {
                      // The device is passed on as the file spells it: "superIo.ldn.0x06" gives
                      // "0x06", so the inner paths read "superIo.ldn.0x06.0x30". Repeated
                      // registers are looked for within one device's table, so two devices may
                      // both set 0x30.
                      const std::string member = lkey.substr(lkey.rfind('.') + 1);
                      r.NumberedMembers(
                          regs, K::SuperIoLdnDevice, {member}, "an object from register to value",
                          [&](uint64_t index, const std::string& rkey, const json& value) {
                            b.superIoLdn[ldn][index] = r.Number(value, rkey, 8);
                            keys.superIoLdn[{ldn, index}] = rkey;
                          });
                    });
}

void ReadBoardController(const Reader& r, const json& v, sim::BoardConfig& b) {
  r.NumberedMembers(v, K::BoardController, {}, "an object from port to value",
                    [&](uint64_t port, const std::string& key, const json& value) {
                      // The check must come before the subtraction below: a port under kFirstPort
                      // would wrap around to a huge index. The first port lands at index 0.
                      if (port < hw::boardctl::kFirstPort || port > hw::boardctl::kLastPort) {
                        r.Fail(key, "port " + Hex(port) + " is outside " +
                                        Hex(hw::boardctl::kFirstPort) + ".." +
                                        Hex(hw::boardctl::kLastPort));
                      }
                      b.boardController[port - hw::boardctl::kFirstPort] = r.Number(value, key, 8);
                    });
}

void ReadVariablePpi(const Reader& r, const json& w, sim::PeiConfig& pei) {
  const char* expected = "expected \"after-entry\", \"before-entry\" or \"never\"";
  // Anything but a string is refused first, so that get in the last branch cannot fail on the
  // type. The words must match exactly, including case.
  if (!w.is_string()) r.Fail(K::VariablePpi, std::string(expected) + ", got " + TypeName(w));
  if (w == "after-entry") {
    pei.variablePpi = sim::VariablePpiWhen::AfterEntry;
  } else if (w == "before-entry") {
    pei.variablePpi = sim::VariablePpiWhen::BeforeEntry;
  } else if (w == "never") {
    pei.variablePpi = sim::VariablePpiWhen::Never;
  } else {
    r.Fail(K::VariablePpi, "unknown word " + Quoted(w.get<std::string>()) + "; " + expected);
  }
}

}  // namespace

// Each section is optional, and one that is missing leaves its part of the Scenario alone. Unknown
// top-level keys are not noticed here, so the caller checks the document with Reader::Object
// first. The sections write straight into the Scenario: when one throws, those before it have
// already been applied, and the caller must not use the result.
void ApplyBoard(const Reader& r, const json& doc, sim::Scenario& s, EntryKeys& keys) {
  auto section = [&](BoardKey key) -> const json* {
    // A top-level key's path has no dot, so it serves as the member name without being cut.
    const auto it = doc.find(KeyPath(key));
    return it == doc.end() ? nullptr : &*it;
  };
  if (const json* v = section(K::Pch)) ReadPch(r, *v, s.board, keys);
  if (const json* v = section(K::Espi)) ReadEspi(r, *v, s.board);
  if (const json* v = section(K::Lpc)) ReadLpc(r, *v, s.board, keys);
  if (const json* v = section(K::Variables)) ReadVariables(r, *v, s.pei);
  if (const json* v = section(K::VariablePpi)) ReadVariablePpi(r, *v, s.pei);
  if (const json* v = section(K::CreateHobFails))
    s.pei.createHobFails = r.Bool(*v, KeyPath(K::CreateHobFails));
  if (const json* v = section(K::SuperIo)) ReadSuperIo(r, *v, s.board, keys);
  if (const json* v = section(K::BoardController)) ReadBoardController(r, *v, s.board);
}

}  // namespace cli
