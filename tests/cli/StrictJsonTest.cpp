// The strict reader reads a generated board's plain text by itself and
// anything else through the JSON library: whichever way a text goes, what
// it makes of the text is what the library makes of it.
#include "cli/StrictJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json = nlohmann::json;
using namespace std::string_literals;

struct Text {
  const char* name;
  std::string text;
};

// Plain texts, and texts one step outside the plain form (a sign, a
// fraction, an escape, a byte beyond ASCII, a leading zero, a token cut
// short or run on), valid JSON or not.
const Text kTexts[] = {
    {"object", R"({"a": 1, "b": [true, false, null], "c": {"d": "e f"}, "g": {}, "h": []})"},
    {"spaces", " \t\r\n[ 0 ,\n 18446744073709551615 ] \n"},
    {"bare_number", "42"},
    {"bare_string", R"("x")"},
    {"beyond_64_bits", "[18446744073709551616]"},
    {"negative", "[-3]"},
    {"fraction", "[1.5]"},
    {"exponent", "[1e3]"},
    {"exponent_without_digits", "[12e]"},
    {"leading_zero", "[01]"},
    {"zero", "[0]"},
    {"escape", R"(["a\nb", "\u00e9"])"},
    {"raw_utf8", "[\"\xC3\xA9\"]"},
    {"not_utf8", "[\"\xFF\"]"},
    {"control_byte", "[\"a\tb\"]"},
    {"delete_byte", "[\"a\x7F\x62\"]"},
    {"byte_order_mark", "\xEF\xBB\xBF{}"},
    {"word_cut_short", "[tru]"},
    {"word_run_on", "[truex]"},
    {"number_run_on", "[123abc]"},
    {"trailing_comma", R"({"a": 1,})"},
    {"missing_colon", R"({"a" 1})"},
    {"unclosed_string", R"(["abc)"},
    {"unclosed_object", R"({"a": [1, 2])"},
    {"second_document", "{} {}"},
    {"empty", ""},
    {"comment", "[1 /* one */]"},
};

void PrintTo(const Text& t, std::ostream* os) { *os << t.name; }

class StrictJsonText : public testing::TestWithParam<Text> {};

TEST_P(StrictJsonText, ReadsAsTheLibraryReadsIt) {
  const Text& t = GetParam();
  json doc = json::object({{"before", 1}});
  const std::optional<cli::DocumentError> error = cli::ReadStrictJson(t.text, doc);
  const json want = json::parse(t.text, nullptr, false);
  if (want.is_discarded()) {
    ASSERT_TRUE(error) << "read " << doc.dump();
    EXPECT_EQ(error->key, "");
    EXPECT_EQ(error->reason.rfind("invalid JSON at line ", 0), 0u) << error->reason;
    EXPECT_EQ(doc, json::object({{"before", 1}}));
  } else if (error) {
    // The library takes it, but only as a number it cannot hold exactly.
    EXPECT_EQ(t.name, std::string("beyond_64_bits")) << error->reason;
  } else {
    EXPECT_EQ(doc, want);
    EXPECT_EQ(doc.dump(), want.dump());  // the same kinds of number, not only equal values
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictJsonText, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// A syntax error's message is the library's own, wherever in the text it
// lies: the plain reader leaves it to the library.
TEST(StrictJson, SyntaxErrorIsTheLibrarysAtItsPlace) {
  const std::string text = "{\"a\": [1, 2,\n 3,, 4]}";
  json doc;
  const std::optional<cli::DocumentError> error = cli::ReadStrictJson(text, doc);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason,
            "invalid JSON at line 2, column 4: syntax error while parsing value - unexpected ','; "
            "expected '[', '{', or a literal");
}

}  // namespace
