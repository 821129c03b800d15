#pragma once
// Text styles, colours and small layout helpers shared by the window's sections.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace hushlink::ui {

// The fonts of the window. Any of them may be null (the tests, or no usable
// font on the system): the current font is used instead.
struct Fonts {
    ImFont* body = nullptr;     // plain labels, buttons
    ImFont* small = nullptr;    // small labels
    ImFont* heading = nullptr;  // headings
    ImFont* title = nullptr;    // the program name in the header (size 22)
    ImFont* mono = nullptr;     // addresses and the exchange log
    ImFont* mono_toggle = nullptr;  // the ">_" toggle (size 14)
};

constexpr ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return IM_COL32(r, g, b, 255); }

namespace colour {
inline constexpr ImU32 grey = rgb(160, 160, 160);
inline constexpr ImU32 amber = rgb(230, 190, 80);
inline constexpr ImU32 status_green = rgb(90, 200, 130);
inline constexpr ImU32 red = rgb(230, 110, 110);
inline constexpr ImU32 online_green = rgb(120, 210, 120);
inline constexpr ImU32 speaker_green = rgb(120, 190, 120);
inline constexpr ImU32 log_sent = rgb(120, 180, 255);
inline constexpr ImU32 log_received = rgb(120, 210, 150);
inline constexpr ImU32 log_warning = rgb(230, 110, 110);
inline constexpr ImU32 log_other = rgb(205, 205, 205);
inline constexpr ImU32 strong = rgb(255, 255, 255);
}  // namespace colour

// The section functions draw through this: the fonts plus the text styles.
// Labels wrap at the right edge of the available region.
class Ui {
public:
    explicit Ui(const Fonts& fonts) : fonts_(fonts) {}

    const Fonts& fonts() const { return fonts_; }

    void label(std::string_view text) const;
    void weak(std::string_view text) const;
    void small(std::string_view text) const;
    void strong(std::string_view text) const;
    void heading(std::string_view text) const;
    void mono(std::string_view text, ImU32 colour = 0) const;
    void coloured(ImU32 colour, std::string_view text) const;
    // A label that does not wrap (table cells, badges).
    void plain(std::string_view text, ImU32 colour = 0) const;

    void space(float points) const;
    // Before the next item of a wrapping row: stays on the line when an item
    // of `width` (ImGui units) still fits before the right edge of the window
    // or of the table cell, else starts a new line.
    void wrap_same_line(float width) const;
    // Puts the cursor so that an item of `width` ends at the right edge.
    void align_right(float width) const;

    void spinner() const;
    // A tooltip text shown while the last item is hovered.
    void hover_text(std::string_view text) const;

    void push_font(ImFont* font) const { ImGui::PushFont(font != nullptr ? font : ImGui::GetFont()); }
    void pop_font() const { ImGui::PopFont(); }

private:
    const Fonts& fonts_;
};

// The colour of an exchange-log line, chosen by its first character.
ImU32 log_line_colour(std::string_view line);

}  // namespace hushlink::ui
