#include "ui/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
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
constexpr float kBuiltinSize = 13.0f;  // ImGui's own font is drawn for 13 pixels
// The title ("hushlink") and the toggle (">_") need ASCII only.
constexpr ImWchar kAscii[] = {0x20, 0x7E, 0};
// At most this many faces lend glyphs to one face.
constexpr std::size_t kMaxLenders = 3;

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

struct ConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

// fontconfig's configuration and font list as the environment sets them,
// loaded for one look-up and released after it.
ConfigPtr load_config() { return ConfigPtr(FcInitLoadConfigAndFonts()); }

bool charset_covers(const FcPattern* pattern, std::u32string_view characters) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) return false;
    return std::all_of(characters.begin(), characters.end(),
                       [&](char32_t c) { return FcCharSetHasChar(charset, static_cast<FcChar32>(c)) == FcTrue; });
}

std::u32string cyrillic_letters() {
    std::u32string out;
    for (char32_t c = 0x410; c <= 0x44F; ++c) out.push_back(c);  // А..я
    out.push_back(0x401);                                          // Ё
    out.push_back(0x451);                                          // ё
    return out;
}

std::u32string range_characters(const std::vector<ImWchar>& ranges) {
    std::u32string out;
    for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2) {
        for (char32_t c = ranges[i]; c <= ranges[i + 1]; ++c) out.push_back(c);
    }
    return out;
}

PatternPtr parse_pattern(FcConfig* config, std::string_view text) {
    const std::string name(text);
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
    if (!pattern) return nullptr;
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

// A face of fontconfig's list that ImGui can load: a scalable TrueType or
// OpenType file, not a named instance of a variable font.
std::optional<FontFace> loadable_face(const FcPattern* pattern) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    FcBool scalable = FcTrue;
    int index = 0;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch) return std::nullopt;
    if (FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable != FcTrue) {
        return std::nullopt;
    }
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch && index != 0) return std::nullopt;
    std::string path(reinterpret_cast<const char*>(file));
    if (!has_font_signature(path)) return std::nullopt;
    return FontFace{std::move(path), reinterpret_cast<const char*>(family)};
}

// fontconfig's spacing, or the family's name where a face does not say it
// (Noto Sans Mono has no spacing of its own).
bool is_monospace(const FcPattern* pattern, const FontFace& face) {
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetInteger(pattern, FC_SPACING, 0, &spacing) == FcResultMatch && spacing != FC_PROPORTIONAL) {
        return true;
    }
    return face.family.find("Mono") != std::string::npos;
}

std::optional<std::string> find_family(FcConfig* config, std::string_view family, std::u32string_view required) {
    PatternPtr pattern = parse_pattern(config, family);
    if (!pattern) return std::nullopt;
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result));
    if (!match || result != FcResultMatch) return std::nullopt;
    const auto face = loadable_face(match.get());
    if (!face || !text::iequals_ascii(face->family, family)) return std::nullopt;
    if (!charset_covers(match.get(), required)) return std::nullopt;
    return face->file;
}

// Fills `choice` with the faces that lend what it lacks of `wanted`, in the
// order of fontconfig's list for the style.
void add_lenders(FaceChoice& choice, const FcPattern* own, const FcFontSet& candidates, std::u32string_view wanted) {
    std::u32string missing;
    for (char32_t c : wanted) {
        if (!charset_covers(own, std::u32string_view(&c, 1))) missing.push_back(c);
    }
    for (int i = 0; i < candidates.nfont && !missing.empty() && choice.lenders.size() < kMaxLenders; ++i) {
        const FcPattern* pattern = candidates.fonts[i];
        const auto face = loadable_face(pattern);
        if (!face || face->file == choice.face.file) continue;
        LentGlyphs lent{*face, {}};
        std::u32string still;
        for (char32_t c : missing) {
            (charset_covers(pattern, std::u32string_view(&c, 1)) ? lent.characters : still).push_back(c);
        }
        if (lent.characters.empty()) continue;
        choice.lenders.push_back(std::move(lent));
        missing = std::move(still);
    }
}

