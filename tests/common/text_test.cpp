// How messages quote outside input and how device text reaches a terminal.

#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"

namespace hushlink::text {
namespace {

struct QuoteCase {
    std::string input;
    std::string escaped;  // escape_controls
    std::string quoted;   // excerpt, at most 8 characters
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, EscapesControlsAndCutsLongInput) {
    EXPECT_EQ(escape_controls(GetParam().input), GetParam().escaped);
    EXPECT_EQ(excerpt(GetParam().input, 8), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Quoting,
    ::testing::Values(QuoteCase{"AA:BB", "AA:BB", "AA:BB"}, QuoteCase{"12345678", "12345678", "12345678"},
                      QuoteCase{"123456789", "123456789", "12345678…"},
                      QuoteCase{"шумоподавление", "шумоподавление", "шумопода…"},
                      // Clear the screen, set the title: written out, never sent to the terminal.
                      QuoteCase{"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
                      QuoteCase{"\x1b]0;t\a", "\\x1b]0;t\\x07", "\\x1b]0;t…"},
                      QuoteCase{"a\x7f\xc2\x9b", "a\\x7f\\u009b", "a\\x7f…"},
                      QuoteCase{"tab\tnl\n", "tab\\x09nl\\x0a", "tab\\x09n…"},
                      QuoteCase{"bad\xff", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD"}));

TEST(AnExcerpt, OfTenMegabytesStaysShort) {
    const std::string huge(10 << 20, '7');
    EXPECT_EQ(excerpt(huge), std::string(kExcerptChars, '7') + "…");
}

}  // namespace
}  // namespace hushlink::text
