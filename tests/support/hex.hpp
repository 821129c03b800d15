#pragma once
// Captured frames and payloads written as hex in tests: "0a 0b FF" → bytes.

#include <cstdint>
#include <string_view>
#include <vector>

namespace hushlink::test {

// Every pair of hexadecimal digits is one byte; anything else (blanks, line
// breaks) is skipped.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

}  // namespace hushlink::test