void check_arrows(FaceChoice& choice, const FcPattern* own);

// The face of one text style: the preferred family when it is installed
// with every required character, else the first face of fontconfig's list
// for `generic` with Cyrillic, spaced as asked (monospace or not) and with
// the required symbols when there is such a face.
std::optional<FaceChoice> choose_face(FcConfig* config, std::string_view preferred, std::string_view generic,
                                      bool monospace, std::u32string_view wanted) {
    PatternPtr pattern = parse_pattern(config, generic);
    if (!pattern) return std::nullopt;
    FcResult result = FcResultNoMatch;
    FontSetPtr candidates(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
    if (!candidates) return std::nullopt;

    const std::u32string required = required_characters();
    const std::u32string cyrillic = cyrillic_letters();
    const FcPattern* best = nullptr;
    int best_rank = -1;
    const auto preferred_file = find_family(config, preferred, required);
    for (int i = 0; i < candidates->nfont; ++i) {
        const FcPattern* candidate = candidates->fonts[i];
        const auto face = loadable_face(candidate);
        if (!face || !charset_covers(candidate, cyrillic)) continue;
        const bool spaced = is_monospace(candidate, *face) == monospace;
        const int rank = face->file == preferred_file ? 4 : (spaced ? 2 : 0) + (charset_covers(candidate, required) ? 1 : 0);
        if (rank > best_rank) {
            best = candidate;
            best_rank = rank;
        }
    }
    if (best == nullptr) return std::nullopt;
    FaceChoice choice{*loadable_face(best), {}, false};
    add_lenders(choice, best, *candidates, wanted);
    check_arrows(choice, best);
    return choice;
}

// ImGui glyph ranges from a set of code points (runs merged, zero-terminated).
std::vector<ImWchar> ranges_of(const std::set<char32_t>& points) {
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

struct FreeTypeDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
using FreeTypePtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FreeTypeDeleter>;

// Where the face of a style takes each arrow from (itself or a lender) has
// it at least kLeastArrowHeight tall; else the program draws both, and no
// lender lends them.
void check_arrows(FaceChoice& choice, const FcPattern* own) {
    for (const char32_t arrow : kArrows) {
        std::string file;
        if (charset_covers(own, std::u32string_view(&arrow, 1))) {
            file = choice.face.file;
        } else {
            for (const LentGlyphs& lent : choice.lenders) {
                if (lent.characters.find(arrow) != std::u32string::npos) file = lent.face.file;
            }
        }
        const auto height = file.empty() ? std::nullopt : ink_height(file, arrow);
        if (!height || *height < kLeastArrowHeight) choice.drawn_arrows = true;
    }
    if (!choice.drawn_arrows) return;
    for (LentGlyphs& lent : choice.lenders) {
        std::erase_if(lent.characters, [](char32_t c) { return kArrows.find(c) != std::u32string_view::npos; });
    }
    std::erase_if(choice.lenders, [](const LentGlyphs& lent) { return lent.characters.empty(); });
}

// An arrow the program draws: its box in the atlas and on the line, in pixels.
struct DrawnArrow {
    ImFont* font = nullptr;
    char32_t arrow = 0;
    int rect = 0;  // the atlas's custom rectangle
    int width = 0;
    int height = 0;
};

// Reserves room in the atlas for both arrows of `font` (`pixels` tall):
// 0.42 em high, 0.72 em wide, advancing 0.84 em (DejaVu Sans's proportions).
void reserve_arrows(ImFontAtlas& atlas, ImFont* font, float pixels, std::vector<DrawnArrow>& out) {
    const int height = std::max(5, static_cast<int>(std::lround(pixels * 0.42f)));
    const int width = std::max(7, static_cast<int>(std::lround(pixels * 0.72f)));
    const float advance = std::round(pixels * 0.84f);
    for (const char32_t arrow : kArrows) {
        const ImVec2 offset(std::round((advance - static_cast<float>(width)) / 2), 0.0f);
        const int rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(arrow), width, height, advance, offset);
        out.push_back(DrawnArrow{font, arrow, rect, width, height});
    }
}

// Paints the arrows into the built atlas (alpha, 4x4 samples a pixel): a
// shaft of 0.16 of the height and a filled head of 0.6 of it, pointing right
// for "→" and left for "←"; each sits on the middle of its font's "+".
void paint_arrows(ImFontAtlas& atlas, const std::vector<DrawnArrow>& arrows) {
    for (const DrawnArrow& a : arrows) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(a.rect);
        const float w = static_cast<float>(a.width), h = static_cast<float>(a.height);
        const float shaft = std::max(1.0f, std::round(h * 0.16f));
        const float head = std::min(w * 0.6f, h * 0.8f);
        auto inside = [&](float x, float y) {  // x from the tail to the tip
            const float mid = h / 2;
            if (x >= w - head) return std::abs(y - mid) <= (w - x) / head * mid;
            return x >= 0.0f && std::abs(y - mid) <= shaft / 2;
        };
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        const float px = static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4;
                        const float py = static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4;
                        hits += inside(a.arrow == U'→' ? px : w - px, py) ? 1 : 0;
                    }
                }
                atlas.TexPixelsAlpha8[(r->Y + y) * atlas.TexWidth + r->X + x] =
                    static_cast<unsigned char>(hits * 255 / 16);
            }
        }
        // Placed now that the font's lines are known.
        const ImFontGlyph* plus = a.font->FindGlyphNoFallback('+');
        auto* glyph = const_cast<ImFontGlyph*>(a.font->FindGlyphNoFallback(static_cast<ImWchar>(a.arrow)));
        if (plus == nullptr || glyph == nullptr) continue;
        glyph->Y0 = std::round((plus->Y0 + plus->Y1) / 2 - h / 2);
        glyph->Y1 = glyph->Y0 + h;
    }
}

