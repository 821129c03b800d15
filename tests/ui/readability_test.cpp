// The window as a user meets it, in headless frames drawn with the window's
// own fonts and style at 1x and 2x: every size follows the scale, nothing is
// out of reach at the default size with the exchange panel open, the
// selected device row reads well, the keys work, and the exchange log keeps
// to what changed, wraps its lines and draws only the rows in sight.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <SDL2/SDL_scancode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "emulator/state_builder.hpp"
#include "protocol/frame.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "ui/fonts.hpp"
#include "ui/scale.hpp"
#include "ui/sections.hpp"
#include "ui/theme.hpp"

namespace hushlink::test {
namespace {

namespace st = ui::status;
// Address of the one device the tests put in the table; its row is found through the label "row "
// followed by this text.
constexpr const char* kMac = "A1:00:00:00:00:01";

// GuiApp drawn headless at `scale` on a display of `points`, with the
// window's fonts, style and ImGui settings.
struct ScaledWindow {
    // The harness gets the display size in pixels, the points times the scale: 900x940 at 2x is
    // 1800x1880. Its setup sets the style before ScaleAllSizes, because assigning the window style
    // afterwards would throw the scaling away. The members are built in declaration order (scale_,
    // rig, fonts, harness), so the ScopedScale is in force and fonts exists before the harness and
    // its setup can use them.
    explicit ScaledWindow(float scale, ImVec2 points = ImVec2(900, 940), AppRig::Options options = {})
        : scale_(scale),
          rig(std::move(options)),
          harness([this] { rig.app->layout(rig.shell); }, ImVec2(points.x * scale, points.y * scale), false,
                  [this, scale](ImGuiIO& io) {
                      ui::configure_io(io);
                      ui::load_fonts(*io.Fonts, fonts, scale);
                      ImGui::GetStyle() = ui::window_style();
                      ImGui::GetStyle().ScaleAllSizes(scale);
                  }) {
        // The app lays out with the same font set that load_fonts filled, so the sizes measured in
        // the tests come from the window's own fonts.
        rig.app->fonts = fonts.fonts;
    }

    // Connected to a P30i whose earbuds both charge, its row in the device
    // table, the exchange panel open.
    void connect() {
        const auto p30i = protocol::Model::p30i();
        // The P30i becomes the only entry in the session's device list, and mac_text selects it.
        Probe::devices(rig.resident->session, {found(kMac, "soundcore P30i", p30i, true, true)});
        rig.resident->session.mac_text = kMac;
        Probe::status(rig.resident->session, st::Connected{p30i, 10});
        auto state = emulator::sample_state(p30i);
        // Both earbuds are charging so that two "заряжается" labels are drawn, which the cut-off
        // test counts.
        state.battery1 = 80;
        state.battery2 = 75;
        state.charging1 = state.charging2 = true;
        rig.app->device_state = state;
        // The panel is opened directly on the app, so the layout narrows the central area beside
        // it.
        rig.app->protocol_panel_shown = true;
    }

    // Turns the harness's centre and size into a rectangle for containment checks: a centre of
    // (100,50) and a size of (40,20) give (80,40)-(120,60).
    ImRect rect(std::string_view label, int index = 0) const {
        const ImVec2 c = harness.center(label, index);
        const ImVec2 s = harness.size(label, index);
        return ImRect(c.x - s.x / 2, c.y - s.y / 2, c.x + s.x / 2, c.y + s.y / 2);
    }

    ui::ScopedScale scale_;
    AppRig rig;
    ui::FontSet fonts;
    ImGuiHarness harness;
};

// ImGui child windows carry their parent's name as a prefix, so the match is on a substring.
// Returns the first match in GImGui->Windows order, or nullptr if no window matches.
ImGuiWindow* child(std::string_view name) {
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string_view(w->Name).find(name) != std::string_view::npos) return w;
    }
    return nullptr;
}

// --- HiDPI ---

