// The noise-control section driven through headless ImGui frames.

#include <gtest/gtest.h>

#include "ui/panel_bench.hpp"

namespace hushlink::test {
namespace {

Section noise_panel() { return ui::noise_section; }

// Sensitivity defaults to 255, which the section shows as unset (see
// UnsetSensitivityOffersToSetFive).
protocol::DeviceState p30i_with(Ambient ambient, AncMode mode, std::uint8_t sensitivity = 255) {
    protocol::DeviceState s = p30i_state();
    s.noise->ambient = ambient;
    s.noise->anc_mode = mode;
    s.noise->sensitivity = sensitivity;
    return s;
}

// A bench whose slider copies were taken from the state, as the window does.
struct NoiseBench : PanelBench {
    // The slider copies are filled from the state before the first frame, so the sliders start
    // from the device's values and not from the struct's defaults.
    explicit NoiseBench(protocol::DeviceState s) : PanelBench(std::move(s), noise_panel()) {
        ui::noise_on_state(this->noise, state);
        frame();
    }
};

// ---- ambient mode ----------------------------------------------------------------

TEST(AmbientModes, ClickingAnotherModeSendsItAndShowsIt) {
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Manual));
    // Clicking the mode already selected sends nothing.
    bench.click("Шумоподавление");
    EXPECT_TRUE(bench.sent.empty()) << "the selected mode is not sent again";

    bench.click("Прозрачность");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetAmbient{Ambient::Transparency}}));
    EXPECT_EQ(bench.state.noise->ambient, Ambient::Transparency);

    bench.click("Шумоподавление");
    // Going back to noise cancelling brings the ANC mode combo back.
    EXPECT_EQ(bench.sent.back(), Command{cmd::SetAmbient{Ambient::NoiseCanceling}});
    EXPECT_TRUE(bench.ui().has("##anc_mode"));
}

TEST(AmbientModes, OutsideNoiseCancellingOnlyTheModesAndTheCycleRowShow) {
    for (Ambient ambient : {Ambient::Transparency, Ambient::Normal}) {
        // The capitalised labels are the mode buttons, drawn once each. The lower-case ones are
        // the button-cycle row.
        NoiseBench bench(p30i_with(ambient, AncMode::Adaptive));
        EXPECT_EQ(bench.ui().count("Шумоподавление") + bench.ui().count("Прозрачность") +
                      bench.ui().count("Обычный"),
                  3);
        EXPECT_FALSE(bench.ui().has("##anc_mode"));
        EXPECT_FALSE(bench.ui().has("##Сила шумоподавления"));
        EXPECT_FALSE(bench.ui().has("Подавление шума ветра"));
        EXPECT_TRUE(bench.ui().has("шумоподавление"));
        EXPECT_TRUE(bench.ui().has("обычный"));
    }
    protocol::DeviceState without_cycle = p30i_with(Ambient::Normal, AncMode::Manual);
    // Without a cycle value, the whole cycle row is hidden.
    without_cycle.ambient_cycle.reset();
    NoiseBench bench(without_cycle);
    EXPECT_FALSE(bench.ui().has("шумоподавление"));
    EXPECT_FALSE(bench.shows("Цикл кнопки:"));
}

// ---- ANC mode and its controls -------------------------------------------------------

TEST(AncMode, ComboSendsOnlyADifferentMode) {
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Manual));
    EXPECT_TRUE(bench.shows("Ручной"));
    bench.choose("##anc_mode", "Ручной");
    EXPECT_TRUE(bench.sent.empty());

    // Multi-scene mode replaces the manual strength slider with the scene combo.
    bench.choose("##anc_mode", "Мультисцена");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetAncMode{AncMode::MultiScene}}));
    EXPECT_EQ(bench.state.noise->anc_mode, AncMode::MultiScene);
    EXPECT_TRUE(bench.ui().has("##multi_scene"));
    EXPECT_FALSE(bench.ui().has("##Сила шумоподавления"));
}