std::vector<ImWchar> to_ranges(std::u32string_view characters) {
    std::vector<ImWchar> out;
    for (char32_t c : characters) {
        if (c > 0xFFFF) continue;  // ImWchar is 16 bits wide here
        out.push_back(static_cast<ImWchar>(c));
        out.push_back(static_cast<ImWchar>(c));
    }
    out.push_back(0);
    return out;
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
    return ranges_of(points);
}

bool ranges_cover(const std::vector<ImWchar>& ranges, char32_t code_point) {
    for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2) {
        if (code_point >= ranges[i] && code_point <= ranges[i + 1]) return true;
    }
    return false;
}

std::u32string required_characters() {
    std::set<char32_t> points;
    for (char32_t c : cyrillic_letters()) points.insert(c);
    add_text(points, kSymbols);
    add_text(points, "·×«»");
    return std::u32string(points.begin(), points.end());
}

std::optional<std::string> find_font_file(std::string_view family, std::u32string_view required) {
    ConfigPtr config = load_config();
    if (!config) return std::nullopt;
    return find_family(config.get(), family, required);
}

bool font_file_covers(const std::string& file, std::u32string_view characters) {
    int count = 0;
    PatternPtr pattern(FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count));
    return pattern && charset_covers(pattern.get(), characters);
}

std::optional<float> ink_height(const std::string& file, char32_t character) {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0) return std::nullopt;
    const FreeTypePtr library(raw);  // frees the face with it
    FT_Face face = nullptr;
    if (FT_New_Face(library.get(), file.c_str(), 0, &face) != 0) return std::nullopt;
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(character));
    if (index == 0 || face->units_per_EM == 0) return std::nullopt;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) != 0) return std::nullopt;
    return static_cast<float>(face->glyph->metrics.height) / static_cast<float>(face->units_per_EM);
}