TEST(HiDpi, AtTwiceTheScaleEverythingIsTwiceAsLarge) {
    struct Measure {
        float font, scan_width, scan_height, row_height, preset_width, header;
    };
    auto measure = [](float scale) {
        ScaledWindow w(scale);
        // With only the built-in font there is nothing scaled to measure, and the zero font size
        // in the result makes the caller skip.
        if (w.fonts.builtin) return Measure{};
        w.connect();
        // Three frames let the connected layout settle before anything is measured.
        w.harness.frames(3);
        return Measure{w.fonts.fonts.body->FontSize,
                       w.harness.size("Сканировать").x,
                       w.harness.size("Сканировать").y,
                       w.harness.size(fmt::format("row {}", kMac)).y,
                       w.harness.size("##eq_preset").x,
                       w.harness.center(">_").y};
    };
    const Measure one = measure(1.0f);
    if (one.font == 0) GTEST_SKIP() << "no face with Cyrillic";
    const Measure two = measure(2.0f);
    // Font size is compared exactly because the font is rasterized at the scaled size, not
    // stretched. Widget sizes get a few pixels of tolerance for rounding.
    EXPECT_EQ(two.font, 2 * one.font) << "rasterized at the scaled size";
    EXPECT_NEAR(two.scan_width, 2 * one.scan_width, 2.0f);
    EXPECT_NEAR(two.scan_height, 2 * one.scan_height, 2.0f);
    EXPECT_NEAR(two.row_height, 2 * one.row_height, 2.0f);
    EXPECT_NEAR(two.preset_width, 2 * one.preset_width, 1.0f);
    EXPECT_NEAR(two.header, 2 * one.header, 2.0f);
}

// --- nothing out of reach ---

class AtTheDefaultSize : public ::testing::TestWithParam<float> {};

TEST_P(AtTheDefaultSize, NothingIsCutOffWithTheExchangePanelOpen) {
    ScaledWindow w(GetParam());
    if (w.fonts.builtin) GTEST_SKIP() << "no face with Cyrillic";
    w.connect();
    // Thirty sent lines, each longer than the one before: i=29 formats 40 as "28" and appends 60
    // 'a's. Together they make the log wide enough that only wrapping keeps it from scrolling
    // sideways.
    for (int i = 0; i < 30; ++i) w.rig.app->log(fmt::format("→ 08ee0000000187{:02x}00{}", 11 + i, std::string(2 * (i + 1), 'a')));
    w.harness.frames(3);
    ImGuiWindow* central = child("central");
    ImGuiWindow* panel = child("protocol_panel");
    ImGuiWindow* log = child("exchange_log");
    ASSERT_TRUE(central && panel && log);
    // A ScrollMax.x of zero means the window has no horizontal scroll range.
    EXPECT_EQ(central->ScrollMax.x, 0.0f) << "the table fits beside the panel";
    EXPECT_EQ(log->ScrollMax.x, 0.0f) << "long lines wrap";
    // The panel keeps at least 300 points at the current scale, with half a pixel of tolerance.
    EXPECT_GE(panel->Size.x, ui::pt(300.0f) - 0.5f);
    // Every instance of each label is checked against the central window's visible area, not only
    // the first.
    for (const char* label : {"×", "заряжается"}) {
        for (int i = 0; i < w.harness.count(label); ++i) {
            EXPECT_TRUE(central->InnerClipRect.Contains(w.rect(label, i))) << label << " #" << i;
        }
    }
    EXPECT_EQ(w.harness.count("заряжается"), 2);
    // "log_filter" is the filter field's label; the rest are the panel's buttons, checkbox and
    // toggle.
    for (const char* label : {"Закрыть", "Копировать", "Автопрокрутка", "Скрывать опросы без изменений", "log_filter"}) {
        EXPECT_TRUE(panel->InnerClipRect.Contains(w.rect(label))) << label;
    }
}

