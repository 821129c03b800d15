// The equalizer section driven through headless ImGui frames: the preset box,
// the P30i's manual editor, the speaker presets and curve, and how state
// events move the shown preset while a change is pending.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "ui/panel_bench.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
using protocol::kCustomPresetId;
using Bands8 = std::array<std::int16_t, 8>;

// These hand the section draw functions themselves to PanelBench: the earbud section for P30i and
// P20i states, the speaker section for speaker_state.
Section earbud() { return ui::earbud_equalizer_section; }
Section speaker() { return ui::speaker_equalizer_section; }

// ---- earbud preset box -----------------------------------------------------------

TEST(EarbudPresetBox, ChoosingAnotherPresetShowsItAtOnceAndSendsIt) {
    PanelBench bench(p30i_state(), earbud());
    bench.eq.shown_preset = 0;
    // A fixed clock lets pending->sent be compared exactly below.
    bench.now = ui::Clock::time_point{} + 42s;
    bench.frame();
    EXPECT_TRUE(bench.shows("Фирменный Soundcore — Soundcore Signature"));

    bench.choose("##eq_preset", "Больше баса — Bass Booster");

    // Choosing a preset sends a single SetPreset with its table id. The shown preset, the pending
    // record and the bench state all move at once, before any device report.
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetPreset{2}}));
    EXPECT_EQ(bench.eq.shown_preset, 2);
    ASSERT_TRUE(bench.eq.pending);
    EXPECT_EQ(bench.eq.pending->id, 2);
    EXPECT_EQ(bench.eq.pending->sent, bench.now);
    EXPECT_EQ(bench.state.eq_preset, 2);
    EXPECT_TRUE(bench.shows("Больше баса — Bass Booster"));
    // Spoken Word is just another popup entry, so its absence shows the popup closed.
    EXPECT_FALSE(bench.ui().has("Речь — Spoken Word")) << "the popup closes after a choice";
}

// Choosing the entry already shown does nothing: no command and no pending record.
TEST(EarbudPresetBox, ChoosingTheSelectedPresetSendsNothing) {
    PanelBench bench(p30i_state(), earbud());
    bench.eq.shown_preset = 2;
    bench.choose("##eq_preset", "Больше баса — Bass Booster");
    EXPECT_TRUE(bench.sent.empty());
    EXPECT_FALSE(bench.eq.pending);
}

// Every entry of protocol::presets() appears as "russian — english". The manual line is listed
// only for the P30i. The P20i gets the longer hint, which adds the note about the manual mode.
TEST(EarbudPresetBox, ListsTheTwentyOnePresetsAndTheManualLineOnlyOnTheP30i) {
    PanelBench p30i(p30i_state(), earbud());
    p30i.open("##eq_preset");
    for (const protocol::EqPreset& p : protocol::presets()) {
        EXPECT_TRUE(p30i.ui().has(fmt::format("{} — {}", p.russian, p.english))) << p.english;
    }
    EXPECT_TRUE(p30i.ui().has("Ручной — свои полосы"));
    EXPECT_TRUE(p30i.shows("Пресет сохраняется в наушниках и применяется сразу."));
    EXPECT_FALSE(p30i.shows("Пресет сохраняется в наушниках и применяется сразу. Ручной эквалайзер поддерживает только P30i."));

    PanelBench p20i(p20i_state(), earbud());
    p20i.open("##eq_preset");
    EXPECT_TRUE(p20i.ui().has("Речь — Spoken Word"));
    EXPECT_FALSE(p20i.ui().has("Ручной — свои полосы"));
    EXPECT_TRUE(p20i.shows(
        "Пресет сохраняется в наушниках и применяется сразу. Ручной эквалайзер поддерживает только P30i."));
}

