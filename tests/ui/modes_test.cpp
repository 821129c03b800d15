// The modes and buttons sections driven through headless ImGui frames, and
// every section drawn for each kind of model the window meets.

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/panel_bench.hpp"

namespace hushlink::test {
namespace {

// Each helper hands a section function to PanelBench, which draws only that section.
Section modes() { return ui::modes_section; }
Section buttons() { return ui::buttons_section; }

// These labels double as ImGui item labels, which the bench finds, counts and clicks by their
// text.
const char* const kGaming = "Игровой режим (низкая задержка)";
const char* const kTouchTone = "Звуковой отклик";
const char* const kSurround = "Объёмный звук (surround)";
const char* const kPowerOff = "Автоотключение через";
const char* const kLowBattery = "Напоминание о низком заряде";
const char* const kDual = "Одновременное подключение двух устройств";

// ---- modes ---------------------------------------------------------------------------

TEST(Modes, P20iShowsOnlyTheFirstTwoSwitches) {
    // The P20i state draws only gaming and touch tone. The auto-power-off combo is missing too,
    // and its id is checked on its own.
    PanelBench bench(p20i_state(), modes());
    EXPECT_TRUE(bench.ui().has(kGaming));
    EXPECT_TRUE(bench.ui().has(kTouchTone));
    for (const char* absent : {kSurround, kPowerOff, kLowBattery, kDual}) EXPECT_FALSE(bench.ui().has(absent)) << absent;
    EXPECT_FALSE(bench.ui().has("##auto_power_off"));
}

// One toggle of the modes section: its label, how to read its value from a state, and the command
// expected for a given new value.
struct SwitchCase {
    const char* label;
    // Some readers dereference optional fields, so they depend on the P30i state carrying all of
    // them.
    std::function<bool(const protocol::DeviceState&)> read;
    std::function<Command(bool)> command;
};

class ModeSwitches : public testing::TestWithParam<SwitchCase> {};

TEST_P(ModeSwitches, ToggleWritesTheStateCopyAndSendsTheNewValue) {
    const SwitchCase& c = GetParam();
    // P30i is used because its state carries every switch in this list.
    PanelBench bench(p30i_state(), modes());
    const bool before = c.read(bench.state);
    // One click must flip the bench's state copy and send exactly one command carrying the flipped
    // value.
    bench.click(c.label);
    EXPECT_EQ(c.read(bench.state), !before);
    EXPECT_EQ(bench.sent, (std::vector<Command>{c.command(!before)}));
}

// The power-off case expects duration index 1 alongside the flag, which is the index the P30i
// state holds.
INSTANTIATE_TEST_SUITE_P(
    P30i, ModeSwitches,
    testing::Values(
        SwitchCase{kGaming, [](const auto& s) { return s.gaming; }, [](bool v) { return Command{cmd::SetGaming{v}}; }},
        SwitchCase{kTouchTone, [](const auto& s) { return s.touch_tone; },
                   [](bool v) { return Command{cmd::SetTouchTone{v}}; }},
        SwitchCase{kSurround, [](const auto& s) { return *s.surround; },
                   [](bool v) { return Command{cmd::SetSurround{v}}; }},
        SwitchCase{kLowBattery, [](const auto& s) { return *s.low_battery_prompt; },
                   [](bool v) { return Command{cmd::SetLowBatteryPrompt{v}}; }},
        SwitchCase{kDual, [](const auto& s) { return *s.dual_connections; },
                   [](bool v) { return Command{cmd::SetDualConnections{v}}; }},
        SwitchCase{kPowerOff, [](const auto& s) { return s.auto_power_off->enabled; },
                   [](bool v) { return Command{cmd::SetAutoPowerOff{v, 1}}; }}));

TEST(AutoPowerOff, DurationIsSentWithTheCheckboxValue) {
    // Choosing the duration already shown sends nothing.
    PanelBench bench(p30i_state(), modes());  // enabled, 20 минут
    EXPECT_TRUE(bench.shows("20 минут"));
    bench.choose("##auto_power_off", "20 минут");
    EXPECT_TRUE(bench.sent.empty());

    // Unticking sends the flag with the current index 1. Picking 60 minutes then sends index 3
    // with the flag still off, and the state keeps both values.
    bench.click(kPowerOff);  // off; the duration box stays usable
    bench.choose("##auto_power_off", "60 минут");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetAutoPowerOff{false, 1}, cmd::SetAutoPowerOff{false, 3}}));
    EXPECT_EQ(bench.state.auto_power_off, (protocol::AutoPowerOff{false, 3}));
}

