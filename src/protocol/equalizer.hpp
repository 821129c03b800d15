#pragma once
// Equalizer wire encoders: the earbud body with its derived block, and the
// three frames of the speaker's custom curve.

#include <array>
#include <cstdint>

#include "protocol/frame.hpp"

namespace hushlink::protocol {

struct OutFrame {
    CommandId command{};
    Bytes body;
    friend bool operator==(const OutFrame&, const OutFrame&) = default;
};

std::uint8_t band_byte(int value);
std::array<std::uint8_t, 22> earbud_eq_body(std::uint16_t id, const std::array<std::int16_t, 10>& values);
std::array<OutFrame, 3> speaker_eq_frames(std::int16_t low, std::int16_t mid, std::int16_t high);

}  // namespace hushlink::protocol