// The closed box text depends on both model and id. An id outside the table reads "Другой (id N)".
// kCustomPresetId reads as the manual line only on a P30i; on a P20i it is shown as an unknown id.
TEST(EarbudPresetBox, ClosedTextNamesAnUnknownIdAndTheManualMode) {
    struct Case {
        protocol::DeviceState state;
        std::uint16_t shown;
        const char* closed;
    };
    const Case cases[] = {
        {p30i_state(), 42, "Другой (id 42)"},
        {p30i_state(), kCustomPresetId, "Ручной — свои полосы"},
        // The manual mode is the P30i's; elsewhere the id is just not in the table.
        {p20i_state(), kCustomPresetId, "Другой (id 65278)"},
        {p20i_state(), 20, "Больше высоких — Treble Booster"},
    };
    for (const Case& c : cases) {
        PanelBench bench(c.state, earbud());
        bench.eq.shown_preset = c.shown;
        bench.frame();
        EXPECT_TRUE(bench.shows(c.closed)) << c.closed;
    }
}

// ---- entering the manual mode ------------------------------------------------------

struct ManualEntryCase {
    const char* name;
    // Preset both reported by the device and shown when the manual line is chosen.
    std::uint16_t shown;
    // Whether the device's report carries band values.
    bool device_bands;
    bool seen;  // the editor already holds bands from an earlier visit
    // The eight bands the editor must start from and send.
    Bands8 expected;
};

class ManualEntry : public testing::TestWithParam<ManualEntryCase> {};