TEST(AutoPowerOff, IndexAboveThreeShowsSixtyMinutes) {
    protocol::DeviceState s = p30i_state();
    // Index 7 is outside the combo's choices, and the combo shows it as 60 minutes.
    s.auto_power_off = protocol::AutoPowerOff{true, 7};
    PanelBench bench(s, modes());
    EXPECT_TRUE(bench.shows("60 минут"));
    // The choice is still sent, because it is compared with the stored index 7 and not with the
    // label shown. Choosing 60 minutes therefore sends index 3.
    bench.choose("##auto_power_off", "60 минут");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetAutoPowerOff{true, 3}}));
}

// ---- buttons ---------------------------------------------------------------------------

TEST(Buttons, RowsFollowTheStateWithTheirGestureLabels) {
    // Each row's label joins a side letter with a gesture. The combo ids are built from the side
    // and press names, and each appears exactly once.
    PanelBench bench(p30i_state(), buttons());
    EXPECT_TRUE(bench.shows("Назначение применяется сразу; «Выключено» отключает жест."));
    for (const char* row : {"Л · 1 нажатие", "П · 2 нажатия", "Л · 3 нажатия", "П · удержание"}) {
        EXPECT_TRUE(bench.shows(row)) << row;
    }
    EXPECT_EQ(bench.ui().count("##btn_Right_Long"), 1);
    EXPECT_EQ(bench.ui().count("##btn_Left_Triple"), 1);
    EXPECT_TRUE(bench.shows("Пауза / воспроизведение"));
}

TEST(Buttons, HintIsASmallLabel) {
    PanelBench bench(p30i_state(), buttons());
    // The hint is drawn in the small font, so its height equals PanelBench::kSmallFontSize.
    EXPECT_EQ(bench.ui().size("Назначение применяется сразу; «Выключено» отключает жест.").y,
              PanelBench::kSmallFontSize);
}

TEST(Buttons, OffInTheRightHoldRowSwitchesThatGestureOff) {
    PanelBench bench(p30i_state(), buttons());
    // The off entry sends action code 15 with enabled false.
    bench.choose("##btn_Right_Long", "Выключено");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetButton{Side::Right, Press::Long, 15, false}}));
    // Only the right hold slot changes, and the slot beside it keeps its action 6.
    EXPECT_EQ(bench.state.buttons[7].action, 15);
    EXPECT_EQ(bench.state.buttons[6].action, 6);
}

TEST(Buttons, AnActionIsSentEnabledAndTheSameActionNotAtAll) {
    PanelBench bench(p20i_state(), buttons());
    // The row already holds this action, so nothing is sent. A different action is then sent with
    // enabled true.
    bench.choose("##btn_Left_Double", "Пауза / воспроизведение");
    EXPECT_TRUE(bench.sent.empty());
    bench.choose("##btn_Left_Double", "Следующий трек");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetButton{Side::Left, Press::Double, 3, true}}));
    EXPECT_EQ(bench.state.buttons[2].action, 3);
    EXPECT_TRUE(bench.shows("Следующий трек"));
}

TEST(Buttons, UnknownActionCodeIsNamedWithItsNumber) {
    protocol::DeviceState s = p20i_state();
    // Code 9 has no name, so the row shows it as two-digit hex: 9 becomes 0x09.
    s.buttons[0].action = 9;
    PanelBench bench(s, buttons());
    EXPECT_TRUE(bench.shows("Неизвестное действие (0x09)"));
}

// A model's state and the action codes its button list should offer.
struct ActionListCase {
    const char* name;
    protocol::DeviceState state;
    std::vector<std::uint8_t> offered;
};

class ActionLists : public testing::TestWithParam<ActionListCase> {};

