/*
 * Pins the earbud and speaker equaliser encoders to exact bytes. band_byte turns a value in tenths
 * of a decibel into a wire byte by adding 120 and clamping to 0x00..0xFE, so 25 becomes 0x91 and 0
 * becomes 0x78. earbud_eq_body builds a 22-byte body: the preset id in two little-endian bytes,
 * ten band bytes, eight bytes derived from the curve through a matrix, then 0x78 and 0x00.
 * speaker_eq_frames returns three frames, and the last one carries the three bands clamped to ±60.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/catalogue.hpp"
#include "protocol/equalizer.hpp"
#include "support/hex.hpp"

namespace hushlink::protocol {
namespace {

using test::from_hex;

// Renders the whole body as hex, so a failing comparison shows every byte at once.
std::string body_hex(const std::array<std::uint8_t, 22>& body) { return hex(body); }

struct BandCase {
    int value;
    std::uint8_t byte;
};

TEST(BandByte, ClampsToTheWireRange) {
    const BandCase cases[] = {
        {0, 0x78},    {25, 0x91},   {-120, 0x00}, {-121, 0x00},   {-32768, 0x00},
        {133, 0xFD},  {134, 0xFE},  {135, 0xFE},  {32767, 0xFE},  {-60, 0x3C},
    };
    for (const auto& c : cases) EXPECT_EQ(band_byte(c.value), c.byte) << c.value;
}

struct BodyCase {
    std::string_view name;
    std::uint16_t id;
    std::array<std::int16_t, 10> values;
    std::string_view body;
};

class EarbudBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(EarbudBody, IsByteExact) {
    const auto& c = GetParam();
    // Both sides go through hex, so an expected body may be written with spaces and in upper case,
    // as the rows below are.
    EXPECT_EQ(body_hex(earbud_eq_body(c.id, c.values)), hex(from_hex(c.body)));
}

INSTANTIATE_TEST_SUITE_P(
    Equalizer, EarbudBody,
    ::testing::Values(
        BodyCase{"Signature", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, -120},
                 "00 00 78 78 78 78 78 78 78 78 78 00 78 78 78 78 78 78 78 78 78 00"},
        BodyCase{"BassBooster", 2, {40, 30, 10, 0, 0, 0, 0, 0, 0, -120},
                 "02 00 A0 96 82 78 78 78 78 78 78 00 7B 7A 78 78 78 78 78 78 78 00"},
        BodyCase{"CustomCurve", kCustomPresetId, {60, 0, 0, 0, 0, 0, 0, -60, 0, 0},
                 "FE FE B4 78 78 78 78 78 78 3C 78 78 80 74 79 77 79 77 7C 6F 78 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every catalogue preset must reach the wire unchanged. Byte 0 is the id and byte 1 is zero, so
// every preset id fits in one byte. Each band passes through band_byte alone, and only bytes
// 12..19 depend on the matrix.
TEST(EarbudBody, PresetTableValuesGoThroughUnchanged) {
    for (const auto& preset : presets()) {
        const auto body = earbud_eq_body(preset.id, preset.values);
        EXPECT_EQ(body[0], preset.id) << preset.english;
        EXPECT_EQ(body[1], 0) << preset.english;
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(body[2 + i], band_byte(preset.values[i])) << preset.english;
        EXPECT_EQ(body[20], 0x78);
        EXPECT_EQ(body[21], 0x00);
    }
}

TEST(EarbudBody, ClampsCurveValues) {
    // Below -12.0 dB is byte 00, +13.4 dB and above is FE; nothing wraps around.
    const auto body = earbud_eq_body(kCustomPresetId, {-121, -130, -32768, 134, 135, 32767, -120, 0, 0, 0});
    // Bytes 2..9 are the first eight bands, so the string reads the eight clamped results in input
    // order: three at 00, three at FE, then -120 as 00 and 0 as 78.
    EXPECT_EQ(hex(std::span(body).subspan(2, 8)), "000000fefefe0078");
}

TEST(EarbudBody, ClampsDerivedValues) {
    // Every row of the matrix sums to about +0.5..+0.8, so a flat curve far
    // outside the byte's range drives the whole derived block to its ends.
    std::array<std::int16_t, 10> high{};
    std::array<std::int16_t, 10> low{};
    for (std::size_t i = 0; i < 8; ++i) {
        high[i] = 32767;
        low[i] = -32768;
    }
    const auto high_body = earbud_eq_body(kCustomPresetId, high);
    const auto low_body = earbud_eq_body(kCustomPresetId, low);
    for (std::size_t i = 12; i < 20; ++i) {
        EXPECT_EQ(high_body[i], 0xFE) << i;
        EXPECT_EQ(low_body[i], 0x00) << i;
    }
}

TEST(EarbudBody, DerivedBlockRoundsHalfAwayFromZero) {
    // Row 7 of a curve with only band 8 set is 1.5 × x: ±3.0 dB gives exactly
    // ±4.5, which must become ±5 (round-to-even would give ±4, rounding by
    // adding one half and flooring would give -4).
    const auto plus = earbud_eq_body(kCustomPresetId, {0, 0, 0, 0, 0, 0, 0, 30, 0, 0});
    // Index 19 is the eighth derived byte (12 + 7), which is the row the comment above describes.
    EXPECT_EQ(plus[19], band_byte(5));
    const auto minus = earbud_eq_body(kCustomPresetId, {0, 0, 0, 0, 0, 0, 0, -30, 0, 0});
    EXPECT_EQ(minus[19], band_byte(-5));
}

TEST(SpeakerFrames, WrapTheCurveInFixedRecords) {
    const auto frames = speaker_eq_frames(-15, 0, 90);
    EXPECT_EQ(frames[0], (OutFrame{{0x02, 0x84}, {0x01}}));
    EXPECT_EQ(frames[1], (OutFrame{{0x02, 0x8B}, {0xFE}}));
    EXPECT_EQ(frames[2].command, (CommandId{0x02, 0x88}));
    // -1.5 dB → 0x69, 0 → 0x78, +9.0 dB is sent as +6.0 dB → 0xB4.
    EXPECT_EQ(hex(frames[2].body), hex(from_hex("A5 07 0A 69 07 0A 78 07 0A B4 01 0A B4 07 0A"
                                             "78 07 0A 78 07 0A 78 07 0A 78 07 0A 78 07 0A")));
}

TEST(SpeakerFrames, ClampToSixDecibels) {
    const auto frames = speaker_eq_frames(-61, 60, -32768);
    const Bytes& body = frames[2].body;
    ASSERT_EQ(body.size(), 30u);
    // Positions 3, 6 and 9 carry the three bands, and 12 repeats the third. -61 and the lowest
    // int16 both clamp to -60 (0x3C), and 60 stays at 0xB4.
    EXPECT_EQ(body[3], 0x3C);
    EXPECT_EQ(body[6], 0xB4);
    EXPECT_EQ(body[9], 0x3C);
    EXPECT_EQ(body[12], 0x3C);
}

}  // namespace
}  // namespace hushlink::protocol