TEST(AncMode, SceneComboSendsTheScene) {
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::MultiScene));
    // Choosing the current scene sends nothing.
    bench.choose("##multi_scene", "Транспорт");
    EXPECT_TRUE(bench.sent.empty());
    bench.choose("##multi_scene", "Своя сцена");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetMultiScene{Scene::Custom}}));
    EXPECT_EQ(bench.state.noise->scene, Scene::Custom);
}

TEST(AncMode, ManualStrengthIsSentOnceWhenTheDragEnds) {
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Manual));
    ImGuiHarness& ui = bench.ui();
    ASSERT_TRUE(ui.has("##Сила шумоподавления"));
    const ImVec2 c = ui.center("##Сила шумоподавления");
    // One frame of hover comes before the press. Six moves of 15 px, each with its own frame, keep
    // the slider held, and nothing is sent while it is held.
    ui.move_mouse(c);
    ui.frame();
    ui.mouse_down(true);
    for (int i = 1; i <= 6; ++i) {
        ui.move_mouse(ImVec2(c.x + 15.0f * static_cast<float>(i), c.y));
        ui.frame();
    }
    EXPECT_TRUE(bench.noise.manual_dragging);
    EXPECT_TRUE(bench.sent.empty());
    const std::uint8_t held = bench.noise.manual;
    EXPECT_GT(held, 3);

    // A state arriving while the slider is held leaves the copy alone.
    protocol::DeviceState report = bench.state;
    report.noise->manual = 1;
    ui::noise_on_state(bench.noise, report);
    EXPECT_EQ(bench.noise.manual, held);

    // Releasing the mouse and running two frames ends the drag. Exactly one command goes out, with
    // the value held at release, and the state copy takes that value.
    ui.mouse_down(false);
    ui.frames(2);
    EXPECT_FALSE(bench.noise.manual_dragging);
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetManualAnc{held}}));
    EXPECT_EQ(bench.state.noise->manual, held);
}

TEST(AncMode, ManualStrengthOutsideItsRangeShowsClamped) {
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Manual));
    // A value of 0 is below the slider's range and is shown clamped.
    bench.noise.manual = 0;
    bench.frame();
    // Pulling to the far left from the clamped value changes nothing and sends nothing.
    bench.ui().drag("##Сила шумоподавления", 0.02f, -0.5f);
    EXPECT_TRUE(bench.sent.empty());
    // A value of 9 is above the range. Pulling right from the clamped top sends nothing, while
    // pulling left to the far end sends 1, the slider's lowest value.
    bench.noise.manual = 9;
    bench.ui().drag("##Сила шумоподавления", 0.98f, 1.5f);
    EXPECT_TRUE(bench.sent.empty());
    bench.ui().drag("##Сила шумоподавления", 0.98f, 0.02f);
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetManualAnc{1}}));
}

TEST(AncMode, AdaptiveStrengthAndSensitivitySliders) {
    // With sensitivity 4 set, the set button is not drawn. Pulling each slider to an end sends 5
    // for adaptive strength and 0 for sensitivity, in drag order.
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Adaptive, 4));
    EXPECT_FALSE(bench.ui().has("задать"));
    bench.ui().drag("##Сила шумоподавления", 0.5f, 0.98f);
    bench.ui().drag("##Чувствительность", 0.5f, 0.02f);
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetAdaptiveAnc{5}, cmd::SetSensitivity{0}}));
    EXPECT_EQ(bench.state.noise->adaptive, 5);
    EXPECT_EQ(bench.state.noise->sensitivity, 0);
    EXPECT_EQ(bench.noise.sensitivity, 0);
}

TEST(AncMode, UnsetSensitivityOffersToSetFive) {
    // Sensitivity 255 counts as unset. The slider is replaced by a note and a button, and the
    // button sends 5, updates both copies, and brings the slider back on the next frame.
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Adaptive, 255));
    EXPECT_TRUE(bench.shows("не задана"));
    EXPECT_FALSE(bench.ui().has("##Чувствительность"));
    bench.click("задать");
    bench.frame();
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetSensitivity{5}}));
    EXPECT_EQ(bench.noise.sensitivity, 5);
    EXPECT_EQ(bench.state.noise->sensitivity, 5);
    EXPECT_TRUE(bench.ui().has("##Чувствительность"));
    EXPECT_FALSE(bench.ui().has("задать"));
}