TEST_P(ActionLists, OfferTheModelsActionsThenOff) {
    const ActionListCase& c = GetParam();
    protocol::DeviceState s = c.state;
    // The buttons are replaced by one left single-press row holding the unnamed code 9. Its own
    // label must then stay out of the opened list.
    s.buttons = {{Side::Left, Press::Single, 9, 9, 0}};
    PanelBench bench(s, buttons());
    bench.open("##btn_Left_Single");
    // Codes 0 to 6 and 15 are each checked. The P20i and A20i omit 4, and the generic and
    // catalogue states offer only 15, the off entry.
    for (std::uint8_t code : {0, 1, 2, 3, 4, 5, 6, 15}) {
        const bool offered = std::ranges::find(c.offered, code) != c.offered.end();
        EXPECT_EQ(bench.ui().has(protocol::action_text(code)), offered) << int{code};
    }
    EXPECT_FALSE(bench.ui().has("Неизвестное действие (0x09)"));
    // Off is still in the list even where it is the only entry, and it sends 15 with enabled
    // false.
    bench.click("Выключено");
    EXPECT_EQ(bench.sent, (std::vector<Command>{cmd::SetButton{Side::Left, Press::Single, 15, false}}));
}

INSTANTIATE_TEST_SUITE_P(Models, ActionLists,
                         testing::Values(ActionListCase{"P20i", p20i_state(), {0, 1, 2, 3, 5, 6, 15}},
                                         ActionListCase{"A20i", a20i_state(), {0, 1, 2, 3, 5, 6, 15}},
                                         ActionListCase{"P30i", p30i_state(), {0, 1, 2, 3, 4, 5, 6, 15}},
                                         ActionListCase{"Generic", read_only_state(), {15}},
                                         ActionListCase{"Catalog", catalog_state(), {15}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every section for every kind of model ------------------------------------------

struct ModelCase {
    const char* name;
    protocol::DeviceState state;
    // Only read-only cases expect nothing sent. Writable cases may send anything.
    bool read_only;  // the window draws the settings inside a disabled group
};

class AllSections : public testing::TestWithParam<ModelCase> {};

// Draws what the window would draw for the model, opens every combo box in
// turn, and clicks every recorded item: ImGui's assertions abort on any
// unbalanced begin/end or push/pop, and a disabled group sends nothing.
TEST_P(AllSections, DrawAndOperateWithoutAssertions) {
    const ModelCase& c = GetParam();
    // A speaker model gets only the speaker equalizer section, drawn outside the disabled group.
    const bool speaker = protocol::info(c.state.model).protocol.kind == protocol::ProtocolKind::SpeakerA31X1;
    const bool read_only = c.read_only;
    PanelBench bench(c.state, [speaker, read_only](ui::PanelContext& ctx) {
        if (speaker) {
            ui::speaker_equalizer_section(ctx);
            return;
        }
        // BeginDisabled and EndDisabled must pair, even when read_only is false, or ImGui asserts.
        ImGui::BeginDisabled(read_only);
        ui::earbud_equalizer_section(ctx);
        // The noise section is drawn only when the state has a noise block, since that section
        // reads that block.
        if (ctx.state.noise) ui::noise_section(ctx);
        ui::modes_section(ctx);
        ui::buttons_section(ctx);
        ImGui::EndDisabled();
    });
    // The equalizer's shown preset is seeded from the state, as the window would seed it, before
    // the first frame.
    bench.eq.shown_preset = c.state.eq_preset;
    bench.frame();
    // A combo is opened only if this model drew it. Each popup is closed before the next one
    // opens.
    for (const char* combo : {"##eq_preset", "##anc_mode", "##auto_power_off", "##btn_Left_Single"}) {
        if (!bench.ui().has(combo)) continue;
        bench.open(combo);
        bench.dismiss();
    }
    // Clicks only the items that were drawn. On a read-only model, the disabled group must swallow
    // every click.
    for (const char* item : {"Бас", "Свой", "Сбросить в 0", "Прозрачность", kGaming, kDual, "обычный"}) {
        if (bench.ui().has(item)) bench.click(item);
    }
    if (read_only) {
        EXPECT_TRUE(bench.sent.empty());
    }
    // Speaker and earbud equalizers label their preset combo differently.
    EXPECT_TRUE(bench.shows(speaker ? "Пресет эквалайзера:" : "Пресет:"));
}

INSTANTIATE_TEST_SUITE_P(Models, AllSections,
                         testing::Values(ModelCase{"P20i", p20i_state(), false},
                                         ModelCase{"P30i", p30i_state(), false},
                                         ModelCase{"A20i", a20i_state(), false},
                                         ModelCase{"ReadOnly", read_only_state(), true},
                                         ModelCase{"Catalog", catalog_state(), true},
                                         ModelCase{"Select4Go", speaker_state(0), false},
                                         ModelCase{"Select4GoCustom", speaker_state(0xFE), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushlink::test