// The cases trace the order of sources for the starting bands. Earlier edits (seen) win. Next come
// the device's bands, taken as the first eight of ten. Next is the shown preset's own curve, e.g.
// Bass Booster (2) gives 40,30,10,0,… Otherwise, as for Signature or an unknown id, every band is
// zero.
TEST_P(ManualEntry, StartsFromTheDeviceThePresetOnScreenOrZero) {
    const ManualEntryCase& c = GetParam();
    protocol::DeviceState state = p30i_state();
    state.eq_preset = c.shown;
    if (c.device_bands) {
        state.eq_bands = std::array<std::int16_t, 10>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    } else {
        state.eq_bands.reset();
    }
    PanelBench bench(state, earbud());
    bench.eq.shown_preset = c.shown;
    bench.eq.custom_seen = c.seen;
    // These values differ from both the device's bands and the preset's, so EarlierEdits can show
    // which source won.
    if (c.seen) bench.eq.custom_bands = {-5, -5, -5, -5, 5, 5, 5, 5};
    bench.now = ui::Clock::time_point{} + 7s;

    bench.choose("##eq_preset", "Ручной — свои полосы");

    // Entering the manual mode sends SetCustomEq with the starting bands at once; no SetPreset is
    // sent.
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetCustomEq{c.expected}}));
    EXPECT_EQ(bench.eq.custom_bands, c.expected);
    EXPECT_TRUE(bench.eq.custom_seen);
    EXPECT_EQ(bench.eq.shown_preset, kCustomPresetId);
    ASSERT_TRUE(bench.eq.pending);
    EXPECT_EQ(bench.eq.pending->id, kCustomPresetId);
    EXPECT_EQ(bench.state.eq_preset, kCustomPresetId);
    // When the state has bands, its first eight become the sent ones and the last two become 0. A
    // state without bands is left unchecked.
    if (c.device_bands) {
        EXPECT_EQ(*bench.state.eq_bands,
                  (std::array<std::int16_t, 10>{c.expected[0], c.expected[1], c.expected[2], c.expected[3],
                                                c.expected[4], c.expected[5], c.expected[6], c.expected[7], 0, 0}));
    }
    // The editor replaces the hint.
    EXPECT_TRUE(bench.ui().has("##band7"));
    EXPECT_TRUE(bench.shows("Свои полосы: шаг 0.1 дБ, изменения отправляются, когда вы отпускаете ползунок."));
    EXPECT_FALSE(bench.shows("Пресет сохраняется в наушниках и применяется сразу."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualEntry,
    testing::Values(ManualEntryCase{"SignatureWithoutBands", 0, false, false, {}},
                    ManualEntryCase{"BassBoosterWithoutBands", 2, false, false, {40, 30, 10, 0, 0, 0, 0, 0}},
                    ManualEntryCase{"UnknownIdWithoutBands", 42, false, false, {}},
                    ManualEntryCase{"DeviceBands", 2, true, false, {11, 12, 13, 14, 15, 16, 17, 18}},
                    ManualEntryCase{"EarlierEdits", 2, true, true, {-5, -5, -5, -5, 5, 5, 5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// Choosing the manual line while manual is already shown is a no-op, just like choosing the same
// preset again.
TEST(ManualLine, ChoosingItWhileInManualSendsNothing) {
    PanelBench bench(p30i_state(), earbud());
    bench.eq.shown_preset = kCustomPresetId;
    bench.choose("##eq_preset", "Ручной — свои полосы");
    EXPECT_TRUE(bench.sent.empty());
}

// ---- the manual editor ------------------------------------------------------------

TEST(EarbudEqualizer, HintsUnderThePresetBoxAreSmallLabels) {
    struct Case {
        protocol::DeviceState state;
        std::uint16_t shown;
        const char* hint;
    };
    const Case cases[] = {
        {p30i_state(), 0, "Пресет сохраняется в наушниках и применяется сразу."},
        {p20i_state(), 0,
         "Пресет сохраняется в наушниках и применяется сразу. Ручной эквалайзер поддерживает только P30i."},
        {p30i_state(), kCustomPresetId,
         "Свои полосы: шаг 0.1 дБ, изменения отправляются, когда вы отпускаете ползунок."},
    };
    for (const Case& c : cases) {
        PanelBench bench(c.state, earbud());
        bench.eq.shown_preset = c.shown;
        bench.frame();
        // A hint's height equal to the small font size means it is drawn in the small font.
        EXPECT_EQ(bench.ui().size(c.hint).y, PanelBench::kSmallFontSize) << c.hint;
    }
}

class ManualEditor : public testing::Test {
protected:
    // Starts in manual mode with bands 10…80 already seen. The first frame draws so the sliders
    // exist. Values are in 0.1 dB units, so 120 means +12 dB.
    ManualEditor() : bench(p30i_state(), earbud()) {
        bench.state.eq_preset = kCustomPresetId;
        bench.eq.shown_preset = kCustomPresetId;
        bench.eq.custom_seen = true;
        bench.eq.custom_bands = {10, 20, 30, 40, 50, 60, 70, 80};
        bench.frame();
    }
    PanelBench bench;
};

// Presses the centre of band 3 and moves 20 px right four times. band_dragging holds on every
// frame and nothing is sent until release.
TEST_F(ManualEditor, DragSendsAllEightBandsOnceOnRelease) {
    ImGuiHarness& ui = bench.ui();
    const ImVec2 c = ui.center("##band3");
    ui.move_mouse(c);
    ui.frame();
    ui.mouse_down(true);
    ui.frame();
    for (int i = 1; i <= 4; ++i) {
        ui.move_mouse(ImVec2(c.x + 20.0f * static_cast<float>(i), c.y));
        ui.frame();
        EXPECT_TRUE(bench.eq.band_dragging);
    }
    EXPECT_TRUE(bench.sent.empty()) << "nothing is sent while the slider is held";
    EXPECT_GT(bench.eq.custom_bands[3], 0) << "pressed at the middle (0 dB), moved right";

    // A state arriving mid-drag does not pull the bands back.
    protocol::DeviceState report = bench.state;
    report.eq_bands = std::array<std::int16_t, 10>{};
    const Bands8 held = bench.eq.custom_bands;
    // A report with all-zero bands arrives 5 s later. band_dragging is set, so custom_bands keep
    // the dragged values.
    ui::equalizer_on_state(bench.eq, report, bench.now + 5s);
    EXPECT_EQ(bench.eq.custom_bands, held);

    ui.mouse_down(false);
    ui.frame();
    // The extra frames after release make sure the single command is not repeated.
    ui.frames(2);

    EXPECT_FALSE(bench.eq.band_dragging);
    // Only band 3 changed; the other seven keep their fixture values.
    const Bands8 expected = {10, 20, 30, held[3], 50, 60, 70, 80};
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetCustomEq{expected}}));
    EXPECT_EQ(bench.eq.custom_bands, expected);
    ASSERT_TRUE(bench.eq.pending);
    EXPECT_EQ(bench.eq.pending->id, kCustomPresetId);
}

// The click sets band 0 above its old 80 and no higher than the 120 limit, and leaves band 1 at
// 20. It is sent once.
TEST_F(ManualEditor, ClickOnTheTrackSendsOnce) {
    bench.ui().drag("##band0", 0.9f, 0.9f, 0);
    ASSERT_EQ(bench.sent.size(), 1u);
    const auto bands = std::get<cmd::SetCustomEq>(bench.sent[0]).bands;
    EXPECT_GT(bands[0], 80);
    EXPECT_LE(bands[0], 120);
    EXPECT_EQ(bands[1], 20);
}

// Both drags end outside the track and are clamped to ±120, i.e. ±12 dB. sent[1] still holds band
// 1's 120, because the editor kept the first drag's result.
TEST_F(ManualEditor, DragToTheEndsStopsAtTwelveDecibels) {
    bench.ui().drag("##band1", 0.5f, 1.5f);
    bench.ui().drag("##band2", 0.5f, -0.5f);
    ASSERT_EQ(bench.sent.size(), 2u);
    const auto bands = std::get<cmd::SetCustomEq>(bench.sent[1]).bands;
    EXPECT_EQ(bands[1], 120);
    EXPECT_EQ(bands[2], -120);
}

// Reset sends eight zeros and zeroes both the editor and all ten bands of the state. The range
// note stays on screen.
TEST_F(ManualEditor, ResetSendsZeros) {
    bench.click("Сбросить в 0");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetCustomEq{Bands8{}}}));
    EXPECT_EQ(bench.eq.custom_bands, Bands8{});
    ASSERT_TRUE(bench.state.eq_bands);
    EXPECT_EQ(*bench.state.eq_bands, (std::array<std::int16_t, 10>{}));
    EXPECT_TRUE(bench.shows("диапазон −12…+12 дБ"));
}

