#pragma once
// A Bluetooth device address, parsed from the text the user typed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace hushlink::transport {

// Six bytes in the order in which they are written in text.
struct MacAddress {
    std::array<std::uint8_t, 6> bytes{};

    // Six upper-case hexadecimal pairs joined by ":" (0A:1B:2C:3D:4E:5F).
    std::string text() const;

    friend bool operator==(const MacAddress&, const MacAddress&) = default;
};

// Accepts six parts separated by ":" or "-" (mixed freely), each an
// unsigned 8-bit hexadecimal number with an optional leading "+", after
// trimming white space. Errors:
//   "некорректный MAC-адрес «{}», ожидается AA:BB:CC:DD:EE:FF"  (not six parts)
//   "некорректный MAC-адрес «{}»" caused by one of
//      "cannot parse integer from empty string",
//      "invalid digit found in string",
//      "number too large to fit in target type".
Result<MacAddress> parse_mac(std::string_view text);

}  // namespace hushlink::transport