TEST(AncMode, WindSuppressionToggles) {
    NoiseBench bench(p30i_with(Ambient::NoiseCanceling, AncMode::Manual));
    // Two clicks send true, then false, so the wind setting starts off in this state.
    bench.click("Подавление шума ветра");
    bench.click("Подавление шума ветра");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetWindSuppression{true}, cmd::SetWindSuppression{false}}));
    EXPECT_FALSE(bench.state.noise->wind);
}

TEST(AncMode, ASliderThatIsNoLongerDrawnIsNotHeld) {
    // The device switched to transparency while the user held the strength slider.
    NoiseBench bench(p30i_with(Ambient::Transparency, AncMode::Manual));
    // A drag flag left set on a slider that is no longer drawn would make noise_on_state keep
    // ignoring new values. The frame clears it.
    bench.noise.manual_dragging = true;
    bench.frame();
    EXPECT_FALSE(bench.noise.manual_dragging);
}

// ---- button cycle ----------------------------------------------------------------

struct CycleCase {
    // The cycle byte before the click, the cycle checkbox clicked, and the byte expected
    // afterwards.
    std::uint8_t before;
    const char* box;
    std::uint8_t after;
};

class ButtonCycle : public testing::TestWithParam<CycleCase> {};

// Each checkbox flips one low bit, and the high nibble is kept. With 0xF3, noise cancelling clears
// bit 0 (0xF2), transparency clears bit 1 (0xF1), and normal sets bit 2 (0xF7).
TEST_P(ButtonCycle, ToggleEditsTheLowBitsAndKeepsTheHighNibble) {
    const CycleCase& c = GetParam();
    protocol::DeviceState s = p30i_with(Ambient::Normal, AncMode::Manual);
    s.ambient_cycle = c.before;
    NoiseBench bench(s);
    bench.click(c.box);
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetAmbientCycle{c.after}}));
    EXPECT_EQ(bench.state.ambient_cycle, c.after);
}

// With 0xA0, transparency sets bit 1 to give 0xA2, and the 0xA high nibble survives.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonCycle,
                         testing::Values(CycleCase{0xF3, "шумоподавление", 0xF2},
                                         CycleCase{0xF3, "прозрачность", 0xF1},
                                         CycleCase{0xF3, "обычный", 0xF7},
                                         CycleCase{0x01, "шумоподавление", 0x00},
                                         CycleCase{0xA0, "прозрачность", 0xA2}));

// ---- state events ------------------------------------------------------------------

TEST(NoiseOnState, CopiesFollowTheStateExceptWhileHeld) {
    ui::NoiseSliders sliders;
    protocol::DeviceState s = p30i_state();
    s.noise->manual = 4;
    s.noise->adaptive = 2;
    s.noise->sensitivity = 7;
    // With nothing held, all three slider copies follow the state.
    ui::noise_on_state(sliders, s);
    EXPECT_EQ(sliders.manual, 4);
    EXPECT_EQ(sliders.adaptive, 2);
    EXPECT_EQ(sliders.sensitivity, 7);

    // Only the held adaptive copy stays at 2. Manual and sensitivity still follow the state,
    // including the unset 255.
    sliders.adaptive_dragging = true;
    s.noise->manual = 1;
    s.noise->adaptive = 5;
    s.noise->sensitivity = 255;
    ui::noise_on_state(sliders, s);
    EXPECT_EQ(sliders.manual, 1);
    EXPECT_EQ(sliders.adaptive, 2);
    EXPECT_EQ(sliders.sensitivity, 255);

    // The P20i state has no noise block, so the copies keep their last values.
    ui::noise_on_state(sliders, p20i_state());  // no block: nothing to take
    EXPECT_EQ(sliders.manual, 1);
}

}  // namespace
}  // namespace hushlink::test