// Names the instances x1 and x2 from the scale cast to int.
INSTANTIATE_TEST_SUITE_P(Scale, AtTheDefaultSize, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return fmt::format("x{}", static_cast<int>(info.param)); });

TEST(OutOfReach, TheNarrowestWindowScrollsSideways) {
    // At 620x600 points the table no longer fits, so it must scroll sideways instead of hiding
    // columns.
    ScaledWindow w(1.0f, ImVec2(620, 600));
    if (w.fonts.builtin) GTEST_SKIP() << "no face with Cyrillic";
    w.connect();
    w.harness.frames(3);
    ImGuiWindow* central = child("central");
    ASSERT_NE(central, nullptr);
    ASSERT_GT(central->ScrollMax.x, 0.0f);
    EXPECT_FALSE(central->InnerClipRect.Contains(w.rect("×")));
    // The new scroll position takes effect in a following frame, hence the two frames before the
    // check.
    ImGui::SetScrollX(central, central->ScrollMax.x);
    w.harness.frames(2);
    EXPECT_TRUE(central->InnerClipRect.Contains(w.rect("×")));
}

TEST(OutOfReach, ACutPresetNameShowsWholeOnHover) {
    ScaledWindow w(1.0f);
    if (w.fonts.builtin) GTEST_SKIP() << "no face with Cyrillic";
    w.connect();
    w.harness.frames(2);
    // The longest preset line, and whether the box cuts it.
    const protocol::EqPreset* longest = nullptr;
    float widest = 0.0f;
    for (const auto& p : protocol::presets()) {
        // Widths are measured with the current font in the same "russian — english" form the
        // preset box shows.
        const float width = ImGui::CalcTextSize(fmt::format("{} — {}", p.russian, p.english).c_str()).x;
        if (width > widest) {
            widest = width;
            longest = &p;
        }
    }
    ASSERT_NE(longest, nullptr);
    const std::string name = fmt::format("{} — {}", longest->russian, longest->english);
    w.rig.app->eq.shown_preset = longest->id;
    w.harness.frames(2);
    // The text room is the box width minus its square arrow button (one frame height wide) and the
    // frame padding on both sides.
    const float room = w.harness.size("##eq_preset").x - ImGui::GetFrameHeight() - 2 * ImGui::GetStyle().FramePadding.x;
    // With a font whose every preset fits, there is no cut name to hover over.
    if (widest <= room) GTEST_SKIP() << "every preset name fits the box with this font";
    // Before hovering, the full name is drawn once, inside the box itself.
    EXPECT_EQ(w.harness.count(name), 1) << "the box itself";
    w.harness.move_mouse(w.harness.center("##eq_preset"));
    // Several frames pass so the hover registers and the tooltip has time to appear.
    w.harness.frames(3);
    EXPECT_EQ(w.harness.count(name), 2) << "and its tooltip";

    // The shortest name fits: no tooltip.
    const auto& all = protocol::presets();
    // The name is chosen by measured width, not by character count, matching how the box decides.
    const auto shortest = std::min_element(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return ImGui::CalcTextSize(fmt::format("{} — {}", a.russian, a.english).c_str()).x <
               ImGui::CalcTextSize(fmt::format("{} — {}", b.russian, b.english).c_str()).x;
    });
    w.rig.app->eq.shown_preset = shortest->id;
    w.harness.frames(3);
    // The mouse still rests on the box, yet only one instance is drawn, so the tooltip appears
    // only for a cut name.
    EXPECT_EQ(w.harness.count(fmt::format("{} — {}", shortest->russian, shortest->english)), 1);
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(ImVec4 c) {
    auto channel = [](float v) {
        // Linearizes one sRGB channel: values up to 0.04045 scale linearly, the rest follow the
        // 2.4 power curve.
        return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.x) + 0.7152 * channel(c.y) + 0.0722 * channel(c.z);
}
// The ratio runs from 1 to 21: white against black gives (1+0.05)/(0+0.05) = 21.
double contrast(ImVec4 a, ImVec4 b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Alpha-composites top over below and returns an opaque colour: red 1 at alpha 0.25 over red 0
// gives 0.25.
ImVec4 over(ImVec4 top, ImVec4 below) {
    const float a = top.w;
    return ImVec4(top.x * a + below.x * (1 - a), top.y * a + below.y * (1 - a), top.z * a + below.z * (1 - a), 1.0f);
}

TEST(SelectedRow, ReadsWellAndStandsOutAsMuchAsAHoveredOne) {
    ScaledWindow w(1.0f);
    w.connect();
    w.harness.frames(2);
    const ui::RowColours selected = ui::selected_row_colours();
    // The window's background over the frame's clear colour.
    const ImVec4 window = over(ImGui::GetStyleColorVec4(ImGuiCol_WindowBg), ImVec4(0.08f, 0.08f, 0.08f, 1.0f));
    const ImVec4 fill = over(ImGui::ColorConvertU32ToFloat4(selected.fill), window);
    const ImVec4 outline = over(ImGui::ColorConvertU32ToFloat4(selected.outline), window);
    const ImVec4 hovered = over(ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered), window);
    // Every colour a row's text takes.
    for (const ImU32 text : {ImGui::GetColorU32(ImGuiCol_Text), ui::colour::online_green, ui::colour::amber}) {
        // 4.5:1 is the WCAG minimum for normal text, checked for each of the three text colours on
        // the selected fill.
        EXPECT_GE(contrast(ImGui::ColorConvertU32ToFloat4(text), fill), 4.5) << std::hex << text;
    }
    // Either the fill or the outline must stand out from the window at least as much as ImGui's
    // hover highlight.
    EXPECT_GE(std::max(contrast(fill, window), contrast(outline, window)), contrast(hovered, window));

    // And the frame draws the selected row so.
    const ImDrawList* list = child("central")->DrawList;
    auto drawn = [&](ImU32 col) {
        // Any vertex in the central window's draw list with exactly this packed colour shows the
        // colour was really drawn this frame.
        return std::any_of(list->VtxBuffer.begin(), list->VtxBuffer.end(), [&](const ImDrawVert& v) { return v.col == col; });
    };
    EXPECT_TRUE(drawn(selected.fill));
    EXPECT_TRUE(drawn(selected.outline));
}