// Choosing a preset sends SetPreset with id 0 and stops drawing the sliders.
TEST_F(ManualEditor, ChoosingAPresetLeavesTheEditor) {
    bench.choose("##eq_preset", "Фирменный Soundcore — Soundcore Signature");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetPreset{0}}));
    EXPECT_FALSE(bench.ui().has("##band0"));
}

// ---- state events --------------------------------------------------------------------

std::optional<protocol::DeviceState> reported(std::uint16_t preset, std::optional<Bands8> bands = std::nullopt) {
    // Builds a P30i report with the given preset. Any bands go into the first eight of ten, and
    // the last two stay 0. With no bands, eq_bands is left empty.
    protocol::DeviceState s = p30i_state();
    s.eq_preset = preset;
    if (bands) {
        s.eq_bands = std::array<std::int16_t, 10>{};
        std::ranges::copy(*bands, s.eq_bands->begin());
    } else {
        s.eq_bands.reset();
    }
    return s;
}

// One report fed `at` after the send (or no state at all), followed by the shown preset and
// pending flag expected after it.
struct Step {
    std::chrono::milliseconds at;  // since the change was sent
    std::optional<protocol::DeviceState> state;
    std::uint16_t shown;
    bool still_pending;
};

struct PendingCase {
    const char* name;
    std::uint16_t sent;
    Bands8 custom;
    std::vector<Step> steps;
};

class PendingPresetRules : public testing::TestWithParam<PendingCase> {};

