/*
 * Every text style goes through `unformatted`, which draws what `drawable` leaves of the text. The
 * wrapping styles push a wrap position of 0, which makes ImGui wrap at the right edge of the
 * content region. A colour of 0 means the current text colour is kept, and null fonts fall back to
 * the current font through `push_font`. Layout helpers, the spinner and the log-line colour choice
 * sit alongside.
 */
#include "ui/draw.hpp"

#include <cmath>
#include <numbers>

#include "ui/widgets.hpp"
#include "ui/scale.hpp"

namespace hushlink::ui {

namespace {

// Draws a text as TextUnformatted does, cut to a drawable length.
void unformatted(std::string_view text) {
    std::string cut;
    text = drawable(text, cut);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void wrapped(std::string_view text) {
    // 0 wraps at the content region's right edge, so a label follows a narrowing window.
    ImGui::PushTextWrapPos(0.0f);
    unformatted(text);
    ImGui::PopTextWrapPos();
}

void wrapped_in(ImU32 colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrapped(text);
    ImGui::PopStyleColor();
}

}  // namespace

void Ui::label(std::string_view text) const { wrapped(text); }

void Ui::weak(std::string_view text) const {
    wrapped_in(ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
}

void Ui::small(std::string_view text) const {
    push_font(fonts_.small);
    wrapped(text);
    pop_font();
}

void Ui::strong(std::string_view text) const { wrapped_in(colour::strong, text); }

void Ui::heading(std::string_view text) const {
    push_font(fonts_.heading);
    wrapped_in(colour::strong, text);
    pop_font();
}

void Ui::mono(std::string_view text, ImU32 colour) const {
    push_font(fonts_.mono);
    // Each push is paired with a pop under the same test, so the style stack stays balanced when
    // colour is 0.
    if (colour != 0) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    unformatted(text);
    if (colour != 0) ImGui::PopStyleColor();
    pop_font();
}

void Ui::coloured(ImU32 colour, std::string_view text) const { wrapped_in(colour, text); }

void Ui::plain(std::string_view text, ImU32 colour) const {
    if (colour != 0) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    unformatted(text);
    if (colour != 0) ImGui::PopStyleColor();
}

void Ui::space(float points) const { ImGui::Dummy(ImVec2(0.0f, pt(points))); }

void Ui::wrap_same_line(float width) const {
    // The right edge of the window, or of the table cell the row is in.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // GetContentRegionMax is window-local while GetItemRectMax is in screen space, so the window
    // position is added. Example: window at 100 and region max 500 give a right edge of 600; an
    // item ending at 540, spacing 8 and width 60 reach 608, so a new line starts.
    const float right = ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x;
    const float x = ImGui::GetItemRectMax().x + spacing;
    if (x + width <= right) ImGui::SameLine();
}

void Ui::align_right(float width) const {
    const float right = ImGui::GetContentRegionMax().x;
    ImGui::SameLine();
    const float x = right - width;
    // The cursor only moves right, so an item that does not fit stays after the previous one
    // instead of overlapping it.
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

void Ui::spinner() const {
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const float radius = size * 0.4f;
    const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
    // The arc turns 6 radians per second and covers three quarters of a circle.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    constexpr float kArc = 1.5f * std::numbers::pi_v<float>;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + kArc, 20);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, pt(2.0f));
}

void Ui::hover_text(std::string_view text) const {
    // Disabled items still show their tooltip.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    unformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

ImU32 log_line_colour(std::string_view line) {
    // The prefixes are compared as UTF-8 bytes, and the first match wins.
    if (line.starts_with("→")) return colour::log_sent;
    if (line.starts_with("←")) return colour::log_received;
    if (line.starts_with("!")) return colour::log_warning;
    return colour::log_other;
}

}  // namespace hushlink::ui