// A battery bar is green, amber at 20 % and below, red at 10 % and below, as
// the tray icon, and its number reads well over every fill.
TEST(BatteryBar, TheTrayIconsLevelsAndAReadableNumber) {
    ScaledWindow w(1.0f);
    w.harness.frames(1);
    enum class Hue { Red, Amber, Green };
    struct Case {
        int level;
        Hue hue;
    };
    // The levels straddle each boundary: 10 is still red, 11 is amber, 20 is still amber, 21 is
    // green.
    constexpr Case kCases[] = {{0, Hue::Red},    {1, Hue::Red},     {10, Hue::Red},    {11, Hue::Amber},
                               {20, Hue::Amber}, {21, Hue::Green}, {90, Hue::Green}, {100, Hue::Green}};
    const ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    std::map<Hue, ImU32> seen;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        const ImU32 fill = ui::battery_fill_colour(static_cast<std::uint8_t>(c.level));
        const ImVec4 f = ImGui::ColorConvertU32ToFloat4(fill);
        switch (c.hue) {
            // Red means the red channel is more than twice the green one.
            case Hue::Red: EXPECT_GT(f.x, 2 * f.y); break;
            // Amber means red over green over blue, with green more than half of red.
            case Hue::Amber: EXPECT_TRUE(f.x > f.y && f.y > f.z && 2 * f.y > f.x) << std::hex << fill; break;
            case Hue::Green: EXPECT_TRUE(f.y > f.x && f.y > f.z) << std::hex << fill; break;
        }
        EXPECT_GE(contrast(text, f), 4.5);
        // One fill for each of the three.
        EXPECT_EQ(seen.emplace(c.hue, fill).first->second, fill);
    }
    // All three hues were met across the cases.
    EXPECT_EQ(seen.size(), 3u);
}