// Each step calls equalizer_on_state at t0 + at against one EqualizerState, so the steps build on
// each other in order.
TEST_P(PendingPresetRules, FollowTheSequenceOfStates) {
    const PendingCase& c = GetParam();
    const ui::Clock::time_point t0 = ui::Clock::time_point{} + 100s;
    ui::EqualizerState eq;
    eq.shown_preset = c.sent;
    eq.custom_bands = c.custom;
    eq.pending = ui::PendingPreset{c.sent, t0};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        ui::equalizer_on_state(eq, s.state, t0 + s.at);
        EXPECT_EQ(eq.shown_preset, s.shown) << "step " << i;
        EXPECT_EQ(eq.pending.has_value(), s.still_pending) << "step " << i;
    }
}

// Nonzero on purpose, so the all-zero report in CustomNeedsMatchingBands does not count as a
// match.
const Bands8 kMine = {5, 10, 15, 20, 25, 30, 35, 40};

// Traced rules: a report naming the pending id ends the pending. A different id is ignored while
// the send is under 3000 ms old; at exactly 3000 ms the device wins (7 sent, 2 reported gives 2).
// After that, reports are shown as they come. An absent state counts as preset 0. For the custom
// id, the bands must also equal the ones sent: zero bands or none keep it pending, and kMine ends
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingPresetRules,
    testing::Values(
        PendingCase{"SlowDeviceKeepsTheNewPresetUntilThreeSeconds",
                    7,
                    {},
                    {{500ms, reported(2), 7, true},
                     {2999ms, reported(2), 7, true},
                     {3000ms, reported(2), 2, false},
                     {3500ms, reported(4), 4, false}}},
        PendingCase{"ConfirmingStateEndsThePending",
                    7,
                    {},
                    {{300ms, reported(7), 7, false}, {600ms, reported(2), 2, false}}},
        PendingCase{"AbsentStateCountsAsPresetZero",
                    0,
                    {},
                    {{100ms, std::nullopt, 0, false}}},
        PendingCase{"CustomNeedsMatchingBands",
                    kCustomPresetId,
                    kMine,
                    {{200ms, reported(kCustomPresetId, Bands8{}), kCustomPresetId, true},
                     {400ms, reported(kCustomPresetId), kCustomPresetId, true},
                     {600ms, reported(kCustomPresetId, kMine), kCustomPresetId, false}}},
        PendingCase{"CustomExpiresLikeAPreset",
                    kCustomPresetId,
                    kMine,
                    {{1000ms, reported(3), kCustomPresetId, true}, {3100ms, reported(3), 3, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing pending, the default time point does not matter. A custom report sets custom_seen
// and copies its bands, unless band_dragging is set. A later preset report changes the shown
// preset and keeps the bands for the next visit.
TEST(EqualizerOnState, CustomStateTakesTheBandsUnlessASliderIsHeld) {
    ui::EqualizerState eq;
    const Bands8 device = {1, 2, 3, 4, 5, 6, 7, 8};
    ui::equalizer_on_state(eq, reported(kCustomPresetId, device), {});
    EXPECT_TRUE(eq.custom_seen);
    EXPECT_EQ(eq.custom_bands, device);

    eq.band_dragging = true;
    ui::equalizer_on_state(eq, reported(kCustomPresetId, Bands8{}), {});
    EXPECT_EQ(eq.custom_bands, device);

    // Leaving the manual mode keeps the edited bands for the next visit.
    eq.band_dragging = false;
    ui::equalizer_on_state(eq, reported(3), {});
    EXPECT_EQ(eq.shown_preset, 3);
    EXPECT_TRUE(eq.custom_seen);
    EXPECT_EQ(eq.custom_bands, device);
}

// ---- speaker -------------------------------------------------------------------------

TEST(SpeakerEqualizer, APresetIsSentAndLoggedEveryTimeItIsClicked) {
    // Unlike the earbud box, a speaker preset is sent and logged on every click, including a
    // repeat of the same one.
    PanelBench bench(speaker_state(3), speaker());
    bench.click("Бас");
    bench.click("Бас");
    bench.click("Баланс");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetSpeakerPreset{3}, cmd::SetSpeakerPreset{3},
                                                cmd::SetSpeakerPreset{0}}));
    EXPECT_EQ(bench.logged, (std::vector<std::string>{"Эквалайзер: Бас", "Эквалайзер: Бас", "Эквалайзер: Баланс"}));
    EXPECT_FALSE(bench.ui().has("##speaker_band0")) << "no curve editor outside the custom mode";
    EXPECT_TRUE(bench.shows(
        "Пресеты — как в приложении soundcore; «Бас» проверен на слух. Свой эквалайзер: низ / середина / верх, "
        "−6…+6 дБ."));
}

// "Свой" sends the editor's three bands from eq.speaker_bands, not the device's.
TEST(SpeakerEqualizer, CustomSendsTheEditorsBands) {
    PanelBench bench(speaker_state(1), speaker());
    bench.eq.speaker_bands = {5, 0, -5};
    bench.click("Свой");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetSpeakerCustomEq{{5, 0, -5}}}));
    EXPECT_EQ(bench.logged, std::vector<std::string>{"Эквалайзер: свой"});
}

