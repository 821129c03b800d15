// Every catalogue row against its description: the state decoded from the
// emulated device's packet, the JSON keys, the window's sections, the tray's
// entries and the settings refused all follow protocol::capabilities().

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "emulator/state_builder.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "protocol/battery.hpp"
#include "protocol/capabilities.hpp"
#include "protocol/settings.hpp"
#include "state_json/json.hpp"
#include "tray/device_menu.hpp"

namespace hushlink::test {
namespace {

using protocol::Capabilities;
using protocol::DeviceState;
using protocol::ModelInfo;
using protocol::PresetTable;

// Every catalogue row, by id.
std::vector<std::string> rows() {
    // Each catalogue id becomes one test parameter and, through the naming lambda at the
    // instantiation below, the test's name too.
    std::vector<std::string> out;
    for (const ModelInfo& e : protocol::entries()) out.emplace_back(e.id);
    return out;
}

// The packet the emulated device sends, with every switch on: a layout that
// carries the gaming byte or the touch tone reads it as on.
DeviceState decoded(protocol::Model model) {
    // Every switch is forced on and the packet is rebuilt from the state, so a decoded switch
    // reads true only where the model's layout carries that byte. That lets the checks below
    // compare the decoded value straight against the capability flag.
    DeviceState device = emulator::sample_state(model);
    device.gaming = true;
    device.touch_tone = true;
    device.raw = emulator::build_state_payload(device);
    auto state = protocol::parse_state(model, device.raw);
    // A parse failure is recorded with its error text, and a default state is returned, so the
    // comparisons that follow fail instead of reading an empty result.
    EXPECT_TRUE(state) << state.error().full_text();
    return state ? *state : DeviceState{};
}

// One command of every kind, and the part of the description that lets the model take it.
struct Setting {
    // The command handed to protocol::encode_settings for each model.
    Command command;
    // Given the model's capabilities, this tells whether the command should encode.
    // RefusesWhatItLacksByName also asks that the model be writable.
    std::function<bool(const Capabilities&)> taken;
};

const std::vector<Setting>& settings() {
    using C = const Capabilities&;
    // Built once and shared by every parameter. The Raw entry always reports true, because raw
    // frames are expected to encode even on models that are not writable.
    static const std::vector<Setting> all = {
        {cmd::SetPreset{2}, [](C c) { return c.presets != PresetTable::None; }},
        {cmd::SetCustomEq{}, [](C c) { return c.curve.kind == protocol::CurveKind::Earbud; }},
        {cmd::SetSpeakerPreset{1}, [](C c) { return c.presets == PresetTable::Speaker; }},
        {cmd::SetSpeakerCustomEq{}, [](C c) { return c.curve.kind == protocol::CurveKind::Speaker; }},
        {cmd::SetGaming{true}, [](C c) { return c.gaming; }},
        {cmd::SetTouchTone{true}, [](C c) { return c.touch_tone; }},
        {cmd::SetButton{Side::Left, Press::Single, 3, true}, [](C c) { return c.has_buttons(); }},
        {cmd::ResetButtons{}, [](C c) { return c.has_buttons(); }},
        {cmd::SetAmbient{Ambient::Transparency}, [](C c) { return c.has_mode(Ambient::Transparency); }},
        {cmd::NextAmbient{}, [](C c) { return c.has_noise(); }},
        {cmd::SetWindSuppression{false}, [](C c) { return c.has_noise(); }},
        {cmd::SetAmbientCycle{7}, [](C c) { return c.ambient_cycle; }},
        {cmd::SetSurround{true}, [](C c) { return c.surround; }},
        {cmd::SetAutoPowerOff{true, 1}, [](C c) { return c.auto_power_off; }},
        {cmd::SetLowBatteryPrompt{true}, [](C c) { return c.low_battery_prompt; }},
        {cmd::SetDualConnections{true}, [](C c) { return c.dual_connections; }},
        {cmd::Raw{{0x01, 0x87}, {0x01}}, [](C) { return true; }},
    };
    return all;
}

class EveryModel : public ::testing::TestWithParam<std::string> {
protected:
    // Every harness frame calls the app's layout into the rig's shell. The harness is declared
    // after rig, so rig already exists when this lambda first runs.
    EveryModel() : harness([this] { rig.app->layout(rig.shell); }, ImVec2(900, 3000), false) {}