FontChoice choose_fonts() {
    FontChoice choice;
    ConfigPtr config = load_config();
    if (!config) return choice;
    const std::u32string wanted = range_characters(glyph_ranges());
    choice.sans = choose_face(config.get(), "DejaVu Sans", "sans-serif:lang=ru", false, wanted);
    if (choice.sans) choice.mono = choose_face(config.get(), "DejaVu Sans Mono", "monospace:lang=ru", true, wanted);
    return choice;
}

void build_fonts(ImFontAtlas& atlas, FontSet& set, float pixel_scale) {
    atlas.Clear();
    set.pixel_scale = pixel_scale;
    set.fonts = Fonts{};
    set.lent_ranges.clear();
    if (!set.choice.sans) {
        set.builtin = true;
        ImFontConfig config;
        config.SizePixels = kBuiltinSize * pixel_scale;
        set.fonts.body = atlas.AddFontDefault(&config);
        return;
    }
    set.builtin = false;
    set.ranges = glyph_ranges();
    std::set<char32_t> plain;
    for (char32_t c : range_characters(set.ranges)) plain.insert(c);
    for (char32_t c : kArrows) plain.erase(c);
    set.ranges_without_arrows = ranges_of(plain);
    // Every lender's glyphs are kept for the life of the atlas.
    auto lender_ranges = [&](const FaceChoice& face) {
        for (const LentGlyphs& lent : face.lenders) set.lent_ranges.push_back(to_ranges(lent.characters));
    };
    lender_ranges(*set.choice.sans);
    if (set.choice.mono) lender_ranges(*set.choice.mono);

    ImFontConfig config;
    // Small text gains from horizontal oversampling; at twice the size it is sharp without.
    config.OversampleH = pixel_scale < 1.5f ? 2 : 1;
    config.OversampleV = 1;
    std::vector<DrawnArrow> arrows;
    auto add = [&](const FaceChoice& face, std::size_t first_lent, float size, const ImWchar* ranges) {
        ImFontConfig own = config;
        const bool ascii = ranges == kAscii;
        if (!ascii && face.drawn_arrows) ranges = set.ranges_without_arrows.data();
        ImFont* font = atlas.AddFontFromFileTTF(face.face.file.c_str(), size * pixel_scale, &own, ranges);
        if (ascii) return font;
        if (face.drawn_arrows) reserve_arrows(atlas, font, size * pixel_scale, arrows);
        for (std::size_t i = 0; i < face.lenders.size(); ++i) {
            ImFontConfig merged = config;
            merged.MergeMode = true;
            atlas.AddFontFromFileTTF(face.lenders[i].face.file.c_str(), size * pixel_scale, &merged,
                                     set.lent_ranges[first_lent + i].data());
        }
        return font;
    };
    const FaceChoice& sans = *set.choice.sans;
    const FaceChoice& mono = set.choice.mono ? *set.choice.mono : sans;
    const std::size_t mono_lent = set.choice.mono ? sans.lenders.size() : 0;
    set.fonts.body = add(sans, 0, kBodySize, set.ranges.data());  // the first font is the default one
    set.fonts.small = add(sans, 0, kSmallSize, set.ranges.data());
    set.fonts.heading = add(sans, 0, kHeadingSize, set.ranges.data());
    set.fonts.title = add(sans, 0, kTitleSize, kAscii);
    set.fonts.mono = add(mono, mono_lent, kMonoSize, set.ranges.data());
    set.fonts.mono_toggle = add(mono, mono_lent, kToggleSize, kAscii);
    if (!arrows.empty()) {
        atlas.Build();
        paint_arrows(atlas, arrows);
    }
}

void load_fonts(ImFontAtlas& atlas, FontSet& set, float pixel_scale) {
    set.choice = choose_fonts();
    build_fonts(atlas, set, pixel_scale);
}

}  // namespace hushlink::ui
