#pragma once
// Fonts of the window. ImGui's built-in font has Latin letters only, so the
// window looks up a scalable font with Cyrillic through fontconfig (DejaVu
// Sans and DejaVu Sans Mono) and loads it with exactly the glyphs it needs.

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

// The characters a usable font must have: Cyrillic and the symbols above.
std::u32string required_characters();

// Asks fontconfig for `family`. The answer counts only when it is a file of
// that family (no silent substitute) with a TrueType/OpenType signature that
// covers every character in `required`.
std::optional<std::string> find_font_file(std::string_view family, std::u32string_view required);
// Whether fontconfig's record of the file lists these characters.
bool font_file_covers(const std::string& file, std::u32string_view characters);

// The loaded fonts. `ranges` must live as long as the atlas.
struct FontSet {
    std::vector<ImWchar> ranges;
    Fonts fonts;
    bool builtin = false;  // no usable font was found: ImGui's own font
};

// Adds the window's fonts to `atlas` (before it is built). Without a usable
// font it falls back to the built-in font and says so in one line on
// standard error.
void load_fonts(ImFontAtlas& atlas, FontSet& set);

}  // namespace hushlink::ui
