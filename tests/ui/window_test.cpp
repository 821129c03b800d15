// The window shell's failure, the draw-data hash and the frame loop's pacing,
// without a display: the loop's decisions are driven over GuiApp's real
// layout in headless ImGui frames.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>

#include "emulator/demo_scan.hpp"
#include "emulator/state_builder.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "resident/resident.hpp"
#include "resident/run.hpp"
#include "ui/window.hpp"

namespace hushlink::test {
namespace {

TEST(WindowOpen, NoDisplayIsAnError) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    resident::Platform platform;
    auto result = resident::run_window(cli::CliOptions{}, config::SavedDevice{}, platform);
    if (display != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().full_text().starts_with("не удалось открыть окно: ")) << result.error().full_text();
    EXPECT_GT(result.error().full_text().size(), std::string("не удалось открыть окно: ").size());
}

TEST(WindowOpen, StaticBuildHintOnSecondLine) {
    EXPECT_EQ(ui::window_open_error("X11: Failed to open display").full_text(),
              "не удалось открыть окно: X11: Failed to open display");
    const std::string text =
        ui::window_open_error("failed to load: xlib's shared libraries could not be loaded").full_text();
    const auto lf = text.find('\n');
    ASSERT_NE(lf, std::string::npos);
    EXPECT_EQ(text.substr(0, lf), "не удалось открыть окно: failed to load: xlib's shared libraries could not be loaded");
    EXPECT_NE(text.find("--cli", lf), std::string::npos);
}

TEST(DrawHash, ChangesWithWhatIsDrawnOnly) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    auto frame = [&](const char* text, float x) {
        io.DeltaTime = 0.2f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(x, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted(text);
        ImGui::End();
        ImGui::Render();
        return ui::hash_draw_data(*ImGui::GetDrawData());
    };
    frame("a", 0);
    frame("a", 0);
    frame("a", 0);
    const auto a1 = frame("a", 0);
    const auto a2 = frame("a", 0);
    const auto b = frame("b", 0);
    const auto moved = frame("b", 10);
    io.DisplaySize = ImVec2(401, 300);
    const auto resized = frame("b", 10);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    EXPECT_NE(b, moved);
    EXPECT_NE(moved, resized);
    ImGui::DestroyContext(ctx);
}

// The pacer's rules, one wake and one frame at a time, from a settled loop.
struct PacerCase {
    const char* name;
    ui::FramePacer::Wake wake;
    bool changed = false;
    ui::FramePacer::Activity activity{};
    bool repaint = false;
    bool at_once = false;      // the next frame comes without waiting
    bool next_wake = false;    // an empty wake after that draws
};

void PrintTo(const PacerCase& c, std::ostream* out) { *out << c.name; }

class PacerRules : public ::testing::TestWithParam<PacerCase> {};

TEST_P(PacerRules, DrawThenNext) {
    const PacerCase& c = GetParam();
    ui::FramePacer pacer;
    pacer.drawn({}, false, {}, false);  // settled: nothing new, nothing moving
    ASSERT_FALSE(pacer.draw({}));
    ASSERT_TRUE(pacer.draw(c.wake));
    pacer.drawn(c.wake, c.changed, c.activity, c.repaint);
    EXPECT_EQ(pacer.immediate(), c.at_once);
    EXPECT_EQ(pacer.draw({}), c.next_wake);
}

INSTANTIATE_TEST_SUITE_P(
    FramePacer, PacerRules,
    ::testing::Values(
        PacerCase{"MessageThatChangedNothing", {.messages = true}},
        PacerCase{"MessageThatChangedThePicture", {.messages = true}, true, {}, false, true, true},
        PacerCase{"MessageBeforeAScroll", {.messages = true}, false, {.scroll_pending = true}, false, true, true},
        PacerCase{"ScrollAskedEveryFrameWithoutNews", {.damaged = true}, false, {.scroll_pending = true}},
        PacerCase{"InputSettlesAtOnce", {.input = true}, false, {}, false, true, true},
        PacerCase{"DamageThatChangedNothing", {.damaged = true}},
        PacerCase{"PictureStillMoving", {.damaged = true}, true, {}, false, false, true},
        PacerCase{"ImGuiRunning", {.damaged = true}, false, {.running = true}, false, false, true},
        PacerCase{"LayoutAskedForAFrame", {.damaged = true}, false, {}, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// GuiApp's layout drawn headless by the frame loop's rules: every wake drains
// the channels, then draws only when the pacer says so. Frames are 200 ms
// apart in ImGui's clock, as the window's timer makes them.
class AHeadlessLoop : public ::testing::Test {
protected:
    AHeadlessLoop()
        : harness([this] { rig.app->layout(rig.shell); }, ImVec2(900, 940), false,
                  [](ImGuiIO& io) { io.DeltaTime = 0.2f; }) {}

    // One wake of the loop; true when it drew a frame.
    bool wake(bool input = false, bool damaged = false) {
        rig.resident->process_messages(rig.shell);
        const ui::FramePacer::Wake w{rig.app->take_repaint_request(), input, damaged};
        if (!pacer.draw(w)) return false;
        harness.frame();
        const std::uint64_t hash = ui::hash_draw_data(*ImGui::GetDrawData());
        const bool changed = hash != last_hash;
        last_hash = hash;
        pacer.drawn(w, changed, ui::imgui_activity(*harness.context()), rig.app->take_repaint_request());
        return true;
    }
    // Empty wakes until one draws nothing; the frames drawn on the way.
    int settle() {
        int drawn = 0;
        while (wake()) {
            if (++drawn > 20) {
                ADD_FAILURE() << "the loop never goes idle";
                break;
            }
        }
        return drawn;
    }
    // Where the loop went idle, a frame drawn anyway shows the same picture.
    void expect_final_picture() {
        harness.frame();
        EXPECT_EQ(ui::hash_draw_data(*ImGui::GetDrawData()), last_hash) << "the loop stopped before the picture did";
        pacer.drawn({}, false, ui::imgui_activity(*harness.context()), false);  // the pacer saw that frame too
    }
    void hover(ImVec2 at) {
        harness.move_mouse(at);
        wake(true);
    }

    AppRig rig;
    ImGuiHarness harness;
    ui::FramePacer pacer;
    std::uint64_t last_hash = 0;
};

TEST_F(AHeadlessLoop, ConnectedAndIdleDrawsNothing) {
    EXPECT_TRUE(wake());  // the first frame
    rig.event(ev::Connected{protocol::Model::p30i(), "A1:00:00:00:00:01", 10});
    rig.event(ev::State{emulator::sample_state(protocol::Model::p30i())});
    EXPECT_TRUE(wake());
    settle();
    expect_final_picture();
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(wake()) << "idle wake " << i;

    // A state report like the last one, and the two lines of its exchange,
    // which the hidden exchange panel does not show: no frame at all.
    rig.event(ev::Log{"→ 08ee00000001010a0002"});
    rig.event(ev::Log{"← 09ff0000010101"});
    rig.event(ev::State{emulator::sample_state(protocol::Model::p30i())});
    EXPECT_FALSE(wake());
    expect_final_picture();
}

// A preset chosen in the window that the device never took: the next report,
// equal to the last one, lets the choice expire, and the window draws the
// device's preset again.
TEST_F(AHeadlessLoop, AReportLikeTheLastStillDrawsAnExpiredChoice) {
    const protocol::DeviceState state = emulator::sample_state(protocol::Model::p30i());
    rig.event(ev::Connected{protocol::Model::p30i(), "A1:00:00:00:00:01", 10});
    rig.event(ev::State{state});
    wake();
    settle();
    const auto chosen = static_cast<std::uint16_t>(state.eq_preset + 1);
    rig.app->eq.shown_preset = chosen;
    rig.app->eq.pending = ui::PendingPreset{chosen, ui::Clock::now() - std::chrono::seconds(10)};
    rig.event(ev::State{state});
    EXPECT_TRUE(wake());
    EXPECT_FALSE(rig.app->eq.pending.has_value());
    EXPECT_EQ(rig.app->eq.shown_preset, state.eq_preset);
}

TEST_F(AHeadlessLoop, TheExchangePanelFollowsANewLineWithoutFurtherNews) {
    rig.app->protocol_panel_shown = true;
    for (int i = 0; i < 300; ++i) rig.app->log(fmt::format("→ {:04}", i));
    settle();
    expect_final_picture();
    EXPECT_FALSE(wake()) << "following the end every frame keeps nothing running";

    rig.event(ev::Log{"← 09ff0000010101"});
    EXPECT_TRUE(wake());
    EXPECT_GE(settle(), 1);
    expect_final_picture();
}

// The exchange panel open over a full log: one more poll answered as before
// draws a frame that shows nothing new, and nothing after it.
TEST_F(AHeadlessLoop, AFullLogOfUnchangedPollsDrawsNothingNew) {
    constexpr const char* kAsk = "→ 08ee00000001010a0002";
    constexpr const char* kAnswer = "← 09ff00000101010c00aabb7c";
    const auto state = emulator::sample_state(protocol::Model::p30i());
    rig.app->protocol_panel_shown = true;
    rig.event(ev::Connected{protocol::Model::p30i(), "A1:00:00:00:00:01", 10});
    rig.event(ev::State{state});
    for (int i = 0; i < 400; ++i) {
        rig.event(ev::Log{kAsk});
        rig.event(ev::Log{kAnswer});
    }
    EXPECT_TRUE(wake());
    settle();
    expect_final_picture();
    ASSERT_EQ(rig.resident->session.packet_log().size(), session::kLogLimit);
    const std::uint64_t before = last_hash;

    rig.event(ev::Log{kAsk});
    rig.event(ev::Log{kAnswer});
    rig.event(ev::State{state});
    EXPECT_TRUE(wake());
    EXPECT_EQ(last_hash, before) << "the same picture: nothing to present";
    EXPECT_EQ(settle(), 0);
}

TEST_F(AHeadlessLoop, TheScanSpinnerTurnsUntilTheScanEnds) {
    rig.resident->session.start_scan();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(wake()) << "wake " << i;
    rig.scans->sender().send(scan::scan_ev::Finished{});
    EXPECT_TRUE(wake());
    settle();
    expect_final_picture();
    EXPECT_FALSE(rig.resident->session.scanning());
}

TEST_F(AHeadlessLoop, InputAndDamageDraw) {
    settle();
    EXPECT_TRUE(wake(false, true));
    EXPECT_FALSE(pacer.immediate());
    EXPECT_FALSE(wake());

    // The pointer onto "Обновить": its hover text appears, and the loop goes
    // idle once it is shown, with the pointer still there.
    hover(harness.center("Обновить"));
    EXPECT_TRUE(pacer.immediate()) << "ImGui settles input a frame later";
    settle();
    expect_final_picture();
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active && !tip->Hidden);
    hover(ImVec2(-100, -100));
    settle();
    expect_final_picture();
    EXPECT_FALSE(wake());
}

// What keeps frames coming after a frame, in plain ImGui windows.
TEST(ImGuiActivity, TextCursorHeldItemsAppearingTooltipsAndScrolls) {
    char text[16] = "abc";
    bool scroll = false;
    bool tooltip = false;
    ImGuiHarness harness([&] {
        ImGui::InputText("field", text, sizeof text);
        ui::note_item("field");
        ui::button("button");
        ImGui::TextUnformatted("tip");
        ui::note_item("tip");
        if (tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("hint");
        ImGui::BeginChild("list", ImVec2(200, 100));
        for (int i = 0; i < 50; ++i) ImGui::Text("line %d", i);
        if (scroll) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    });
    auto activity = [&] { return ui::imgui_activity(*harness.context()); };
    const ImVec2 away(-100, -100);
    harness.frames(3);
    EXPECT_FALSE(activity().running);
    EXPECT_FALSE(activity().scroll_pending);

    // A held button; then the pointer stays on it until ImGui's hover delays
    // have passed.
    harness.move_mouse(harness.center("button"));
    harness.mouse_down(true);
    harness.frame();
    EXPECT_TRUE(activity().running);
    harness.mouse_down(false);
    harness.frame();
    EXPECT_TRUE(activity().running) << "just hovered";
    ImGui::GetIO().DeltaTime = 0.2f;
    harness.frames(6);
    EXPECT_FALSE(activity().running);

    // A tooltip is hidden in its first frame (a text has no hover timer).
    tooltip = true;
    harness.move_mouse(harness.center("tip"));
    harness.frame();
    EXPECT_TRUE(activity().running) << "the tooltip shows in the next frame";
    harness.frame();
    EXPECT_FALSE(activity().running);
    tooltip = false;
    harness.move_mouse(away);
    harness.frames(2);

    // An active text field blinks its cursor, with the pointer elsewhere.
    harness.click("field");
    harness.move_mouse(away);
    harness.frames(3);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
    EXPECT_TRUE(activity().running);
    harness.mouse_down(true);  // a click elsewhere ends the input
    harness.frame();
    harness.mouse_down(false);
    harness.frames(2);
    EXPECT_FALSE(activity().running);

    scroll = true;
    harness.frame();
    EXPECT_TRUE(activity().scroll_pending);
    EXPECT_FALSE(activity().running);
}

}  // namespace
}  // namespace hushlink::test
