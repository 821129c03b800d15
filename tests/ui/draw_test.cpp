// The window's text helpers with texts of any length: Dear ImGui's 16-bit
// vertex indices must never overflow, wherever a text is drawn.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/text.hpp"
#include "harness.hpp"
#include "ui/draw.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {
namespace {

using test::ImGuiHarness;

struct DrawCase {
    const char* name;
    std::function<void(const Ui&, std::string_view)> draw;
};

class LongTexts : public ::testing::TestWithParam<DrawCase> {};

// 20 000 characters of an address someone typed, drawn through each helper
// and, hovered, as a tooltip (a window that grows to fit its text).
TEST_P(LongTexts, AreDrawnCutAndNeverOverflowTheVertexIndices) {
    std::string text;
    while (text.size() < 20000) text += "AB:";
    Fonts fonts;
    Ui ui(fonts);
    ImGuiHarness harness([&] {
        button("цель");
        GetParam().draw(ui, text);
    });
    harness.frame();
    harness.move_mouse(harness.center("цель"));
    harness.frames(3);  // survived: no assertion ended the test
    EXPECT_LE(ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0, 65535);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, LongTexts,
    ::testing::Values(DrawCase{"hover_text", [](const Ui& ui, std::string_view t) { ui.hover_text(t); }},
                      DrawCase{"label", [](const Ui& ui, std::string_view t) { ui.label(t); }},
                      DrawCase{"mono", [](const Ui& ui, std::string_view t) { ui.mono(t); }},
                      DrawCase{"plain", [](const Ui& ui, std::string_view t) { ui.plain(t); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Drawable, CutsOnlyLongTextsAtACharacterBoundary) {
    std::string cut;
    EXPECT_EQ(drawable("короткий", cut), "короткий");
    std::string cyrillic;
    for (std::size_t i = 0; i < kMaxDrawnChars + 1; ++i) cyrillic += "ж";
    const std::string_view shown = drawable(cyrillic, cut);
    EXPECT_EQ(text::utf8_length(shown), kMaxDrawnChars + 1);  // the characters kept and "…"
    EXPECT_TRUE(shown.ends_with("ж…"));
    std::string exact(kMaxDrawnChars, 'x');
    EXPECT_EQ(drawable(exact, cut), exact);
}

}  // namespace
}  // namespace hushlink::ui
