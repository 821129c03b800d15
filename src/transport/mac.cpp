/*
 * Converts between the text form of a Bluetooth address and its six bytes. parse_mac trims the
 * input, splits it at every ':' or '-', and hands each of the six parts to parse_part, which reads
 * it digit by digit with hex_digit. MacAddress::text writes the bytes back as upper-case pairs, so
 * "aa-bb-cc-dd-ee-ff" comes back as "AA:BB:CC:DD:EE:FF".
 */
#include "transport/mac.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "common/text.hpp"

namespace hushlink::transport {

namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// One part as an unsigned 8-bit hexadecimal number; on failure the reason in
// the wording of the standard number parser.
std::expected<std::uint8_t, const char*> parse_part(std::string_view part) {
    if (part.empty()) return std::unexpected("cannot parse integer from empty string");
    if (part == "+" || part == "-") return std::unexpected("invalid digit found in string");
    // Only a single leading '+' is dropped. '-' is not a hexadecimal digit, so a negative part
    // fails as an invalid digit.
    if (part.front() == '+') part.remove_prefix(1);
    unsigned value = 0;
    for (char c : part) {
        const auto digit = hex_digit(c);
        if (!digit) return std::unexpected("invalid digit found in string");
        // The check runs before each shift, so leading zeros are allowed and only a third
        // significant digit fails. "0FF" gives 255, while "100" fails at its last digit because
        // value is already 16.
        if (value >= 16) return std::unexpected("number too large to fit in target type");
        value = value * 16 + static_cast<unsigned>(*digit);
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string MacAddress::text() const {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", bytes[0], bytes[1], bytes[2], bytes[3],
                       bytes[4], bytes[5]);
}

Result<MacAddress> parse_mac(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    // i runs one past the end so that the last part is pushed too. Adjacent or trailing separators
    // yield empty parts, which parse_part rejects, and an empty input gives a single part and so
    // the not-six-parts error.
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
        if (i == trimmed.size() || trimmed[i] == ':' || trimmed[i] == '-') {
            parts.push_back(trimmed.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    if (parts.size() != 6) {
        return std::unexpected(
            Error(fmt::format("некорректный MAC-адрес «{}», ожидается AA:BB:CC:DD:EE:FF", text::excerpt(trimmed))));
    }
    MacAddress address;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto byte = parse_part(parts[i]);
        if (!byte) {
            return std::unexpected(
                Error(fmt::format("некорректный MAC-адрес «{}»", text::excerpt(trimmed))).caused_by(Error(byte.error())));
        }
        address.bytes[i] = *byte;
    }
    return address;
}

}  // namespace hushlink::transport
