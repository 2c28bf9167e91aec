// The board description's checks: each refused description names its field,
// the entry within it and why, and the model refuses to be built from it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "BoardConfig.h"
#include "BoardModel.h"

namespace {

// Runs a table of small edits to a default-constructed board description through
// ValidateBoardConfig. A row either expects acceptance or gives the field, entry, sub-entry and
// opening words of the error. Several accepted rows sit beside a refused neighbour, which pins the
// exact limit of a check. Each row also builds a BoardModel from the same description, so the
// check and the constructor have to agree on the outcome.
TEST(BoardConfigCheck, BadDescriptionsNameTheFieldAndEntry) {
  using sim::BoardField;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one edits a
    // fresh config, so no row sees the change of another.
    void (*change)(sim::BoardConfig&);
    std::optional<BoardField> field;  // nothing: accepted
    uint64_t entry, subEntry;
    const char* text;  // in the Describe text
  };
  // The limits come in pairs: 0x2F is accepted as a chip register and refused in a logical device,
  // and 0x30 the reverse. The refused MCHBAR value works out as 0xFEEF8001 + 0x8000 = 0xFEF00001,
  // the number its expected text quotes.
  const Case cases[] = {
      {"chip 0x2F", [](sim::BoardConfig& c) { c.superIoChip[0x2F] = 1; }, {}, 0, 0, ""},
      {"chip 0x30", [](sim::BoardConfig& c) { c.superIoChip[0x30] = 1; }, BoardField::SuperIoChip,
       0x30, 0, "superIoChip: register 0x30 belongs to a logical device"},
      {"ldn 0x30", [](sim::BoardConfig& c) { c.superIoLdn[1][0x30] = 1; }, {}, 0, 0, ""},
      {"ldn 0x2F", [](sim::BoardConfig& c) { c.superIoLdn[1][0x2F] = 1; }, BoardField::SuperIoLdn,
       1, 0x2F, "superIoLdn[0x01]: register 0x2F is a chip register"},
      {"mchbar under firmware",
       [](sim::BoardConfig& c) { c.mchbarReg = 0xFEEF8000; },
       {},
       0,
       0,
       ""},
      {"mchbar over firmware", [](sim::BoardConfig& c) { c.mchbarReg = 0xFEEF8001 + 0x8000; },
       BoardField::MchbarReg, 0, 0, "mchbarReg: value 0xFEF00001 puts"},
      {"window 0xC0000000",
       [](sim::BoardConfig& c) { c.cfgWindowBase = 0xC0000000; },
       {},
       0,
       0,
       ""},
      {"window 0xD0000000", [](sim::BoardConfig& c) { c.cfgWindowBase = 0xD0000000; },
       BoardField::CfgWindowBase, 0, 0, "cfgWindowBase: value 0xD0000000 is not a multiple"},
      {"response 3", [](sim::BoardConfig& c) { c.p2sb.response = 3; }, {}, 0, 0, ""},
      {"response 4", [](sim::BoardConfig& c) { c.p2sb.response = 4; }, BoardField::P2sbResponse, 0,
       0, "p2sb.response: 4 is not a response code 0..3"},
      {"kept bits 0x10", [](sim::BoardConfig& c) { c.p2sb.statusKeptBits = 0x10; },
       BoardField::P2sbStatusKeptBits, 0, 0, "p2sb.statusKeptBits: 0x10 does not fit in bits 6:3"},
      {"blank", [](sim::BoardConfig& c) { c.blankFunctions = {0x1000F9004}; },
       BoardField::BlankFunctions, 0x1000F9004, 0, "blankFunctions: 0x1000F9004 is not"},
      {"private", [](sim::BoardConfig& c) { c.privateRegs[0x6D][0xC211] = 1; },
       BoardField::PrivateRegs, 0x6D, 0xC211, "privateRegs[0x6D]: 0xC211 is not a dword offset"},
      {"read-only", [](sim::BoardConfig& c) { c.privateReadOnly[0x6E][0x100000] = 1; },
       BoardField::PrivateReadOnly, 0x6E, 0x100000, "privateReadOnly[0x6E]: 0x100000 is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardConfig config;
    c.change(config);
    const std::optional<sim::BoardConfigError> error = sim::ValidateBoardConfig(config);
    // A mismatch ends the whole test, so later rows do not run. Past this line both optionals are
    // filled or both are empty, which the dereferences below rely on.
    ASSERT_EQ(error.has_value(), c.field.has_value());
    if (!error) {
      EXPECT_NO_THROW(sim::BoardModel{config});
      continue;
    }
    EXPECT_EQ(error->field, *c.field);
    EXPECT_EQ(error->entry, c.entry);
    EXPECT_EQ(error->subEntry, c.subEntry);
    // rfind with position 0 matches only at the start, so the text is compared as a prefix and the
    // rest of the message may change freely.
    EXPECT_EQ(sim::Describe(*error).rfind(c.text, 0), 0u) << sim::Describe(*error);
    EXPECT_THROW(sim::BoardModel{config}, std::invalid_argument);
  }
}

}  // namespace