// Where a slider's value text goes: never on the grab.
TEST(SliderValue, StaysBesideTheGrab) {
    struct Slider {
        float width;
        // A step count of 5 or 11 gives discrete positions; the text value is the width of the
        // value's label.
        int steps;  // 0: a float slider
        float text;
    };
    // Each frame starts at x=100, so frame.min is not zero.
    for (const Slider s : {Slider{200, 5, 8}, Slider{200, 11, 16}, Slider{300, 0, 60}, Slider{150, 0, 60}}) {
        const ui::Span frame{100, 100 + s.width};
        for (float f = 0.0f; f <= 1.0f; f += 0.05f) {
            const ui::Span grab = ui::slider_grab(frame, f, s.steps, 10.0f);
            const float x = ui::slider_value_x(frame, grab, s.text, 4.0f);
            // The text must lie wholly left of the grab or start at its right edge, with 0.01 of
            // tolerance; it may never overlap the grab.
            EXPECT_TRUE(x + s.text <= grab.min + 0.01f || x >= grab.max - 0.01f)
                << "width " << s.width << ", steps " << s.steps << ", at " << f;
            EXPECT_GE(x, frame.min);
            EXPECT_LE(x + s.text, frame.max);
        }
    }
    // A 1..5 slider of 200 units: each value's grab is a fifth of the track.
    const ui::Span grab = ui::slider_grab({0, 200}, 0.5f, 5, 10.0f);
    // The expected width is 39.2 (196/5), and the grab's centre sits at 100, the middle of the
    // 0..200 frame, for the value halfway along.
    EXPECT_FLOAT_EQ(grab.width(), 196.0f / 5);
    EXPECT_FLOAT_EQ((grab.min + grab.max) / 2, 100.0f);
}

// --- keyboard ---

struct AKeyboardWindow : ::testing::Test {
    AKeyboardWindow() : w(1.0f, ImVec2(900, 940), AppRig::with_tray()) {
        // Starting the resident begins the first scan, which the test below ends by hand.
        w.rig.resident->start();
        w.harness.frames(2);
    }
    void press(int key, bool ctrl = false) { w.harness.press(key, ctrl); }
    ScaledWindow w;
};

TEST_F(AKeyboardWindow, F5ScansAndCtrlLOpensTheLogWithItsFilterReady) {
    ASSERT_TRUE(w.rig.resident->session.scanning());  // the first scan
    // Ends the first scan; sender(1) below is used for the scan that F5 starts.
    w.rig.scans->sender().send(scan::scan_ev::Finished{});
    w.rig.frame();
    ASSERT_FALSE(w.rig.resident->session.scanning());
    press(SDL_SCANCODE_F5);
    EXPECT_TRUE(w.rig.resident->session.scanning());
    w.rig.scans->sender(1).send(scan::scan_ev::Finished{});
    w.rig.frame();
    ASSERT_FALSE(w.rig.resident->session.scanning());

    EXPECT_FALSE(w.rig.app->protocol_panel_shown);
    press(SDL_SCANCODE_L, true);
    w.harness.frames(2);
    EXPECT_TRUE(w.rig.app->protocol_panel_shown);
    // WantTextInput shows the filter field has taken keyboard focus once Ctrl+L opened the panel.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the filter has the keyboard";
    // While typing, F5 and Esc are the field's.
    press(SDL_SCANCODE_F5);
    EXPECT_FALSE(w.rig.resident->session.scanning());
    EXPECT_FALSE(w.rig.resident->hidden);
}

