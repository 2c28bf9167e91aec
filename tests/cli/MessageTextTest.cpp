// One-line message text: what is escaped and what is kept as it is.
#include <gtest/gtest.h>

#include "cli/MessageText.h"

namespace {

using namespace std::string_literals;

struct TextCase {
  const char* name;
  // Held as std::string so that a case can carry a zero byte: without the s suffix, "a\0b\x7F"
  // would end at the zero and test just "a".
  std::string in, out;
};

// In `out` a double backslash is literal text, one escape per byte with upper-case digits, so the
// cut-off pair E2 82 becomes two escapes. Neighbouring cases mark limits: C2 85 is escaped but C2
// A0 is kept, and ED A0 80 is well-formed in shape yet still escaped.
const TextCase kCases[] = {
    {"plain", "pch.mchbar: value 0x1", "pch.mchbar: value 0x1"},
    {"c0_controls", "a\nb\tc\rd\x1B"s, "a\\x0Ab\\x09c\\x0Dd\\x1B"},
    {"nul_and_delete", "a\0b\x7F"s, "a\\x00b\\x7F"},
    {"multibyte_kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"c1_control", "a\xC2\x85z", "a\\xC2\\x85z"},
    {"first_after_c1_kept", "\xC2\xA0", "\xC2\xA0"},
    {"stray_continuation", "\x80x", "\\x80x"},
    {"truncated_at_end", "x\xE2\x82", "x\\xE2\\x82"},
    {"truncated_before_ascii", "\xE2\x82y", "\\xE2\\x82y"},
    {"overlong", "\xC0\xAF", "\\xC0\\xAF"},
    {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"above_u10ffff", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"invalid_lead", "\xFF\xFE", "\\xFF\\xFE"},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class OneLineText : public testing::TestWithParam<TextCase> {};

TEST_P(OneLineText, EscapesControlAndBrokenBytesOnly) {
  EXPECT_EQ(cli::OneLine(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneLineText, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
