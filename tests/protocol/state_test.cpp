// Decoding of state packets, model detection and the dispatcher.

#include "protocol/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "common/text.hpp"
#include "protocol/catalogue.hpp"
#include "support/hex.hpp"

namespace hushlink::protocol {
namespace {

using test::from_hex;

// Overwrites bytes of p in place, starting at offset. It never grows p, so the caller must keep
// offset plus the list size within p.size(): std::ranges::copy does no bounds check.
void put(Bytes& p, std::size_t offset, std::initializer_list<std::uint8_t> values) {
    std::ranges::copy(values, p.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Copies the characters into p in place, the same way as put, and writes no terminator. Bytes
// after the text keep what the buffer already held, which is zero in the helpers below.
void put_text(Bytes& p, std::size_t offset, std::string_view s) {
    std::ranges::copy(s, p.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Looks up a catalogue entry by id. A null result records a non-fatal failure naming the id, and
// the dereference follows that check.
const ModelInfo& entry(std::string_view id) {
    const ModelInfo* e = find_by_id(id);
    EXPECT_NE(e, nullptr) << id;
    return *e;
}

// A P20i state report (73 bytes), one field group per line.
const Bytes kP20iPayload = from_hex(
    "00 01"                                             // 0: host left, 1: both earbuds
    "04 03 00 01"                                       // 2, 3: batteries; 4, 5: charging
    "30 32 2e 36 31  30 32 2e 36 30"                    // 6..15: "02.61", "02.60"
    "33 39 34 39 41 31 42 32 43 33 44 34 45 35 46 36"   // 16..31: "3949A1B2C3D4E5F6"
    "02 00"                                             // 32: preset 2
    "a0 96 82 78 78 78 78 78 78 00"                     // 34..43: bands
    "00 00 00 00 00 00 00 00 00 00 00"                  // 44..54
    "01 66  01 66  01 32  01 23  00 55  01 10"          // 55..66: six (enable, assignment) slots
    "00 00 00 00"                                       // 67..70
    "01 01");                                           // 71: gaming, 72: touch tone

// A P30i state report (79 bytes).
const Bytes kP30iPayload = from_hex(
    "01 01"                                             // 0: host right, 1: both earbuds
    "0a 07 01 00"                                       // 2, 3: batteries; 4, 5: charging
    "30 33 2e 31 31  ff ff ff ff ff"                    // 6..15: "03.11", absent
    "33 39 35 39 43 30 46 46 45 45 31 32 33 34 00 00"   // 16..31: "3959C0FFEE1234"
    "fe fe"                                             // 32: custom curve
    "b4 78 78 78 78 78 78 3c 78 78"                     // 34..43: bands
    "00 00 00 00 00 00 00 00 00 00 00"                  // 44..54
    "66 66 32 23 54 45 3f f0"                           // 55..62: eight assignment bytes
    "07"                                                // 63: ambient cycle
    "01 35 01 01 03 07 02"                              // 64..70: noise block
    "00"                                                // 71
    "01 01 00 01 02 01 00");                            // 72..78: touch, dual, surround, auto-off, index, prompt, gaming

// Battery bytes 0x04 and 0x03 scale by this layout's divisor of 5 to 80 and 60. Each band is its
// byte minus 120 (0x78), so 0xa0 (160) gives 40 and 0x00 gives -120.
TEST(P20iLayout, DecodesACapturedReport) {
    auto s = parse_state(Model::p20i(), kP20iPayload);
    ASSERT_TRUE(s.has_value()) << s.error().full_text();
    EXPECT_EQ(s->model, Model::p20i());
    EXPECT_TRUE(s->host_left);
    EXPECT_TRUE(s->tws_both);
    EXPECT_EQ(s->battery1, 80);
    EXPECT_EQ(s->battery2, 60);
    EXPECT_FALSE(s->charging1);
    EXPECT_TRUE(s->charging2);
    EXPECT_EQ(s->firmware1, "02.61");
    EXPECT_EQ(s->firmware2, "02.60");
    EXPECT_EQ(s->serial, "3949A1B2C3D4E5F6");
    EXPECT_EQ(s->eq_preset, 2);
    EXPECT_EQ(s->eq_bands, (std::array<std::int16_t, 10>{40, 30, 10, 0, 0, 0, 0, 0, 0, -120}));
    // Slots follow payload order: left then right, for single, double and long presses. Each slot
    // holds the action, then the low and high nibbles of its assignment byte. With both earbuds
    // present the action is the low nibble, so 0x32 gives action 2. The (Left, Long) slot, whose
    // enable byte is 00, reads 15 whatever its 0x55 assignment says.
    const std::vector<ButtonSlot> expected = {
        {Side::Left, Press::Single, 6, 6, 6},   {Side::Right, Press::Single, 6, 6, 6},
        {Side::Left, Press::Double, 2, 2, 3},   {Side::Right, Press::Double, 3, 3, 2},
        {Side::Left, Press::Long, 15, 5, 5},    {Side::Right, Press::Long, 0, 0, 1},
    };
    EXPECT_EQ(s->buttons, expected);
    // Byte 71 sets gaming and byte 72 sets touch tone. Noise, ambient cycle, auto power off,
    // surround and volume stay empty because this layout has no bytes for them.
    EXPECT_TRUE(s->gaming);
    EXPECT_TRUE(s->touch_tone);
    EXPECT_FALSE(s->noise);
    EXPECT_FALSE(s->ambient_cycle);
    EXPECT_FALSE(s->auto_power_off);
    EXPECT_FALSE(s->surround);
    EXPECT_FALSE(s->volume);
    // raw keeps an exact copy of the input, so callers can still reach bytes the decoder does not
    // map.
    EXPECT_EQ(s->raw, kP20iPayload);
}

// The same 73-byte report also decodes under the a20i and p2mini models. Only gaming differs: it
// stays false there even though byte 71 is 01, while touch tone at byte 72 is still read.
TEST(P20iLayout, GamingByteIsReadOnlyForTheP20i) {
    for (Model m : {Model::a20i(), Model::p2mini()}) {
        auto s = parse_state(m, kP20iPayload);
        ASSERT_TRUE(s.has_value());
        EXPECT_FALSE(s->gaming);
        EXPECT_TRUE(s->touch_tone);
        EXPECT_EQ(s->model, m);
    }
}

// With byte 1 cleared, only one earbud is reported, and each action comes from the high nibble
// instead: 0x32 gives 3 and 0x10 gives 1.
TEST(P20iLayout, OneEarbudUsesTheHighNibble) {
    Bytes p = kP20iPayload;
    p[1] = 0;
    auto s = parse_state(Model::p20i(), p);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->tws_both);
    EXPECT_EQ(s->buttons[2].action, 3);  // L double, 0x32
    EXPECT_EQ(s->buttons[5].action, 1);  // R long, 0x10
}

// Only an enable byte of exactly 1 turns a slot on. Both 0 and 2 force the action to kActionOff,
// while low still reports the assignment's nibble.
TEST(P20iLayout, DisabledSlotIsOffWhateverItsAssignment) {
    Bytes p = kP20iPayload;
    p[55] = 0;  // enable byte of (Left, Single)
    p[57] = 2;  // not 1 counts as disabled too
    auto s = parse_state(Model::p20i(), p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->buttons[0].action, kActionOff);
    EXPECT_EQ(s->buttons[0].low, 6);
    EXPECT_EQ(s->buttons[1].action, kActionOff);
}

// This layout divides batteries by 10, so 0x0a gives 100 and 0x07 gives 70. Band 0xb4 (180) gives
// 60 and 0x3c (60) gives -60. A firmware field of all 0xff reads as absent.
TEST(P30iLayout, DecodesACapturedReport) {
    auto s = parse_state(Model::p30i(), kP30iPayload);
    ASSERT_TRUE(s.has_value()) << s.error().full_text();
    EXPECT_FALSE(s->host_left);
    EXPECT_EQ(s->battery1, 100);
    EXPECT_EQ(s->battery2, 70);
    EXPECT_TRUE(s->charging1);
    EXPECT_EQ(s->firmware1, "03.11");
    EXPECT_EQ(s->firmware2, std::nullopt);
    EXPECT_EQ(s->serial, "3959C0FFEE1234");
    EXPECT_EQ(s->eq_preset, kCustomPresetId);
    EXPECT_EQ(s->eq_bands, (std::array<std::int16_t, 10>{60, 0, 0, 0, 0, 0, 0, -60, 0, 0}));
    // With no enable bytes, the eight assignment bytes map straight onto slots: left then right,
    // for single, double, triple and long. 0x54 at index 4 is (Left, Triple) with low 4 and high
    // 5. 0xf0 at index 7 gives action 0 because both earbuds are present.
    ASSERT_EQ(s->buttons.size(), 8u);
    EXPECT_EQ(s->buttons[4], (ButtonSlot{Side::Left, Press::Triple, 4, 4, 5}));
    EXPECT_EQ(s->buttons[7], (ButtonSlot{Side::Right, Press::Long, 0, 0, 15}));
    EXPECT_EQ(s->ambient_cycle, 7);
    // Decoded from the seven noise bytes at 64..70; the NoiseBlock test below checks the same
    // block format through parse_noise alone.
    NoiseState noise{.wind = true, .wind_detected = true, .ambient = Ambient::Transparency,
                     .anc_mode = AncMode::Adaptive, .scene = Scene::Indoor, .manual = 3, .adaptive = 5,
                     .sensitivity = 7};
    EXPECT_EQ(s->noise, noise);
    EXPECT_TRUE(s->touch_tone);
    EXPECT_EQ(s->dual_connections, true);
    EXPECT_EQ(s->surround, false);
    EXPECT_EQ(s->auto_power_off, (AutoPowerOff{true, 2}));
    EXPECT_EQ(s->low_battery_prompt, true);
    EXPECT_FALSE(s->gaming);
    EXPECT_FALSE(s->volume);
    EXPECT_EQ(s->raw, kP30iPayload);
}

// Byte 61 is the seventh assignment, (Left, Long). 0x3F splits into low 15 and high 3, and the
// earbud count in byte 1 picks which nibble becomes the action. Low and high are reported either
// way.
TEST(P30iLayout, SlotByte3FPicksTheNibbleByEarbudCount) {
    Bytes p = kP30iPayload;
    p[61] = 0x3F;  // (Left, Long)
    for (bool both : {true, false}) {
        p[1] = both ? 1 : 0;
        auto s = parse_state(Model::p30i(), p);
        ASSERT_TRUE(s.has_value());
        const ButtonSlot& slot = s->buttons[6];
        EXPECT_EQ(slot.action, both ? 15 : 3) << "both=" << both;
        EXPECT_EQ(slot.low, 15);
        EXPECT_EQ(slot.high, 3);
    }
}

// A bad noise block empties only noise. The rest of the report still decodes, so the parse as a
// whole succeeds.
TEST(P30iLayout, InvalidNoiseBlockIsAbsent) {
    Bytes p = kP30iPayload;
    p[64] = 3;  // ambient out of range
    auto s = parse_state(Model::p30i(), p);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->noise);
}

// One short-input case: the model, the payload length and the exact error text expected.
struct ShortCase {
    Model model;
    std::size_t length;
    const char* message;
};

class ShortReport : public ::testing::TestWithParam<ShortCase> {};

// The decode must fail, and full_text() of its error must equal the expected message exactly.
TEST_P(ShortReport, FailsWithTheModelAndTheLength) {
    const ShortCase& c = GetParam();
    Bytes p(c.length, 0x01);
    auto s = parse_state(c.model, p);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().full_text(), c.message);
}

// The generic cases sit one byte under their minimum; the fixed layouts are tested at various
// lengths below 73 (79 for the p30i). Each message names the model id, the given length and the
// minimum. The last case asks for a generic decode of a model that has no generic layout, which
// fails whatever the length.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ShortReport,
    ::testing::Values(
        ShortCase{Model::p20i(), 72, "ответ состояния A3949 короче ожидаемого: 72 байт (нужно минимум 73)"},
        ShortCase{Model::a20i(), 0, "ответ состояния A3948 короче ожидаемого: 0 байт (нужно минимум 73)"},
        ShortCase{Model::p2mini(), 10, "ответ состояния A3944 короче ожидаемого: 10 байт (нужно минимум 73)"},
        ShortCase{Model::p30i(), 78, "ответ состояния A3959 короче ожидаемого: 78 байт (нужно минимум 79)"},
        ShortCase{Model::generic(entry("A3936")), 43,
                  "ответ состояния A3936 короче ожидаемого: 43 байт (нужно минимум 44)"},
        ShortCase{Model::generic(entry("A3954")), 55,
                  "ответ состояния A3954 короче ожидаемого: 55 байт (нужно минимум 56)"},
        ShortCase{Model::generic(entry("A3330")), 29,
                  "ответ состояния A3330 короче ожидаемого: 29 байт (нужно минимум 30)"},
        ShortCase{Model::generic(entry("A3116")), 26,
                  "ответ состояния A3116 короче ожидаемого: 26 байт (нужно минимум 27)"},
        ShortCase{Model::generic(entry("A31X1")), 27,
                  "ответ состояния A31X1 короче ожидаемого: 27 байт (нужно минимум 28)"},
        ShortCase{Model::generic(entry("A3949")), 100, "у модели A3949 нет общей раскладки"}));

// A payload of exactly the minimum length decodes, even when all zero. The check therefore rejects
// only lengths strictly below the minimum.
TEST(MinimumLength, ExactMinimumDecodes) {
    EXPECT_TRUE(parse_state(Model::p20i(), Bytes(73, 0)).has_value());
    EXPECT_TRUE(parse_state(Model::p30i(), Bytes(79, 0)).has_value());
    EXPECT_TRUE(parse_state(Model::generic(entry("A3936")), Bytes(44, 0)).has_value());
}

// raw is the byte placed at offset 2, the first battery; percent is the expected battery1, empty
// when the byte means no reading.
struct BatteryCase {
    Model model;
    std::uint8_t raw;
    std::optional<std::uint8_t> percent;
};

class BatteryByte : public ::testing::TestWithParam<BatteryCase> {};

// The base payload is the p30i report for that model and the p20i report for every other case.
TEST_P(BatteryByte, ScalesByTheLayoutsDivisor) {
    const BatteryCase& c = GetParam();
    Bytes p = c.model == Model::p30i() ? kP30iPayload : kP20iPayload;
    p[2] = c.raw;
    auto s = parse_state(c.model, p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->battery1, c.percent);
}

// For the p20i the divisor is 5: 1 gives 20 and 5 gives 100, while 7 would give 140 but is capped
// at 100. For the p30i the divisor is 10: 3 gives 30. 0xFF means no reading, and 0xFE on the p30i
// still caps to 100.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BatteryByte,
    ::testing::Values(BatteryCase{Model::p20i(), 0xFF, std::nullopt}, BatteryCase{Model::p20i(), 5, 100},
                      BatteryCase{Model::p20i(), 7, 100}, BatteryCase{Model::p20i(), 1, 20},
                      BatteryCase{Model::p20i(), 0, 0}, BatteryCase{Model::p30i(), 10, 100},
                      BatteryCase{Model::p30i(), 3, 30}, BatteryCase{Model::p30i(), 0xFF, std::nullopt},
                      BatteryCase{Model::p30i(), 0xFE, 100}));

// The bands are absent only when all ten bytes 34..43 are 0xFF. Once one byte differs, every band
// is decoded, and the 0xFF ones read as 255 − 120 = 135.
TEST(EqualizerBands, AllFFIsAbsentAndOneOtherByteMakesAllPresent) {
    Bytes p = kP20iPayload;
    std::fill(p.begin() + 34, p.begin() + 44, 0xFF);
    auto s = parse_state(Model::p20i(), p);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->eq_bands);