TEST_F(AKeyboardWindow, CtrlQQuitsEvenWhileTyping) {
    press(SDL_SCANCODE_L, true);
    w.harness.frames(2);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    press(SDL_SCANCODE_Q, true);
    // Ctrl+Q still goes through while the filter has the keyboard: the resident quits and the
    // shell window closes.
    EXPECT_TRUE(w.rig.resident->quitting);
    EXPECT_TRUE(w.rig.shell.closed);
}

TEST_F(AKeyboardWindow, EscHidesIntoTheTrayOnceNothingHasTheFocus) {
    // An arrow shows the keyboard's focus frame: Esc first takes it away
    // (out of the panel, then out of the window), then hides the window.
    press(SDL_SCANCODE_DOWN);
    w.harness.frames(1);
    ASSERT_NE(GImGui->NavId, 0u);
    ASSERT_FALSE(GImGui->NavDisableHighlight);
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(w.rig.resident->hidden);
    // Up to four presses in all are allowed, so the test does not depend on how many focus levels
    // Esc has to clear.
    int presses = 1;
    while (!w.rig.resident->hidden && presses < 4) {
        press(SDL_SCANCODE_ESCAPE);
        ++presses;
    }
    EXPECT_TRUE(w.rig.resident->hidden);
    EXPECT_EQ(w.rig.shell.calls.back(), "hide");
    // Hiding came only after the navigation focus was fully cleared.
    EXPECT_EQ(GImGui->NavId, 0u) << "hidden only once nothing had the focus";
}

