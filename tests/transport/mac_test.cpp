/*
 * Table-driven checks of parse_mac. Each case gives input text and either the canonical
 * upper-case, colon-separated form it must produce or the exact full error text. The cases show
 * that ':' and '-' both separate parts and that surrounding whitespace, Unicode spaces included,
 * is trimmed. A part may have an optional leading '+' and any number of hex digits whose value
 * fits a byte. A wrong part count gives the generic expected-form message, even when a part is
 * empty, while a bad part gives its own reason.
 */
#include <gtest/gtest.h>

#include "transport/mac.hpp"

namespace hushlink::transport {
namespace {

struct MacCase {
    const char* text;
    // When canonical is set, error is unused and left null.
    const char* canonical;  // nullptr: the text must fail
    const char* error;      // full text of the failure
};

class MacParsing : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacParsing, GivesCanonicalTextOrExactMessage) {
    const auto& c = GetParam();
    const auto parsed = parse_mac(c.text);
    if (c.canonical) {
        ASSERT_TRUE(parsed) << parsed.error().full_text();
        EXPECT_EQ(parsed->text(), c.canonical);
    } else {
        // On an unexpected success, the parsed text is printed to explain the failure.
        ASSERT_FALSE(parsed) << parsed->text();
        EXPECT_EQ(parsed.error().full_text(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacParsing,
    ::testing::Values(
        MacCase{"aa-bb-cc:dd-ee-ff", "AA:BB:CC:DD:EE:FF", nullptr},
        MacCase{" 0A:1B:2C:3D:4E:5F ", "0A:1B:2C:3D:4E:5F", nullptr},
        MacCase{"\u00a0\t0a:1b:2c:3d:4e:5f\u2003\n", "0A:1B:2C:3D:4E:5F", nullptr},
        MacCase{"0a:A:+ff:00ff:1:0", "0A:0A:FF:FF:01:00", nullptr},
        MacCase{"AA:BB:CC:DD:EE", nullptr, "некорректный MAC-адрес «AA:BB:CC:DD:EE», ожидается AA:BB:CC:DD:EE:FF"},
        MacCase{"  AA:BB:CC:DD:EE:FF:00 ", nullptr,
                "некорректный MAC-адрес «AA:BB:CC:DD:EE:FF:00», ожидается AA:BB:CC:DD:EE:FF"},
        MacCase{"", nullptr, "некорректный MAC-адрес «», ожидается AA:BB:CC:DD:EE:FF"},
        // "-" separates, so "-1" makes a seventh part.
        MacCase{"AA:BB:CC:DD:EE:-1", nullptr,
                "некорректный MAC-адрес «AA:BB:CC:DD:EE:-1», ожидается AA:BB:CC:DD:EE:FF"},
        MacCase{"AA:BB:CC:DD:EE:GG", nullptr, "некорректный MAC-адрес «AA:BB:CC:DD:EE:GG»: invalid digit found in string"},
        MacCase{"AA::CC:DD:EE:FF", nullptr,
                "некорректный MAC-адрес «AA::CC:DD:EE:FF»: cannot parse integer from empty string"},
        MacCase{"AA:BB:CC:DD:EE:100", nullptr,
                "некорректный MAC-адрес «AA:BB:CC:DD:EE:100»: number too large to fit in target type"},
        MacCase{"AA:BB:CC:DD:EE:+", nullptr, "некорректный MAC-адрес «AA:BB:CC:DD:EE:+»: invalid digit found in string"},
        MacCase{"g0:BB:CC:DD:EE:FF", nullptr, "некорректный MAC-адрес «g0:BB:CC:DD:EE:FF»: invalid digit found in string"},
        MacCase{"AA:BB:CC:DD:EE:++1", nullptr,
                "некорректный MAC-адрес «AA:BB:CC:DD:EE:++1»: invalid digit found in string"},
        // 0x10 has not overflowed yet when the bad character comes; 0x100 has.
        MacCase{"AA:BB:CC:DD:EE:10g", nullptr,
                "некорректный MAC-адрес «AA:BB:CC:DD:EE:10g»: invalid digit found in string"},
        MacCase{"AA:BB:CC:DD:EE:100g", nullptr,
                "некорректный MAC-адрес «AA:BB:CC:DD:EE:100g»: number too large to fit in target type"},
        // The first failing part decides the reason.
        MacCase{"AA::GG:DD:EE:FF", nullptr,
                "некорректный MAC-адрес «AA::GG:DD:EE:FF»: cannot parse integer from empty string"}));

TEST(MacAddress, KeepsTheBytesInTextOrder) {
    const auto parsed = parse_mac("01:02:03:04:05:06");
    ASSERT_TRUE(parsed);
    // The first part of the text is stored at index 0.
    EXPECT_EQ(parsed->bytes, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace hushlink::transport