    p[40] = 0x78;
    s = parse_state(Model::p20i(), p);
    ASSERT_TRUE(s.has_value());
    std::array<std::int16_t, 10> expected;
    expected.fill(135);  // 0xFF reads as +13.5 dB
    expected[6] = 0;
    EXPECT_EQ(s->eq_bands, expected);
}

// Firmware at 6 is all NUL and firmware at 11 holds only spaces and NULs, so both end up absent.
// The serial shows the other rules together: 0xE9 is taken as Latin-1 and converted, and the inner
// NUL becomes a space. The leading NUL, the trailing NBSP and the trailing NULs are all trimmed.
TEST(TextFields, NulIsBlankAndLatin1IsConvertedAndBothEndsTrimmed) {
    Bytes p = kP20iPayload;
    put(p, 6, {0x00, 0x00, 0x00, 0x00, 0x00});  // all zero: absent
    put(p, 11, {0x20, 0x00, 0x20, 0x00, 0x20});  // blank text: absent
    put(p, 16, {0x00, 'A', 0xE9, 0x00, 'B', 0xA0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto s = parse_state(Model::p20i(), p);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->firmware1);
    EXPECT_FALSE(s->firmware2);
    EXPECT_EQ(s->serial, "A\u00e9 B");  // NBSP counts as white space
}

// ---- generic layout --------------------------------------------------------

TEST(GenericLayout, DecodesDualWithChargingAndEqualizer) {
    // A3936: tws, DualWithCharging ÷5, firmware at 6, serial at 16, eq at 32 (10 bands).
    Bytes p(44, 0);
    // Byte 0 is the host (1 means not left) and byte 1 the both-earbuds flag. Bytes 2 and 3 are
    // the batteries, where 3 ÷ 5 gives 60 and 0xFF means no reading. Bytes 4 and 5 are the
    // charging flags.
    put(p, 0, {0x01, 0x00, 0x03, 0xFF, 0x01, 0x00});
    put_text(p, 6, "01.0201.03");
    put_text(p, 16, "3936ABCDEF012345");
    // Preset 5 sits at 32 and the bands start at 34: 0x82 gives 10, 0x6E gives -10, 0xFF gives 135
    // and 0x78 gives 0.
    put(p, 32, {0x05, 0x00, 0x82, 0x6E, 0xFF, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78});
    const Model m = Model::generic(entry("A3936"));
    auto s = parse_state(m, p);
    ASSERT_TRUE(s.has_value()) << s.error().full_text();
    EXPECT_FALSE(s->host_left);
    EXPECT_FALSE(s->tws_both);
    EXPECT_EQ(s->battery1, 60);
    EXPECT_EQ(s->battery2, std::nullopt);
    EXPECT_TRUE(s->charging1);
    EXPECT_FALSE(s->charging2);
    EXPECT_EQ(s->firmware1, "01.02");
    EXPECT_EQ(s->firmware2, "01.03");
    EXPECT_EQ(s->serial, "3936ABCDEF012345");
    EXPECT_EQ(s->eq_preset, 5);
    EXPECT_EQ(s->eq_bands, (std::array<std::int16_t, 10>{10, -10, 135, 0, 0, 0, 0, 0, 0, 0}));
    // This generic layout yields no buttons or noise: buttons is empty and noise absent.
    EXPECT_TRUE(s->buttons.empty());
    EXPECT_FALSE(s->noise);
    EXPECT_EQ(s->raw, p);
}

TEST(GenericLayout, SingleBatteryWithOffsetAndNoTws) {
    // A3062: no tws, Single ÷10 +1 at byte 0, charging at 1.
    Bytes p(35, 0);
    put(p, 0, {0x04, 0x01});
    auto s = parse_state(Model::generic(entry("A3062")), p);
    ASSERT_TRUE(s.has_value());
    // With no TWS byte the defaults stand: tws_both true and host_left false.
    EXPECT_TRUE(s->tws_both);
    EXPECT_FALSE(s->host_left);
    EXPECT_EQ(s->battery1, 50);  // (4 + 1) · 100 / 10
    EXPECT_EQ(s->battery2, std::nullopt);
    EXPECT_TRUE(s->charging1);
    // All-zero band bytes are still a valid curve, each band 0 − 120; only all-0xFF means absent.
    EXPECT_EQ(s->eq_bands, (std::array<std::int16_t, 10>{-120, -120, -120, -120, -120, -120, -120, -120, -120, -120}));
}

TEST(GenericLayout, EightBandLayoutFillsTheRestWithZeros) {
    // A3951: no firmware, no serial, eq at 6 with 8 bands → minimum 16.
    Bytes p(16, 0x78);
    // Preset 1 is at 6 and the bands start at 8. 0x8C (140) gives 20 and the 0x78 filling gives 0.
    // Bands 9 and 10, which this layout lacks, are zero. A layout with no serial yields an empty
    // string rather than an absent value.
    put(p, 6, {0x01, 0x00, 0x8C});
    auto s = parse_state(Model::generic(entry("A3951")), p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->eq_preset, 1);
    EXPECT_EQ(s->eq_bands, (std::array<std::int16_t, 10>{20, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s->serial, "");
    EXPECT_FALSE(s->firmware1);
}

TEST(GenericLayout, LayoutWithoutFieldsStillNeverReadsPastTheBatteryBytes) {
    // No firmware, serial or equalizer: the TWS and battery bytes set the minimum.
    static constexpr ModelInfo kBare{"B0001", "", {}, 0, Family::Earbuds,
                                     Protocol{ProtocolKind::Generic, Layout{true, BatteryKind::DualWithCharging, 5, 0,
                                                                            std::nullopt, std::nullopt, std::nullopt}},
                                     Support::Partial, ""};
    // The minimum of 6 here is byte 5 plus one. With the full buffer, byte 3 gives battery2 5 ÷ 5
    // = 100, and byte 5 set to 1 gives charging2.
    const Model m = Model::generic(kBare);
    auto s = parse_state(m, Bytes(5, 1));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().full_text(), "ответ состояния B0001 короче ожидаемого: 5 байт (нужно минимум 6)");
    s = parse_state(m, Bytes{0, 1, 5, 5, 1, 1});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->battery2, 100);
    EXPECT_TRUE(s->charging2);
}

// ---- speakers and catalog-only models -----------------------------------------

TEST(SpeakerLayout, A3116) {
    // In this speaker layout, byte 0 is charging, byte 1 the battery (3 ÷ 5 = 60) and byte 2 the
    // volume. Firmware starts at 5, the serial at 10 and the preset at 26, which makes 27 the
    // minimum. There is only one firmware field and there are no band bytes, so firmware2 and
    // eq_bands stay empty.
    Bytes p(27, 0);
    put(p, 0, {0x01, 0x03, 0x0C});
    put_text(p, 5, "1.2.3");
    put_text(p, 10, "A3116SERIAL00001");
    p[26] = 2;
    auto s = parse_state(Model::generic(entry("A3116")), p);
    ASSERT_TRUE(s.has_value()) << s.error().full_text();
    EXPECT_TRUE(s->charging1);
    EXPECT_EQ(s->battery1, 60);
    EXPECT_EQ(s->volume, 12);
    EXPECT_EQ(s->firmware1, "1.2.3");
    EXPECT_FALSE(s->firmware2);
    EXPECT_EQ(s->serial, "A3116SERIAL00001");
    EXPECT_EQ(s->eq_preset, 2);
    EXPECT_FALSE(s->eq_bands);
    EXPECT_TRUE(s->tws_both);
    EXPECT_FALSE(s->host_left);
}

// Select 4 Go report with the custom-curve records at 37, 43 and 58.
Bytes a31x1_report(std::size_t length, std::uint8_t preset) {
    // Byte 0 is the volume and byte 1 the battery (4 ÷ 5 = 80). The preset at 33 is written only
    // when the buffer reaches 34 bytes. The three curve records are written only when it reaches
    // 61, the end of the last record. Each record is a value, a kind, then 10.
    Bytes p(length, 0);
    put(p, 0, {0x10, 0x04});
    put_text(p, 7, "00.45");
    put_text(p, 12, "31X1ABCDEFGHIJKL");
    if (length > 33) p[33] = preset;
    if (length >= 61) {
        put(p, 37, {0xB4, 7, 10});  // low +6.0 dB
        put(p, 43, {0x6E, 7, 10});  // mid −1.0 dB
        put(p, 58, {0x3C, 1, 10});  // high −6.0 dB
    }
    return p;
}

// 0xB4, 0x6E and 0x3C map through value minus 120 to 60, -10 and -60, filling the first three
// bands; the other seven are zero. charging1 is false because this report holds no charging flag;
// the separate speaker charging command sets it.
TEST(SpeakerLayout, A31X1CustomCurveRecords) {
    const Model m = Model::generic(entry("A31X1"));
    auto s = parse_state(m, a31x1_report(61, 0xFE));
    ASSERT_TRUE(s.has_value()) << s.error().full_text();
    EXPECT_EQ(s->volume, 16);
    EXPECT_EQ(s->battery1, 80);
    EXPECT_EQ(s->firmware1, "00.45");
    EXPECT_EQ(s->serial, "31X1ABCDEFGHIJKL");
    EXPECT_EQ(s->eq_preset, 0xFE);
    EXPECT_EQ(s->eq_bands, (std::array<std::int16_t, 10>{60, -10, -60, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(s->charging1);
}

// Any one broken record drops the whole curve. That means a value outside 60..180, a changed kind
// byte (offset 59 is the third record's kind) or an end byte other than 10 (offset 39). A preset
// other than 0xFE keeps the preset but gives no curve. A 60-byte report is too short for the last
// record.
TEST(SpeakerLayout, A31X1CurveNeedsAllThreeValidRecordsAndTheCustomPreset) {
    const Model m = Model::generic(entry("A31X1"));
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    for (const Case& c : {Case{"value below 60", 37, 59}, Case{"value above 180", 43, 181},
                          Case{"wrong kind", 59, 7}, Case{"wrong end byte", 39, 11}}) {
        Bytes p = a31x1_report(61, 0xFE);
        p[c.offset] = c.value;
        auto s = parse_state(m, p);
        ASSERT_TRUE(s.has_value());
        EXPECT_FALSE(s->eq_bands) << c.what;
    }
    auto preset = parse_state(m, a31x1_report(61, 2));
    EXPECT_EQ(preset->eq_preset, 2);
    EXPECT_FALSE(preset->eq_bands);

    Bytes sixty = a31x1_report(61, 0xFE);
    sixty.pop_back();
    EXPECT_FALSE(parse_state(m, sixty)->eq_bands);
}

// 28 bytes is the minimum and decodes with preset 0 because byte 33 is missing. From 34 bytes on,
// byte 33 is read.
TEST(SpeakerLayout, A31X1PresetByteNeedsThirtyFourBytes) {
    const Model m = Model::generic(entry("A31X1"));
    auto s28 = parse_state(m, a31x1_report(28, 0));
    ASSERT_TRUE(s28.has_value());
    EXPECT_EQ(s28->eq_preset, 0);
    auto s34 = parse_state(m, a31x1_report(34, 3));
    ASSERT_TRUE(s34.has_value());
    EXPECT_EQ(s34->eq_preset, 3);
}

// A catalog-only model decodes nothing. The result equals a default DeviceState carrying just
// model and raw, whose defaults are tws_both true and host_left false. Here a 3-byte payload is
// accepted.
TEST(CatalogModel, GivesAnEmptyStateWithModelAndRaw) {
    const Model m = Model::catalog(entry("A3961"));
    const Bytes p = from_hex("01 02 03");
    auto s = parse_state(m, p);
    ASSERT_TRUE(s.has_value());
    DeviceState expected;
    expected.model = m;
    expected.raw = p;
    EXPECT_EQ(*s, expected);
    EXPECT_TRUE(s->tws_both);
    EXPECT_FALSE(s->host_left);
}

// ---- noise block -------------------------------------------------------------

TEST(NoiseBlock, RejectsShortOrOutOfRangeBlocks) {
    // A block needs at least seven bytes. A byte 0 of 3, a byte 3 of 3 and a byte 6 of 4 are each
    // rejected as out of range. Bytes after the seventh are ignored. Byte 1 splits into manual
    // (high nibble: 0x5a gives 5) and adaptive (low nibble: 10). Byte 5 is taken whole as
    // sensitivity, so 0xff gives 255.
    EXPECT_FALSE(parse_noise(from_hex("00 11 00 00 00 00")));
    EXPECT_FALSE(parse_noise(from_hex("03 11 00 00 00 00 00")));
    EXPECT_FALSE(parse_noise(from_hex("00 11 00 03 00 00 00")));
    EXPECT_FALSE(parse_noise(from_hex("00 11 00 00 00 00 04")));
    auto n = parse_noise(from_hex("02 5a 09 02 02 ff 03 99"));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, (NoiseState{.wind = false, .wind_detected = true, .ambient = Ambient::Normal,
                              .anc_mode = AncMode::MultiScene, .scene = Scene::Custom, .manual = 5, .adaptive = 10,
                              .sensitivity = 255}));
}

// ---- model detection ---------------------------------------------------------

struct DetectCase {
    // Label printed on failure, the payload to detect from, and the expected model.
    const char* what;
    Bytes payload;
    std::optional<Model> model;  // none = detection fails
};

// Zero-filled buffer of the given length with the text copied in at offset.
Bytes with_text(std::size_t length, std::size_t offset, std::string_view s) {
    Bytes p(length, 0);
    put_text(p, offset, s);
    return p;
}

class Detection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detection, FindsTheModel) {
    const DetectCase& c = GetParam();
    // The second argument is the payload size plus 10 in every case.
    auto m = detect_model(c.payload, c.payload.size() + 10);
    if (c.model) {
        ASSERT_TRUE(m.has_value()) << c.what;
        EXPECT_EQ(*m, *c.model) << c.what;
    } else {
        EXPECT_FALSE(m.has_value()) << c.what;
    }
}

// Text at offset 16 wins over text at 10. Ids are also found at 14, 10, 11 and 30, in upper or
// lower case, and in four-digit, four-character or full form. Only without any id does the size
// decide: 91 bytes or more gives the p30i, 73 to 90 the p20i, and anything shorter fails. An id
// too near the end of the payload, as in the last case, is not matched.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Detection,
    ::testing::Values(
        // A 73-byte report would be a P20i by size; the serial says otherwise.
        DetectCase{"serial 3959 at 16", with_text(73, 16, "3959C0FFEE123456"), Model::p30i()},
        DetectCase{"serial 3949 at 16", with_text(60, 16, "3949000011112222"), Model::p20i()},
        DetectCase{"full id at 14", with_text(44, 14, "a3936xyz"), Model::generic(entry("A3936"))},
        DetectCase{"five-char id at 10", with_text(26, 10, "A3116SERIAL"), Model::generic(entry("A3116"))},
        DetectCase{"id without its letter at 11", with_text(27, 10, "A31X1SERIAL"), Model::generic(entry("A31X1"))},
        DetectCase{"four-char id", with_text(40, 16, "E561XYZ"), Model::catalog(entry("E561"))},
        DetectCase{"id at 30 only", with_text(46, 30, "3948"), Model::a20i()},
        DetectCase{"offset 16 wins over 10", [] {
                       // Both offsets hold a valid id here, A3116 at 10 and 3944 at 16; the one at
                       // 16 decides.
                       Bytes p = with_text(40, 10, "A3116");
                       put_text(p, 16, "3944");
                       return p;
                   }(),
                   Model::p2mini()},
        DetectCase{"no id, 91 bytes", Bytes(91, 0), Model::p30i()},
        DetectCase{"no id, 90 bytes", Bytes(90, 0), Model::p20i()},
        DetectCase{"no id, 73 bytes", Bytes(73, 0), Model::p20i()},
        DetectCase{"no id, 72 bytes", Bytes(72, 0), std::nullopt},
        DetectCase{"empty", Bytes{}, std::nullopt},
        DetectCase{"id too close to the end", with_text(20, 10, "A3936"), std::nullopt}));

// ---- dispatch --------------------------------------------------------------------

TEST(Dispatch, FirstStateDetectsStoresAndPublishes) {
    // With no model set, the first state report detects the model from the payload, whose text at
    // offset 16 starts with 3959. It also stores the decoded state. publish is set and nothing is
    // logged.
    Connection c;
    Bytes p = kP30iPayload;
    auto r = dispatch(c, kStateCommand, p);
    EXPECT_TRUE(r.publish);
    EXPECT_FALSE(r.log);
    EXPECT_EQ(c.model, Model::p30i());
    ASSERT_TRUE(c.state);
    EXPECT_EQ(c.state->raw, p);
}

TEST(Dispatch, UnrecognisedModelLogsAndRetriesWithTheNextReport) {
    Connection c;
    // 72 zero bytes carry no id and fall below the 73-byte size threshold, so detection fails. The
    // message is logged, and neither model nor state is set, so the next report can detect again.
    auto r = dispatch(c, kStateCommand, Bytes(72, 0));
    EXPECT_FALSE(r.publish);
    EXPECT_EQ(r.log, "не удалось определить модель по пакету состояния");
    EXPECT_FALSE(c.model);
    EXPECT_FALSE(c.state);

    r = dispatch(c, kStateCommand, kP20iPayload);
    EXPECT_TRUE(r.publish);
    EXPECT_EQ(c.model, Model::p20i());
}

TEST(Dispatch, GivenModelSkipsDetectionAndParseErrorKeepsTheOldState) {
    Connection c;
    // A preset model is used as is, with no detection. A later decode error logs the parse error
    // text behind a fixed prefix and leaves the model and the previous state untouched.
    c.model = Model::p30i();
    ASSERT_TRUE(dispatch(c, kStateCommand, kP30iPayload).publish);
    const DeviceState before = *c.state;

    auto r = dispatch(c, kStateCommand, kP20iPayload);  // 73 bytes: too short for a P30i
    EXPECT_FALSE(r.publish);
    EXPECT_EQ(r.log, "ошибка разбора состояния: ответ состояния A3959 короче ожидаемого: 73 байт (нужно минимум 79)");
    EXPECT_EQ(c.model, Model::p30i());
    EXPECT_EQ(*c.state, before);
}

TEST(Dispatch, NoiseUpdateChangesOnlyTheNoiseBlock) {
    Connection c;
    ASSERT_TRUE(dispatch(c, kStateCommand, kP30iPayload).publish);
    const DeviceState before = *c.state;

    // The dispatcher checks noise updates the same way parse_noise does. A block that fails the
    // check (byte 0 of 3) is dropped without publishing or logging, and the stored state stays as
    // it was. A valid block replaces only the noise field.
    auto r = dispatch(c, kNoiseCommand, from_hex("03 11 00 00 00 00 00"));  // p0 = 3
    EXPECT_FALSE(r.publish);
    EXPECT_FALSE(r.log);
    EXPECT_EQ(*c.state, before);

    r = dispatch(c, kNoiseCommand, from_hex("00 24 00 00 01 05 01"));
    EXPECT_TRUE(r.publish);
    DeviceState expected = before;
    expected.noise = NoiseState{.wind = true, .wind_detected = false, .ambient = Ambient::NoiseCanceling,
                                .anc_mode = AncMode::Manual, .scene = Scene::Outdoor, .manual = 2, .adaptive = 4,
                                .sensitivity = 5};
    EXPECT_EQ(*c.state, expected);
}

TEST(Dispatch, NoiseUpdateReplacesTheBlockOnAnyModel) {
    Connection c;
    ASSERT_TRUE(dispatch(c, kStateCommand, kP20iPayload).publish);
    ASSERT_FALSE(c.state->noise);
    // The update also applies to a model whose layout has no noise bytes, creating the field.
    EXPECT_TRUE(dispatch(c, kNoiseCommand, from_hex("01 11 00 00 00 00 00")).publish);
    EXPECT_TRUE(c.state->noise);
}

TEST(Dispatch, UpdatesBeforeTheFirstStateAreIgnored) {
    Connection c;
    c.model = Model::generic(entry("A31X1"));
    // Without a stored state, noise and charging updates are dropped and do not create one, even
    // when the model is known.
    EXPECT_FALSE(dispatch(c, kNoiseCommand, from_hex("01 11 00 00 00 00 00")).publish);
    EXPECT_FALSE(dispatch(c, kSpeakerChargingCommand, from_hex("01")).publish);
    EXPECT_FALSE(c.state);
}

TEST(Dispatch, SpeakerChargingUpdate) {
    Connection speaker;
    speaker.model = Model::generic(entry("A31X1"));
    ASSERT_TRUE(dispatch(speaker, kStateCommand, a31x1_report(40, 1)).publish);
    ASSERT_FALSE(speaker.state->charging1);
    // A byte 0 of 1 sets charging1 and 2 clears it; an empty payload is ignored with no publish.
    EXPECT_TRUE(dispatch(speaker, kSpeakerChargingCommand, from_hex("01")).publish);
    EXPECT_TRUE(speaker.state->charging1);
    EXPECT_FALSE(dispatch(speaker, kSpeakerChargingCommand, Bytes{}).publish);
    EXPECT_TRUE(dispatch(speaker, kSpeakerChargingCommand, from_hex("02")).publish);
    EXPECT_FALSE(speaker.state->charging1);

    Connection earbuds;
    ASSERT_TRUE(dispatch(earbuds, kStateCommand, kP30iPayload).publish);
    const DeviceState before = *earbuds.state;
    // For the earbuds connection the same command is ignored silently, and the state is untouched.
    auto r = dispatch(earbuds, kSpeakerChargingCommand, from_hex("01"));
    EXPECT_FALSE(r.publish);
    EXPECT_FALSE(r.log);
    EXPECT_EQ(*earbuds.state, before);
}

TEST(Dispatch, OtherCommandsAreIgnored) {
    Connection c;
    // Any other command id is ignored and, on a fresh connection, does not trigger detection.
    auto r = dispatch(c, CommandId{0x02, 0x83}, kP30iPayload);
    EXPECT_FALSE(r.publish);
    EXPECT_FALSE(r.log);
    EXPECT_FALSE(c.model);
}

TEST(StateRequest, SpeakersAlsoAskForCharging) {
    auto hexes = [](const std::vector<Bytes>& frames) {
        std::vector<std::string> out;
        for (const Bytes& f : frames) out.push_back(text::hex(f));
        return out;
    };
    using V = std::vector<std::string>;
    // Without a model, or for the p30i, one request frame goes out. Speaker models, whether
    // catalog or generic, add a second frame.
    EXPECT_EQ(hexes(state_request_frames(std::nullopt)), V{"08ee00000001010a0002"});
    EXPECT_EQ(hexes(state_request_frames(Model::p30i())), V{"08ee00000001010a0002"});
    EXPECT_EQ(hexes(state_request_frames(Model::catalog(entry("A3166")))),
              (V{"08ee00000001010a0002", "08ee00000001040a0005"}));
    EXPECT_EQ(hexes(state_request_frames(Model::generic(entry("A31X1")))),
              (V{"08ee00000001010a0002", "08ee00000001040a0005"}));
}

// An unknown action code is shown with its value as two uppercase hex digits. Auto power off
// indexes 0 and 3 get labels, and 4 gives an empty string.
TEST(Labels, ActionsSlotsAndPowerOff) {
    EXPECT_EQ(action_text(0), "Громкость +");
    EXPECT_EQ(action_text(1), "Громкость −");
    EXPECT_EQ(action_text(6), "Пауза / воспроизведение");
    EXPECT_EQ(action_text(15), "Выключено");
    EXPECT_EQ(action_text(0x1A), "Неизвестное действие (0x1A)");
    EXPECT_EQ(slot_label(ButtonSlot{Side::Left, Press::Double, 0, 0, 0}), "Л · 2 нажатия");
    EXPECT_EQ(slot_label(ButtonSlot{Side::Right, Press::Long, 0, 0, 0}), "П · удержание");
    EXPECT_EQ(auto_power_off_label(0), "10 минут");
    EXPECT_EQ(auto_power_off_label(3), "60 минут");
    EXPECT_EQ(auto_power_off_label(4), "");
}

// ---- hostile payloads ----------------------------------------------------------
// Every layout gets every length 0..100 of several fillings. The bytes live in
// an allocation of exactly that size, so the address sanitizer flags any read
// past the payload.

std::vector<Model> every_layout() {
    // Starts from the four fixed layouts and adds every catalogue entry whose identity is generic
    // or catalog-only.
    std::vector<Model> models = {Model::p20i(), Model::a20i(), Model::p2mini(), Model::p30i()};
    for (const ModelInfo& e : entries()) {
        Model m = identity(e);
        if (m.kind == Model::Kind::Generic || m.kind == Model::Kind::Catalog) models.push_back(m);
    }
    return models;
}

TEST(HostilePayload, NoLayoutReadsPastThePayload) {
    // The fixed seed gives the same random filling on every run. The one generator is shared
    // across all lengths, so each length's random bytes depend on the earlier draws.
    std::mt19937 rng(20240607);
    const auto models = every_layout();
    // Guards against a short model list, which would let the loop pass while covering few layouts.
    ASSERT_GT(models.size(), 50u);
    for (std::size_t length = 0; length <= 100; ++length) {
        for (int filling = 0; filling < 4; ++filling) {
            // Each filling gets a fresh heap block of exactly the length, size 0 included, so a
            // read one past the end falls outside the allocation.
            auto storage = std::make_unique<std::uint8_t[]>(length);
            for (std::size_t i = 0; i < length; ++i) {
                switch (filling) {
                    case 0: storage[i] = 0xFF; break;
                    case 1: storage[i] = 0x00; break;
                    case 2: storage[i] = static_cast<std::uint8_t>(rng()); break;
                    // Alternating filling: even indexes get 0x01 and odd ones 0xFE.
                    default: storage[i] = static_cast<std::uint8_t>(i % 2 ? 0xFE : 0x01); break;
                }
            }
            const std::span<const std::uint8_t> p(storage.get(), length);
            for (Model m : models) {
                auto s = parse_state(m, p);
                // Decoding may fail on these lengths; when it succeeds, raw must hold exactly the
                // input bytes.
                if (s) {
                    EXPECT_TRUE(std::ranges::equal(s->raw, p)) << info(m).id << " length " << length;
                }
                // Each model also goes through the dispatcher with its model preset, once per
                // command kind. Results are not checked; only a read out of bounds or a crash
                // would fail here.
                Connection c;
                c.model = m;
                dispatch(c, kStateCommand, p);
                dispatch(c, kNoiseCommand, p);
                dispatch(c, kSpeakerChargingCommand, p);
            }
            // A connection with no model takes the detection path inside dispatch. detect_model
            // and parse_noise are also called directly, with their results discarded.
            Connection unknown;
            dispatch(unknown, kStateCommand, p);
            (void)detect_model(p, length + 10);
            (void)parse_noise(p);
        }
    }
}

}  // namespace
}  // namespace hushlink::protocol
