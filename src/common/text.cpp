/*
 * Decodes and encodes UTF-8 one code point at a time and builds trimming, lower-casing,
 * validation, escaping and hex helpers on that. decode_utf8 is the shared step: it moves the index
 * past one sequence, or past exactly one byte when the sequence is invalid, so every loop here
 * always advances. Each caller picks its own rule for invalid bytes: trim stops at them,
 * to_lower_unicode copies them raw, and utf8_lossy and escape_controls write U+FFFD instead.
 */
#include "common/text.hpp"

namespace hushlink::text {

namespace {
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Range arithmetic rather than a table. In Latin Extended-A the even code point is usually the
// upper-case one, but in 0x139..0x148 and 0x179..0x17E the odd one is, e.g. 0x100 → 0x101 and
// 0x139 → 0x13A; 0x130 maps to plain 'i' and 0x178 to 0xFF.
char32_t lower_cp(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;            // Latin-1
    if (c >= 0x100 && c <= 0x17F) {                                      // Latin Extended-A
        if (c == 0x130) return 'i';
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
        if (c == 0x178) return 0xFF;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;          // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                         // Cyrillic А..Я
    // These sit 80 below their lower-case forms, e.g. 0x401 → 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;                         // Ѐ..Џ
    // Outside 0x482..0x489, an even code point from 0x460 to 0x4FF maps to the next odd one;
    // 0x4C0..0x4CE are handled apart.
    if (c >= 0x460 && c <= 0x4FF && c % 2 == 0 && !(c >= 0x482 && c <= 0x489)) {
        if (c == 0x4C0) return 0x4CF;
        if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
        return c + 1;
    }
    return c;
}
}  // namespace

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    // Leading.
    std::size_t begin = 0;
    // An invalid sequence stops the leading trim too, so bad bytes at the front are kept.
    while (begin < s.size()) {
        std::size_t i = begin;
        bool valid = true;
        char32_t cp = decode_utf8(s, i, &valid);
        if (!valid || !is_unicode_space(cp)) break;
        begin = i;
    }
    // Trailing: walk forward remembering where the last non-space ended.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        bool valid = true;
        char32_t cp = decode_utf8(s, i, &valid);
        // For "a" followed by U+00A0 (61 C2 A0): end becomes 1 after 'a', the two-byte space
        // leaves it there, and the result is "a".
        if (!valid || !is_unicode_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Requires i < s.size(). The lead byte's high bits fix the length and its payload bits; each
// continuation byte adds six more. Overlong forms (below `min`), values above 0x10FFFF and
// surrogates fail, e.g. C0 80 decodes to 0, below 0x80.
char32_t decode_utf8(std::string_view s, std::size_t& i, bool* valid) {
    auto fail = [&]() -> char32_t {
        if (valid) *valid = false;
        ++i;
        return 0xFFFD;
    };
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        if (valid) *valid = true;
        return b0;
    }
    int len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return fail();
    // A sequence cut off by the end of the string fails rather than reading past it.
    if (i + static_cast<std::size_t>(len) > s.size()) return fail();
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return fail();
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
    i += static_cast<std::size_t>(len);
    if (valid) *valid = true;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    // Picks 1 to 4 bytes by range, e.g. 0xE9 → C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string to_lower_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        bool valid = true;
        char32_t cp = decode_utf8(s, i, &valid);
        // Each invalid byte is copied on its own, as decode_utf8 consumed just one.
        if (!valid) {
            out.append(s.substr(start, i - start));
            continue;
        }
        append_utf8(out, lower_cp(cp));
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        bool valid = true;
        decode_utf8(s, i, &valid);
        if (!valid) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        bool valid = true;
        char32_t cp = decode_utf8(s, i, &valid);
        if (valid) out.append(s.substr(start, i - start));
        else append_utf8(out, cp);
    }
    return out;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        // Counts every byte that is not of the form 10xxxxxx, so "é" (C3 A9) counts one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string pad_right(std::string_view s, std::size_t width) {
    std::string out(s);
    for (std::size_t n = utf8_length(s); n < width; ++n) out += ' ';
    return out;
}

namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Appends `cp` escaped (a control) or as UTF-8; returns the characters added.
std::size_t append_escaped(std::string& out, char32_t cp) {
    if (!is_control(cp)) {
        append_utf8(out, cp);
        return 1;
    }
    static constexpr char digits[] = "0123456789abcdef";
    const std::string escaped = cp < 0x80 ? std::string{'\\', 'x', digits[cp >> 4], digits[cp & 0x0F]}
                                          : std::string{'\\', 'u', '0', '0', digits[cp >> 4], digits[cp & 0x0F]};
    out += escaped;
    return escaped.size();
}

}  // namespace

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Without a validity flag, an invalid byte arrives as U+FFFD, which is not a control and is
    // written as UTF-8.
    for (std::size_t i = 0; i < s.size();) append_escaped(out, decode_utf8(s, i));
    return out;
}

std::string excerpt(std::string_view s, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::string piece;
        const std::size_t added = append_escaped(piece, decode_utf8(s, i));
        // An escape is never split: with max_chars 5 and "ab" then 0x1B, the escape would bring 2
        // to 6, so the result is "ab…"; the "…" itself is not counted.
        if (chars + added > max_chars) return out + "…";
        out += piece;
        chars += added;
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(digits.size() / 2);
    // High digit first: "0aFF" gives {0x0A, 0xFF}, and an empty string gives an empty vector.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = value(digits[i]);
        const int low = value(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace hushlink::text
