#pragma once
// Fonts of the window. ImGui's built-in font has Latin letters only, so the
// window asks fontconfig for a scalable sans-serif and a monospace face with
// Cyrillic (DejaVu Sans and DejaVu Sans Mono when they are installed) and
// loads them with exactly the glyphs its texts need, rasterized at the
// window's scale. A character the chosen face lacks is lent by another face
// that has it, so no text the program writes is drawn as "?".

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/draw.hpp"

namespace hushlink::ui {

// Zero-terminated ImGui glyph ranges: Basic Latin and Latin-1, basic
// Cyrillic, the punctuation and symbols the window's texts use
// (– — … → ← − ● · × « »), U+FFFD for undecodable names, and every other
// character found in the catalogue and preset texts.
std::vector<ImWchar> glyph_ranges();
bool ranges_cover(const std::vector<ImWchar>& ranges, char32_t code_point);

// The characters a face must have to be preferred: Cyrillic and the symbols above.
std::u32string required_characters();

// Asks fontconfig for `family`. The answer counts only when it is a file of
// that family (no silent substitute) with a TrueType/OpenType signature that
// covers every character in `required`.
std::optional<std::string> find_font_file(std::string_view family, std::u32string_view required);
// Whether fontconfig's record of the file lists these characters.
bool font_file_covers(const std::string& file, std::u32string_view characters);

// A font file fontconfig chose.
struct FontFace {
    std::string file;
    std::string family;
    friend bool operator==(const FontFace&, const FontFace&) = default;
};

// A face that lends another the characters it lacks (merged into it).
struct LentGlyphs {
    FontFace face;
    std::u32string characters;
};

// The faces of one text style: the face itself and its lenders.
struct FaceChoice {
    FontFace face;
    std::vector<LentGlyphs> lenders;
    // The arrows of the exchange log ("→ — отправка, ← — приём") are drawn
    // by the program: the face that would give them has them too small.
    bool drawn_arrows = false;
};

// The arrows the window draws itself where a face has them too small.
inline constexpr std::u32string_view kArrows = U"→←";
// An arrow smaller than this (its ink's height, in ems) shrinks to a dash or
// a dot at the window's text sizes (Liberation's and Noto's are 0.24).
inline constexpr float kLeastArrowHeight = 0.3f;
// The height of a character's ink in ems in a font file (the face at index
// 0); none when the file cannot be read or lacks the character.
std::optional<float> ink_height(const std::string& file, char32_t character);

struct FontChoice {
    std::optional<FaceChoice> sans;  // none: no scalable face with Cyrillic at all
    std::optional<FaceChoice> mono;  // none: the sans face serves
};

// Asks fontconfig, with the configuration the environment gives it
// (FONTCONFIG_FILE and the like): DejaVu Sans, else the best match of
// "sans-serif:lang=ru" that has Cyrillic; DejaVu Sans Mono, else the best
// match of "monospace:lang=ru".
FontChoice choose_fonts();

// The one line for standard error when no face has Cyrillic.
inline constexpr std::string_view kNoCyrillicFont =
    "hushlink: не найден шрифт с кириллицей, надписи будут нечитаемы; установите пакет fonts-dejavu-core";

// The loaded fonts. The ranges must live as long as the atlas.
struct FontSet {
    FontChoice choice;
    std::vector<ImWchar> ranges;
    std::vector<ImWchar> ranges_without_arrows;  // for a face whose arrows the program draws
    std::vector<std::vector<ImWchar>> lent_ranges;
    Fonts fonts;
    float pixel_scale = 1.0f;
    bool builtin = false;  // no usable font was found: ImGui's own font
};

// Clears `atlas` and adds the window's fonts from set.choice, every size
// times `pixel_scale` (pixels per point). Without a face it falls back to
// ImGui's built-in font. When a face's arrows are drawn by the program the
// atlas is built here and the arrows painted into it; a later Build() would
// leave them blank.
void build_fonts(ImFontAtlas& atlas, FontSet& set, float pixel_scale);

// choose_fonts() and build_fonts().
void load_fonts(ImFontAtlas& atlas, FontSet& set, float pixel_scale = 1.0f);

}  // namespace hushlink::ui
