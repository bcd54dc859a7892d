/*
 * Checks the formatter and the quoting helper against literal texts in the style of Go's fmt
 * package, including what appears when a format and its arguments do not match.
 */
#include "core/go_format.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

TEST(GoFormat, VerbsUsedByTheLogTexts) {
  EXPECT_EQ(goFormat("%t/%t", true, false), "true/false");
  EXPECT_EQ(goFormat("%d %d", -5, std::size_t{7}), "-5 7");
  EXPECT_EQ(goFormat("%s and %v", "text", 3), "text and 3");
  EXPECT_EQ(goFormat("%v %v", true, std::string("s")), "true s");
  EXPECT_EQ(goFormat("%.1f%%", 12.345), "12.3%");
  // Zeros pad 7 to 007, a plain width pads on the left, and a minus sign pads on the right.
  EXPECT_EQ(goFormat("%03d|%5s|%-3d|", 7, "ab", 1), "007|   ab|1  |");
  EXPECT_EQ(goFormat("%x", 255), "ff");
}

TEST(GoFormat, MissingArgumentsAndStrayPercentAreVisible) {
  EXPECT_EQ(goFormat("%s %d", "one"), "one %!d(MISSING)");
  // A percent sign at the very end has no verb after it, so it is reported and not printed as it
  // stands.
  EXPECT_EQ(goFormat("100%"), "100%!(NOVERB)");
}

struct QuoteCase {
  const char* name;
  std::string input;
  std::string expected;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(QuoteTest, QuotesLikePercentQ) {
  EXPECT_EQ(quoteText(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    ::testing::Values(QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"Plain", "ABCD2345", "\"ABCD2345\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"ControlCharacters", "\n\t\x01\x7f", "\"\\n\\t\\x01\\x7f\""},
                      QuoteCase{"PrintableUnicodeKept", "çğü✓", "\"çğü✓\""},
                      QuoteCase{"InvalidUTF8Escaped", "a\xff", "\"a\\xff\""},
                      QuoteCase{"C1ControlAsU", "\xC2\x85", "\"\\u0085\""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace parlune
