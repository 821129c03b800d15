#pragma once
// Small text helpers shared by every layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hushlink::text {

// Trims ASCII white space (blank, \t, \n, \v, \f, \r) at both ends.
std::string_view trim_ascii(std::string_view s);
// Trims Unicode white space (UTF-8) at both ends.
std::string_view trim(std::string_view s);
// True when `cp` is a Unicode White_Space code point.
bool is_unicode_space(char32_t cp);

std::string to_lower_ascii(std::string_view s);
// Equal when ASCII letter case is ignored (usable in constant expressions).
constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}
// Lower-cases Latin, Latin-1, Latin Extended-A, Greek and Cyrillic letters;
// other characters are copied. Invalid UTF-8 bytes are copied unchanged.
std::string to_lower_unicode(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view s);
// Number of Unicode characters (code points) in valid UTF-8.
std::size_t utf8_length(std::string_view s);
// Pads with blanks on the right to `width` characters; longer text is kept whole.
std::string pad_right(std::string_view s, std::size_t width);

// Control characters (C0, DEL and C1) written out as \x1b or \u009b, so a
// text from outside cannot drive the terminal that shows it; invalid UTF-8
// becomes U+FFFD; everything else is kept.
std::string escape_controls(std::string_view s);

// How many characters of outside input a message quotes.
inline constexpr std::size_t kExcerptChars = 64;
// Outside input (an address, a value) as a message quotes it: its controls
// escaped, at most `max_chars` characters of the result, "…" after a cut.
std::string excerpt(std::string_view s, std::size_t max_chars = kExcerptChars);

// Lower-case two-digit hexadecimal of every byte, no separators.
std::string hex(std::span<const std::uint8_t> bytes);
// The reverse of hex(): pairs of hexadecimal digits of either case, nothing
// else; none for an odd count or any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view digits);

// Decodes one UTF-8 code point at s[i]; advances i. Returns U+FFFD (and
// advances one byte) on an invalid sequence.
char32_t decode_utf8(std::string_view s, std::size_t& i, bool* valid = nullptr);
void append_utf8(std::string& out, char32_t cp);

}  // namespace hushlink::text