    // Dereferenced without a check, because every parameter comes from rows(), and so from an id
    // the catalogue holds.
    const ModelInfo& entry = *protocol::find_by_id(GetParam());
    const protocol::Model model = protocol::identity(entry);
    const Capabilities caps = protocol::capabilities(model);
    AppRig rig;
    ImGuiHarness harness;
};

// Each optional field of the decoded state must be present exactly when the description says the
// model has that feature.
TEST_P(EveryModel, DecodesWhatItsDescriptionCarries) {
    const DeviceState s = decoded(model);
    EXPECT_EQ(s.gaming, caps.gaming);
    EXPECT_EQ(s.touch_tone, caps.touch_tone);
    EXPECT_EQ(s.buttons.size(), caps.button_slots);
    EXPECT_EQ(s.noise.has_value(), caps.has_noise());
    EXPECT_EQ(s.ambient_cycle.has_value(), caps.ambient_cycle);
    EXPECT_EQ(s.surround.has_value(), caps.surround);
    EXPECT_EQ(s.auto_power_off.has_value(), caps.auto_power_off);
    EXPECT_EQ(s.low_battery_prompt.has_value(), caps.low_battery_prompt);
    EXPECT_EQ(s.dual_connections.has_value(), caps.dual_connections);
    EXPECT_EQ(s.volume.has_value(), caps.volume);
    EXPECT_EQ(protocol::batteries(s).size(), caps.batteries);
    // A model with a charging update gets two state request frames, and any other model gets one.
    EXPECT_EQ(protocol::state_request_frames(model).size(), caps.charging_update ? 2u : 1u);
}

TEST_P(EveryModel, WritesTheJsonKeysItsDescriptionCarries) {
    // The JSON is written from the same decoded state, so a key's presence follows the decoded
    // fields.
    const state_json::Json j = state_json::state_to_json(decoded(model));
    EXPECT_EQ(j.contains("tws"), caps.tws);
    EXPECT_EQ(j.contains("equalizer"), caps.presets != PresetTable::None);
    EXPECT_EQ(j.contains("buttons"), caps.has_buttons());
    EXPECT_EQ(j.contains("noise"), caps.has_noise());
    EXPECT_EQ(j.contains("ambient_cycle"), caps.ambient_cycle);
    EXPECT_EQ(j.contains("volume"), caps.volume);
    // A missing "modes" object falls back to an empty one, so each of its four keys then reads as
    // absent.
    const state_json::Json modes = j.value("modes", state_json::Json::object());
    EXPECT_EQ(modes.contains("gaming"), caps.gaming);
    EXPECT_EQ(modes.contains("touch_tone"), caps.touch_tone);
    EXPECT_EQ(modes.contains("surround"), caps.surround);
    EXPECT_EQ(modes.contains("auto_power_off"), caps.auto_power_off);
    // The band count is checked only where an equalizer object carries bands_db.
    if (j.contains("equalizer") && j["equalizer"].contains("bands_db")) {
        EXPECT_EQ(j["equalizer"]["bands_db"].size(), caps.eq_bands);
    }
    // Charging counts as written if any battery entry has a "charging" key. A missing battery
    // object gives no entries, and so false.
    const bool charging = std::ranges::any_of(j.value("battery", state_json::Json::object()).items(),
                                              [](const auto& b) { return b.value().contains("charging"); });
    EXPECT_EQ(charging, caps.charging);
}

TEST_P(EveryModel, TheWindowShowsItsSectionsAndSaysOnceWhyItsSettingsAreOff) {
    // The window must see a connected session for this model before it draws the device's
    // sections.
    Probe::status(rig.resident->session, session::status::Connected{model, 10});
    rig.app->device_state = decoded(model);
    harness.frames(3);
    const auto drew = [&](std::string_view text) { return harness.drew_text(text); };
    // Counts exact matches among the drawn texts, so a banner drawn twice fails the once-only
    // checks below.
    const auto times = [&](std::string_view text) {
        const auto texts = harness.drawn_texts();
        return std::count(texts.begin(), texts.end(), std::string(text));
    };
    // An earbud preset table always gets the equalizer heading. A speaker table gets it only when
    // the model is writable.
    EXPECT_EQ(drew("Эквалайзер"),
              caps.presets == PresetTable::Earbud || (caps.presets == PresetTable::Speaker && caps.writable));
    EXPECT_EQ(drew("Шумоподавление"), caps.has_noise());
    EXPECT_EQ(drew("Режимы"), caps.has_modes());
    EXPECT_EQ(drew("Кнопки"), caps.has_buttons());
    EXPECT_EQ(harness.has("Сбросить кнопки"), caps.has_buttons());
    EXPECT_EQ(harness.has("Игровой режим (низкая задержка)"), caps.gaming);
    EXPECT_EQ(harness.has("Звуковой отклик"), caps.touch_tone);
    // Nothing speaks of changing what is not changed.
    EXPECT_EQ(drew("Пресет сохраняется в наушниках"), caps.writable && caps.presets == PresetTable::Earbud);
    EXPECT_EQ(drew("Назначение применяется сразу"), caps.writable && caps.has_buttons());
    // Why the settings are off, or that only the equalizer is set: once, with the note once.
    const bool equalizer_only = caps.writable && !caps.has_settings_beside_equalizer();
    // The disabled-settings banner names the model and its support level. It appears once on a
    // read-only model and never on a writable one.
    EXPECT_EQ(times(fmt::format("{}: {}. Настройки отключены.", protocol::short_name(model),
                                protocol::display_text(entry.support))),
              caps.writable ? 0 : 1);
    EXPECT_EQ(times("Доступно переключение пресетов эквалайзера; остальные настройки — только чтение."),
              equalizer_only ? 1 : 0);
    // The catalogue note is drawn once, except when the equalizer-only sentence takes its place.
    EXPECT_EQ(times(entry.note), equalizer_only ? 0 : 1);
}

TEST_P(EveryModel, TheTrayOffersWhatTheModelTakes) {
    // The menu is built from status and state alone, with an empty third argument, and no window
    // is involved.
    const auto menu = tray::device_menu(session::status::Connected{model, 10}, decoded(model), {});
    const auto has = [&](std::int32_t id) {
        return std::ranges::any_of(menu.items, [id](const tray::MenuItem& item) { return item.id == id; });
    };
    // A noise mode item's id is kNoiseModeId offset by the Ambient value, here transparency.
    EXPECT_EQ(has(tray::kNoiseModeId + static_cast<std::int32_t>(Ambient::Transparency)),
              caps.writable && caps.has_noise());
    EXPECT_EQ(has(tray::kEqualizerId), caps.writable && caps.presets != PresetTable::None);
    // Disconnect is offered whatever the model.
    EXPECT_TRUE(has(tray::kDisconnectId));
}

TEST_P(EveryModel, RefusesWhatItLacksByName) {
    const DeviceState s = decoded(model);
    for (const Setting& setting : settings()) {
        // Names the command in any failure message, since one test walks every setting.
        SCOPED_TRACE(debug_text(setting.command));
        const bool raw = std::holds_alternative<cmd::Raw>(setting.command);
        const auto frames = protocol::encode_settings(setting.command, &s, entry);
        // Raw frames always encode. Any other command encodes only on a writable model whose
        // description grants it.
        EXPECT_EQ(frames.has_value(), raw || (caps.writable && setting.taken(caps)));
        // A model that takes settings names itself and the one it lacks.
        if (!frames && caps.writable && frames.error() != protocol::Refusal::SpeakerOnly) {
            const std::string text = protocol::refusal_text(frames.error(), setting.command, model);
            EXPECT_TRUE(text.starts_with(fmt::format("у {} нет ", protocol::short_name(model)))) << text;
        }
    }
}

// Tests are named by catalogue id, so a failure shows which row broke.
INSTANTIATE_TEST_SUITE_P(Catalogue, EveryModel, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace hushlink::test