// The first frame in custom mode loads the state's first three bands once. Later reports are
// ignored while speaker_bands_loaded is set. Leaving custom mode clears the flag, so coming back
// loads again. None of this sends a command.
TEST(SpeakerEqualizer, CustomCurveIsTakenFromTheDeviceOncePerStretch) {
    PanelBench bench(speaker_state(protocol::kSpeakerCustomPreset), speaker());
    EXPECT_TRUE(bench.eq.speaker_bands_loaded);
    EXPECT_EQ(bench.eq.speaker_bands, (std::array<std::int16_t, 3>{20, -10, 35}));
    EXPECT_TRUE(bench.ui().has("##speaker_band2"));

    // Later reports do not overwrite the editor while the mode lasts…
    bench.state.eq_bands = std::array<std::int16_t, 10>{-60, -60, -60};
    bench.frame();
    EXPECT_EQ(bench.eq.speaker_bands, (std::array<std::int16_t, 3>{20, -10, 35}));

    // …but a new stretch of custom mode starts from the device again.
    bench.state.eq_preset = 0;
    bench.frame();
    EXPECT_FALSE(bench.eq.speaker_bands_loaded);
    bench.state.eq_preset = protocol::kSpeakerCustomPreset;
    bench.frame();
    EXPECT_EQ(bench.eq.speaker_bands, (std::array<std::int16_t, 3>{-60, -60, -60}));
    EXPECT_TRUE(bench.sent.empty());
}

// The middle band is sent once, on release. It is a multiple of 5 (0.5 dB) and at most 60 (+6 dB),
// while the outer bands keep 20 and 35. A log line records it.
TEST(SpeakerEqualizer, DraggedBandIsSentOnReleaseInHalfDecibelSteps) {
    PanelBench bench(speaker_state(protocol::kSpeakerCustomPreset), speaker());
    bench.ui().drag("##speaker_band1", 0.5f, 0.83f, 6);
    ASSERT_EQ(bench.sent.size(), 1u);
    const auto bands = std::get<cmd::SetSpeakerCustomEq>(bench.sent[0]).bands;
    EXPECT_EQ(bands[0], 20);
    EXPECT_GT(bands[1], 0);
    EXPECT_LE(bands[1], 60);
    EXPECT_EQ(bands[1] % 5, 0) << bands[1];
    EXPECT_EQ(bands[2], 35);
    EXPECT_EQ(bench.logged, std::vector<std::string>{"Свой эквалайзер применён"});
}

