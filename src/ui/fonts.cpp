#include "ui/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include "common/text.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::ui {

namespace {

// Symbols of the window's texts outside Latin-1 and Cyrillic.
constexpr std::string_view kSymbols = "–—…→←−●";

constexpr float kBodySize = 14.0f;
constexpr float kSmallSize = 12.0f;
constexpr float kHeadingSize = 17.0f;
constexpr float kTitleSize = 22.0f;
constexpr float kMonoSize = 13.0f;
constexpr float kToggleSize = 14.0f;
// The title ("hushlink") and the toggle (">_") need ASCII only.
constexpr ImWchar kAscii[] = {0x20, 0x7E, 0};

void add_text(std::set<char32_t>& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) out.insert(text::decode_utf8(text, i));
}

bool has_font_signature(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, 4> magic{};
    if (!in.read(magic.data(), magic.size())) return false;
    const std::string_view m(magic.data(), magic.size());
    return m == std::string_view("\x00\x01\x00\x00", 4) || m == "OTTO" || m == "true" || m == "ttcf";
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

bool charset_covers(FcPattern* pattern, std::u32string_view characters) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) return false;
    return std::all_of(characters.begin(), characters.end(),
                       [&](char32_t c) { return FcCharSetHasChar(charset, static_cast<FcChar32>(c)) == FcTrue; });
}

}  // namespace

std::vector<ImWchar> glyph_ranges() {
    std::set<char32_t> points;
    for (char32_t c = 0x20; c <= 0xFF; ++c) points.insert(c);
    for (char32_t c = 0x400; c <= 0x45F; ++c) points.insert(c);
    points.insert(0xFFFD);
    add_text(points, kSymbols);
    for (const auto& entry : protocol::entries()) {
        add_text(points, entry.name);
        add_text(points, entry.note);
        for (auto alias : entry.aliases()) add_text(points, alias);
    }
    for (const auto& preset : protocol::presets()) {
        add_text(points, preset.russian);
        add_text(points, preset.english);
    }
    std::vector<ImWchar> ranges;
    for (auto it = points.begin(); it != points.end();) {
        if (*it > 0xFFFF) {  // ImWchar is 16 bits wide here
            ++it;
            continue;
        }
        const char32_t first = *it;
        char32_t last = first;
        ++it;
        while (it != points.end() && *it == last + 1 && *it <= 0xFFFF) last = *it++;
        ranges.push_back(static_cast<ImWchar>(first));
        ranges.push_back(static_cast<ImWchar>(last));
    }
    ranges.push_back(0);
    return ranges;
}

bool ranges_cover(const std::vector<ImWchar>& ranges, char32_t code_point) {
    for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2) {
        if (code_point >= ranges[i] && code_point <= ranges[i + 1]) return true;
    }
    return false;
}

std::u32string required_characters() {
    std::set<char32_t> points;
    for (char32_t c = 0x410; c <= 0x44F; ++c) points.insert(c);  // А..я
    points.insert(0x401);                                          // Ё
    points.insert(0x451);                                          // ё
    add_text(points, kSymbols);
    add_text(points, "·×«»");
    return std::u32string(points.begin(), points.end());
}

std::optional<std::string> find_font_file(std::string_view family, std::u32string_view required) {
    if (FcInit() != FcTrue) return std::nullopt;
    const std::string name(family);
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || result != FcResultMatch) return std::nullopt;

    FcChar8* matched_family = nullptr;
    FcChar8* file = nullptr;
    FcBool scalable = FcFalse;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &matched_family) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return std::nullopt;
    }
    if (!text::iequals_ascii(reinterpret_cast<const char*>(matched_family), family)) return std::nullopt;
    if (FcPatternGetBool(match.get(), FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable != FcTrue) {
        return std::nullopt;
    }
    std::string path(reinterpret_cast<const char*>(file));
    if (!has_font_signature(path) || !charset_covers(match.get(), required)) return std::nullopt;
    return path;
}

bool font_file_covers(const std::string& file, std::u32string_view characters) {
    if (FcInit() != FcTrue) return false;
    int count = 0;
    PatternPtr pattern(FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count));
    return pattern && charset_covers(pattern.get(), characters);
}

void load_fonts(ImFontAtlas& atlas, FontSet& set) {
    const std::u32string required = required_characters();
    const auto sans = find_font_file("DejaVu Sans", required);
    auto mono = find_font_file("DejaVu Sans Mono", required);
    FcFini();  // nothing else asks fontconfig; its caches would only take memory
    if (!sans) {
        std::fputs("hushlink: шрифт DejaVu Sans с кириллицей не найден, надписи выводятся встроенным шрифтом\n",
                   stderr);
        set.builtin = true;
        set.fonts = Fonts{};
        set.fonts.body = atlas.AddFontDefault();
        return;
    }
    if (!mono) mono = sans;
    set.ranges = glyph_ranges();
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    auto add = [&](const std::string& file, float size, const ImWchar* ranges) {
        return atlas.AddFontFromFileTTF(file.c_str(), size, &config, ranges);
    };
    set.fonts.body = add(*sans, kBodySize, set.ranges.data());  // the first font is the default one
    set.fonts.small = add(*sans, kSmallSize, set.ranges.data());
    set.fonts.heading = add(*sans, kHeadingSize, set.ranges.data());
    set.fonts.title = add(*sans, kTitleSize, kAscii);
    set.fonts.mono = add(*mono, kMonoSize, set.ranges.data());
    set.fonts.mono_toggle = add(*mono, kToggleSize, kAscii);
    set.builtin = false;
}

}  // namespace hushlink::ui
