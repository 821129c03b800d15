#include "protocol/equalizer.hpp"

#include <algorithm>
#include <cmath>

namespace hushlink::protocol {

namespace {

// Compensation matrix of the earbud equalizer (row j, column c). The four
// cells marked kCurveCell are not constants: they take -(x * 0.81) * 0.85 of
// their own band, see derived_value().
constexpr double kCurveCell = 0.0;
constexpr double kA = -0.6034999999999999;  // nearest double to 0.71 * 0.85
constexpr std::array<std::array<double, 8>, 8> kMatrix = {{
    {1.26, kA, 0.177, -0.0494, 0.0345, -0.0197, 0.0075, -0.00217},
    {kA, 1.6435, kCurveCell, 0.204, -0.068, 0.045, -0.0235, 0.0075},
    {0.177, -0.6885, 1.6435, -0.6885, 0.208, -0.07, 0.045, -0.0197},
    {-0.0494, 0.204, kCurveCell, 1.6435, -0.697, 0.208, -0.068, 0.0345},
    {0.0345, -0.068, 0.208, -0.697, 1.6435, kCurveCell, 0.204, -0.0494},
    {-0.0197, 0.045, -0.07, 0.208, -0.6885, 1.6435, -0.6885, 0.177},
    {0.0075, -0.0235, 0.045, -0.068, 0.204, kCurveCell, 1.7385, kA},
    {-0.00217, 0.0075, -0.0197, 0.0345, -0.0494, 0.177, kA, 1.5},
}};

constexpr bool is_curve_cell(std::size_t row, std::size_t column) {
    return (column == 2 && (row == 1 || row == 3)) || (column == 5 && (row == 4 || row == 6));
}

// One value of the derived block, in whole decibels. The order of the
// floating-point operations is the device's; changing it moves roundings.
std::int16_t derived_value(std::size_t row, const std::array<double, 8>& x) {
    double sum = 0.0;
    for (std::size_t c = 0; c < 8; ++c) {
        if (is_curve_cell(row, c)) {
            sum -= (x[c] * 0.81) * 0.85;
        } else {
            sum += x[c] * kMatrix[row][c];
        }
    }
    sum = sum / 10.0;
    sum = sum * 10.0;
    const double rounded = std::clamp(std::round(sum), -32768.0, 32767.0);
    return static_cast<std::int16_t>(rounded);
}

std::uint8_t speaker_byte(std::int16_t value) {
    return static_cast<std::uint8_t>(std::clamp<int>(value, -60, 60) + 120);
}

}  // namespace

std::uint8_t band_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, -120, 134) + 120); }

// Layout of the 22-byte body:
//   0..1    preset id, little-endian
//   2..11   the ten curve values as band bytes
//   12..19  the derived block, one band byte per matrix row
//   20, 21  band bytes of 0 and -120
std::array<std::uint8_t, 22> earbud_eq_body(std::uint16_t id, const std::array<std::int16_t, 10>& values) {
    std::array<std::uint8_t, 22> body{};
    body[0] = static_cast<std::uint8_t>(id & 0xFF);
    body[1] = static_cast<std::uint8_t>(id >> 8);
    for (std::size_t i = 0; i < values.size(); ++i) body[2 + i] = band_byte(values[i]);

    std::array<double, 8> x{};
    for (std::size_t c = 0; c < x.size(); ++c) x[c] = static_cast<double>(values[c]) / 10.0;
    for (std::size_t row = 0; row < 8; ++row) body[12 + row] = band_byte(derived_value(row, x));

    body[20] = band_byte(0);
    body[21] = band_byte(-120);
    return body;
}

std::array<OutFrame, 3> speaker_eq_frames(std::int16_t low, std::int16_t mid, std::int16_t high) {
    const std::uint8_t l = speaker_byte(low);
    const std::uint8_t m = speaker_byte(mid);
    const std::uint8_t h = speaker_byte(high);
    Bytes curve = {0xA5, 0x07, 0x0A, l, 0x07, 0x0A, m, 0x07, 0x0A, h, 0x01, 0x0A, h, 0x07, 0x0A};
    for (int i = 0; i < 5; ++i) curve.insert(curve.end(), {0x78, 0x07, 0x0A});
    return {{
        {{0x02, 0x84}, {0x01}},
        {{0x02, 0x8B}, {0xFE}},
        {{0x02, 0x88}, std::move(curve)},
    }};
}

}  // namespace hushlink::protocol