// Reset sends three zeros without logging. speaker_bands_loaded stays set, so later frames do not
// reload the device's bands over the zeros.
TEST(SpeakerEqualizer, ResetSendsThreeZerosWithoutALogLine) {
    PanelBench bench(speaker_state(protocol::kSpeakerCustomPreset), speaker());
    bench.click("Сбросить в 0");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetSpeakerCustomEq{{0, 0, 0}}}));
    EXPECT_TRUE(bench.logged.empty());
    EXPECT_TRUE(bench.eq.speaker_bands_loaded);
    EXPECT_EQ(bench.eq.speaker_bands, (std::array<std::int16_t, 3>{}));
}

// ---- saved curves ----------------------------------------------------------------------

const config::SavedCurve kFilms{"Кино", protocol::CurveKind::Earbud, {30, 20, 10, 0, -10, -20, -30, -40}};
// The kind decides which section lists a curve: eight values for the earbuds, three for the
// speaker.
const config::SavedCurve kEvening{"Вечер", protocol::CurveKind::Speaker, {-20, 0, 15}};

// Types into the field that has the keyboard.
void type(PanelBench& bench, const char* text) {
    // The bench's context is made current first, because GetIO reads the current context. The next
    // frame delivers the characters to the focused field.
    ImGui::SetCurrentContext(bench.ui().context());
    ImGui::GetIO().AddInputCharactersUTF8(text);
    bench.frame();
}

// Saved earbud curves appear after the manual line, and only on the P30i. Picking one sends
// SetCustomEq with its values and shows the custom id as pending. The closed box then names the
// curve, and picking it again sends nothing.
TEST(SavedCurves, FollowThePresetsAndPickingOneSendsIt) {
    PanelBench bench(p30i_state(), earbud());
    bench.curves = {kEvening, kFilms};
    bench.eq.shown_preset = 2;
    bench.open("##eq_preset");
    EXPECT_TRUE(bench.ui().has("Кино"));
    EXPECT_FALSE(bench.ui().has("Вечер")) << "a speaker curve is no curve of the earbuds";
    EXPECT_GT(bench.ui().center("Кино").y, bench.ui().center("Ручной — свои полосы").y);
    // Closes the popup so that choose starts from a closed box.
    bench.dismiss();

    bench.choose("##eq_preset", "Кино");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetCustomEq{{30, 20, 10, 0, -10, -20, -30, -40}}}));
    EXPECT_EQ(bench.eq.shown_preset, kCustomPresetId);
    ASSERT_TRUE(bench.eq.pending);
    EXPECT_TRUE(bench.shows("Кино")) << "the closed box names the saved curve shown";
    EXPECT_FALSE(bench.shows("Ручной — свои полосы"));
    bench.choose("##eq_preset", "Кино");
    EXPECT_EQ(bench.sent.size(), 1u) << "the curve shown is not sent again";

    PanelBench p20i(p20i_state(), earbud());
    p20i.curves = {kFilms};
    p20i.open("##eq_preset");
    EXPECT_FALSE(p20i.ui().has("Кино"));
}

// Manual editor with kFilms saved. The bands shown (10…80) match no saved curve.
class SavingACurve : public ManualEditor {
protected:
    SavingACurve() {
        bench.curves = {kFilms};
        bench.frame();
    }
};

// Save as… fills in "Кривая 1". The saved name is "Фильмы": the filled-in name is not kept and the
// surrounding spaces are dropped. The edit carries the shown bands, and nothing goes to the
// device.
TEST_F(SavingACurve, SaveAsKeepsTheCurveShownUnderTheNameTyped) {
    EXPECT_FALSE(bench.ui().has("Удалить…")) << "the curve shown is no saved one";
    bench.click("Сохранить как…");
    bench.frame();
    ASSERT_TRUE(bench.ui().has("##curve_name"));
    EXPECT_EQ(std::string(bench.eq.curve_name.data()), "Кривая 1");
    type(bench, "  Фильмы ");
    bench.click("Сохранить");
    bench.frame();
    const ui::CurveEdit want{ui::CurveEdit::Kind::Save,
                             {"Фильмы", protocol::CurveKind::Earbud, {10, 20, 30, 40, 50, 60, 70, 80}},
                             {}};
    EXPECT_EQ(bench.edits, std::vector<ui::CurveEdit>{want});
    EXPECT_FALSE(bench.ui().has("##curve_name")) << "the dialog closes";
    EXPECT_TRUE(bench.sent.empty());
}