TEST(Keyboard, EscWithoutATrayKeepsTheWindow) {
    ScaledWindow w(1.0f);
    w.harness.frames(2);
    // With no tray to hide into, the window neither hides nor quits, even after a second Esc.
    w.harness.press(SDL_SCANCODE_ESCAPE);
    w.harness.press(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(w.rig.resident->hidden);
    EXPECT_FALSE(w.rig.resident->quitting);
}

// --- the exchange log ---

// A connection, three polls (one with a new state), a setting.
constexpr const char* kExchange[] = {
    "Подключено: soundcore P30i (A3959) (канал 10)",
    "→ 08ee00000001010a0002", "← 09ff00000101010c00aabb7c",
    "→ 08ee00000001010a0002", "← 09ff00000101010c00aabb7c",
    "→ 08ee00000001870b00018a",
    "→ 08ee00000001010a0002", "← 09ff00000101010c00aabc7d",
};

TEST(ExchangeLog, UnchangedPollsHideAndTheFilterNarrows) {
    ScaledWindow w(1.0f);
    w.rig.app->protocol_panel_shown = true;
    for (const char* line : kExchange) w.rig.app->log(line);
    w.harness.frames(2);
    // Eight lines are logged and six shown: the second poll's request and its unchanged reply are
    // both hidden.
    EXPECT_TRUE(w.harness.drew_text("8 строк, показано 6"));
    // Clicks Copy, moves the mouse off the window and draws a frame, then returns the clipboard,
    // or "?" if nothing was copied. The copy holds only the shown lines, joined by newlines with
    // none at the end.
    auto copied = [&] {
        w.harness.click("Копировать");
        w.harness.move_mouse(ImVec2(-100, -100));
        w.harness.frame();
        return w.rig.shell.clipboard.value_or("?");
    };
    EXPECT_EQ(copied(),
              "Подключено: soundcore P30i (A3959) (канал 10)\n→ 08ee00000001010a0002\n← 09ff00000101010c00aabb7c\n"
              "→ 08ee00000001870b00018a\n→ 08ee00000001010a0002\n← 09ff00000101010c00aabc7d");

    // Only the setting: its command's bytes; then everything but the frames sent.
    std::snprintf(w.rig.app->log_filter.InputBuf, sizeof w.rig.app->log_filter.InputBuf, "0187");
    w.rig.app->log_filter.Build();
    w.harness.frames(2);
    EXPECT_TRUE(w.harness.drew_text("8 строк, показано 1"));
    EXPECT_EQ(copied(), "→ 08ee00000001870b00018a");
    // "-→" drops every sent line. With quiet polls no longer hidden, the connection line and the
    // three replies remain: 4.
    std::snprintf(w.rig.app->log_filter.InputBuf, sizeof w.rig.app->log_filter.InputBuf, "-→");
    w.rig.app->log_filter.Build();
    w.rig.app->hide_quiet_polls = false;
    w.harness.frames(2);
    EXPECT_TRUE(w.harness.drew_text("8 строк, показано 4"));
}

TEST(ExchangeLog, FilterWordsOfAnyCaseAndScript) {
    ImGuiTextFilter filter;
    auto passes = [&](const char* words, std::string_view line) {
        std::snprintf(filter.InputBuf, sizeof filter.InputBuf, "%s", words);
        filter.Build();
        return ui::FilterTerms(filter).passes(line);
    };
    // An empty filter passes every line.
    EXPECT_TRUE(passes("", "Ошибка: таймаут"));
    EXPECT_TRUE(passes("ошибка", "Ошибка: таймаут"));
    // Comma-separated words pass a line if any one of them matches, in any letter case.
    EXPECT_TRUE(passes("ТАЙМАУТ, rfcomm", "RFCOMM-канал 10 открыт"));
    EXPECT_FALSE(passes("ошибка, подключено", "RFCOMM-канал 10 открыт"));
    EXPECT_FALSE(passes("-←", "← 09ff"));
    EXPECT_TRUE(passes("-←", "→ 08ee"));
    // An excluding word rejects a line even when another word includes it.
    EXPECT_FALSE(passes("08EE, -0101", "→ 08ee00000001010a0002"));
    EXPECT_TRUE(passes("08EE, -0101", "→ 08ee00000001870b00018a"));
}

TEST(ExchangeLog, LongLinesWrapAndOnlyRowsInSightAreDrawn) {
    ScaledWindow w(1.0f);
    w.rig.app->protocol_panel_shown = true;
    // A state frame of 160 bytes: its hex fills row after row.
    protocol::Bytes frame = {0x09, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01, 160, 0x00};
    for (int i = 0; i < 150; ++i) frame.push_back(static_cast<std::uint8_t>(i));
    unsigned sum = 0;
    for (std::uint8_t b : frame) sum += b;
    // The checksum is the low byte of the sum of every byte before it.
    frame.push_back(static_cast<std::uint8_t>(sum));
    const std::string state_frame = protocol::received_line(frame);
    w.rig.app->log(state_frame);
    w.harness.frames(2);
    const ui::LogView& view = w.rig.app->log_view;
    ASSERT_GT(view.rows.size(), 3u) << "one long line, several rows";
    std::string joined;
    // Each row holds [begin, end) offsets into its line, so joining the rows must rebuild the line
    // exactly.
    for (const auto& row : view.rows) joined += state_frame.substr(row.begin, row.end - row.begin);
    EXPECT_EQ(joined, state_frame) << "cut, nothing lost";
    EXPECT_EQ(child("exchange_log")->ScrollMax.x, 0.0f);

    for (int i = 0; i < 600; ++i) w.rig.app->log(fmt::format("строка {}", i));
    w.harness.frames(3);
    EXPECT_TRUE(w.harness.drew_text("строка 599")) << "the view follows the end";
    // ImGui hands every row out while it logs the frame's text; without that,
    // only the rows in sight are drawn.
    EXPECT_EQ(w.harness.count("log_row"), 600);
    w.harness.log_texts(false);
    w.harness.frames(2);
    EXPECT_GT(w.harness.count("log_row"), 10);
    // Once text logging is off, only the rows in view are submitted; the bounds of 10 and 80 only
    // require far fewer than all 600.
    EXPECT_LT(w.harness.count("log_row"), 80);
}

}  // namespace
}  // namespace hushlink::test