// Typing a taken name warns that it will be replaced. Adding "=" makes the name invalid, so Save
// does nothing, and Cancel closes the dialog with no edit.
TEST_F(SavingACurve, ANameTakenIsReplacedAndABadOneCannotBeSaved) {
    bench.click("Сохранить как…");
    bench.frame();
    type(bench, "Кино");
    EXPECT_TRUE(bench.shows("Кривая с таким именем уже есть — она будет заменена."));
    type(bench, "=");
    EXPECT_TRUE(bench.shows("имя кривой не может содержать «=» и начинаться с «#»"));
    bench.click("Сохранить");
    bench.frame();
    EXPECT_TRUE(bench.edits.empty());
    bench.click("Отмена");
    bench.frame();
    EXPECT_FALSE(bench.ui().has("##curve_name"));
    EXPECT_TRUE(bench.edits.empty());
}

// Copying kFilms's values into the editor makes the shown curve equal a saved one, which brings up
// Delete… and Rename…. Delete asks first, and Cancel makes no edit. Rename starts from the current
// name, and its edit carries only the old and new names.
TEST_F(SavingACurve, TheSavedCurveShownIsRenamedAndDeletedAfterAConfirmation) {
    std::ranges::copy(kFilms.values, bench.eq.custom_bands.begin());
    bench.frame();
    bench.click("Удалить…");
    bench.frame();
    EXPECT_TRUE(bench.shows("Удалить кривую «Кино»? Её нельзя будет вернуть."));
    bench.click("Отмена");
    bench.frame();
    EXPECT_TRUE(bench.edits.empty());
    bench.click("Удалить…");
    bench.frame();
    bench.click("Удалить");
    bench.frame();
    ASSERT_EQ(bench.edits.size(), 1u);
    EXPECT_EQ(bench.edits[0].kind, ui::CurveEdit::Kind::Delete);
    EXPECT_EQ(bench.edits[0].curve.name, "Кино");

    bench.click("Переименовать…");
    bench.frame();
    EXPECT_EQ(std::string(bench.eq.curve_name.data()), "Кино");
    type(bench, "Фильмы");
    bench.click("Переименовать");
    bench.frame();
    ASSERT_EQ(bench.edits.size(), 2u);
    EXPECT_EQ(bench.edits[1], (ui::CurveEdit{ui::CurveEdit::Kind::Rename, {"Кино", {}, {}}, "Фильмы"}));
    EXPECT_TRUE(bench.sent.empty());
}

// The speaker section lists only speaker curves. A click sends the three values and logs the
// curve's name.
TEST(SavedCurves, TheSpeakerListsItsOwnKind) {
    PanelBench bench(speaker_state(1), speaker());
    bench.curves = {kFilms, kEvening};
    bench.frame();
    EXPECT_FALSE(bench.shows("Кино"));
    bench.click("Вечер");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetSpeakerCustomEq{{-20, 0, 15}}}));
    EXPECT_EQ(bench.logged, std::vector<std::string>{"Эквалайзер: Вечер"});

    // On the speaker's own curve equal to it: marked, and it can be renamed or deleted.
    bench.state = speaker_state(protocol::kSpeakerCustomPreset);
    bench.state.eq_bands = std::array<std::int16_t, 10>{-20, 0, 15};
    // Clearing the flag makes the next frames load the new state's bands, so the editor equals
    // kEvening.
    bench.eq.speaker_bands_loaded = false;
    bench.ui().frames(2);
    EXPECT_TRUE(bench.ui().has("Удалить…"));
    bench.click("Вечер");
    EXPECT_EQ(bench.sent.size(), 1u) << "the curve in force is not sent again";
}

}  // namespace
}  // namespace hushlink::test
