// Every message of the channel survives the codec with values that differ
// from the defaults, and what is not a message is an error, not a crash.

#include "window_channel/codec.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "emulator/state_builder.hpp"

namespace hushlink::window_channel {
namespace {

using namespace std::chrono_literals;

// Takes the emulator's sample and overrides several fields, including nested noise and power-off
// settings and the raw bytes, so that a round trip that drops or resets one of them fails the
// equality checks below.
protocol::DeviceState sample_state() {
    protocol::DeviceState state = emulator::sample_state(protocol::Model::p30i());
    state.battery1 = 55;
    state.charging2 = true;
    state.noise = protocol::NoiseState{true, true, Ambient::Transparency, AncMode::MultiScene, Scene::Indoor, 4, 2, 7};
    state.auto_power_off = protocol::AutoPowerOff{true, 2};
    state.surround = false;
    state.raw = {0x09, 0xff, 0x00};
    return state;
}

// Covers both sides of each optional the codec carries: one device with a model and one without,
// one stored answer with bytes and one empty, and a battery point whose second level is absent. A
// round trip that loses either form shows up as a mismatch.
SessionCopy sample_session() {
    SessionCopy copy;
    copy.status = session::status::Failed{"не удалось открыть RFCOMM-канал", true, true};
    copy.address = "AA:BB:CC:DD:EE:FF";
    copy.state = sample_state();
    copy.devices = {scan::FoundDevice{protocol::Model::p30i(), "AC:12:2F:00:00:01", "soundcore P30i", true, true},
                    scan::FoundDevice{std::nullopt, "11:22:33:44:55:66", "Телефон", false, false}};
    copy.scanning = true;
    copy.scan_error = "нет адаптера";
    copy.target_address = "AC:12:2F:00:00:01";
    copy.log.lines = {{"→ 08ee00000001010a0002", session::LineKind::PollRequest}, {"Подключено", session::LineKind::Message}};
    copy.log.answers[{0x01, 0x01}] = protocol::Bytes{1, 2, 3};
    copy.log.answers[{0x06, 0x01}] = std::nullopt;
    copy.battery_history = {session::BatteryPoint{std::chrono::steady_clock::time_point(5s), {70, std::nullopt}}};
    return copy;
}

// One sample for each ToWindow alternative. Snapshot nests sample_session, so the whole session
// copy, the view state and the window prefs with a negative x position are checked through that
// one message.
std::vector<ToWindow> to_window_samples() {
    ViewState view;
    view.sections = {{"Режимы", false}, {"Кнопки", true}};
    view.central_scroll = 120.5f;
    view.autoscroll = false;
    view.log_filter = "01 01";
    view.imgui_settings = "[Window][hushlink]\nPos=0,0\n";
    ui::WindowPrefs prefs{ui::Point{-20, 40}, ui::Size{800, 600}, true, 420};
    return {
        to_window::Snapshot{sample_session(), ProgramState{true, true}, prefs, view,
                            {config::SavedCurve{"Бас", protocol::CurveKind::Earbud, {30, -15, 0, 0, 0, 0, 0, 0}}},
                            true},
        to_window::Status{session::status::Connected{protocol::Model::generic(*protocol::find_by_id("A3947")), 12},
                          "AA:BB:CC:DD:EE:FF"},
        to_window::State{sample_state()},
        to_window::Devices{{scan::FoundDevice{protocol::Model::a20i(), "AA:BB:CC:DD:EE:FF", "A20i", true, false}},
                           false, std::string("занято")},
        to_window::Target{"AA:BB:CC:DD:EE:FF"},
        to_window::Log{session::LogOp{session::LogOp::Kind::Add, "← 09ff"}},
        to_window::Batteries{{session::BatteryPoint{std::chrono::steady_clock::time_point(9s), {10, 20}}}, true},
        to_window::Program{ProgramState{false, true,
                                        {ui::ProgramSwitch{ui::ProgramSwitchId::Reconnect,
                                                           "Переподключаться автоматически", false,
                                                           std::string("нет доступа к BlueZ")}}}},
        to_window::Show{},
        to_window::Focus{},
        to_window::Repaint{},
        to_window::Hide{},
        to_window::Close{},
        to_window::Curves{{config::SavedCurve{"Зал", protocol::CurveKind::Speaker, {1, 2, 3}}}},
    };
}

// One sample for each ToResident alternative. Moved carries no position, so an absent point must
// survive the trip. ViewSaved has an empty log filter next to non-empty sections.
std::vector<ToResident> to_resident_samples() {
    return {
        to_resident::Opened{ui::Point{3, 4}, ui::Size{640, 480}, true},
        to_resident::OpenFailed{"не удалось открыть окно: нет графического сеанса"},
        to_resident::Moved{std::nullopt, ui::Size{700, 500}},
        to_resident::Presence{true, false},
        to_resident::ExchangePanel{true, 333},
        to_resident::CloseRequested{},
        to_resident::HideRequested{},
        to_resident::QuitRequested{},
        to_resident::Send{cmd::SetButton{Side::Right, Press::Long, 5, true}},
        to_resident::Log{"строка"},
        to_resident::ClearLog{},
        to_resident::StartScan{},
        to_resident::SelectDevice{scan::FoundDevice{protocol::Model::p20i(), "00:11:22:33:44:55", "P20i", true, false}},
        to_resident::Connect{},
        to_resident::Disconnect{},
        to_resident::ViewSaved{ViewState{{{"Эквалайзер", true}}, 3.0f, true, false, "", "ini"}},
        to_resident::SetSwitch{ui::ProgramSwitchId::Autostart, true},
        to_resident::EditCurve{CurveEditKind::Rename, config::SavedCurve{"Бас", protocol::CurveKind::Earbud, {}}, "Басы"},
    };
}

// The set counts distinct variant indices rather than samples. Comparing it with the variant's
// size makes the test fail when a new ToWindow alternative is added without a sample here.
TEST(Codec, EveryMessageToTheWindowComesBackAsItWent) {
    std::set<std::size_t> kinds;
    for (const ToWindow& message : to_window_samples()) {
        SCOPED_TRACE(message.index());
        kinds.insert(message.index());
        const auto back = decode_to_window(encode(message));
        ASSERT_TRUE(back.has_value()) << back.error().full_text();
        // Needs operator== over the whole variant. The decoded message must match the sent one
        // exactly, nested containers included.
        EXPECT_EQ(*back, message);
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<ToWindow>);
}

// Mirrors the test above for the other direction. Its index count likewise fails when a ToResident
// alternative has no sample.
TEST(Codec, EveryMessageToTheResidentComesBackAsItWent) {
    std::set<std::size_t> kinds;
    for (const ToResident& message : to_resident_samples()) {
        SCOPED_TRACE(message.index());
        kinds.insert(message.index());
        const auto back = decode_to_resident(encode(message));
        ASSERT_TRUE(back.has_value()) << back.error().full_text();
        EXPECT_EQ(*back, message);
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<ToResident>);
}

// Every command a panel can send, each with values off its defaults.
TEST(Codec, EveryCommandComesBackAsItWent) {
    // Each command travels inside a Send message, because a command is encoded only as part of
    // ToResident. The numeric arguments include negative and boundary-looking values, so signed
    // and wide fields get exercised.
    const std::vector<Command> commands = {
        cmd::Connect{"AA:BB:CC:DD:EE:FF", protocol::Model::p30i(), 12}, cmd::Disconnect{}, cmd::Refresh{},
        cmd::Shutdown{}, cmd::SetPreset{65278}, cmd::SetSpeakerPreset{3}, cmd::SetSpeakerCustomEq{{-60, 0, 60}},
        cmd::SetCustomEq{{-120, -1, 0, 1, 2, 3, 4, 134}}, cmd::SetGaming{true}, cmd::SetTouchTone{true},
        cmd::SetButton{Side::Left, Press::Triple, 15, false}, cmd::ResetButtons{},
        cmd::SetAmbient{Ambient::Normal}, cmd::SetAncMode{AncMode::Adaptive}, cmd::SetManualAnc{5},
        cmd::SetAdaptiveAnc{4}, cmd::SetWindSuppression{true}, cmd::SetSensitivity{10},
        cmd::SetMultiScene{Scene::Custom}, cmd::SetAmbientCycle{5}, cmd::SetSurround{true},
        cmd::SetAutoPowerOff{true, 3}, cmd::SetLowBatteryPrompt{true}, cmd::SetDualConnections{true},
        cmd::Raw{{0x01, 0x87}, {0x01, 0xff}}, cmd::NextAmbient{}};
    // Checks only the count, not that each alternative appears. The list must hold as many entries
    // as Command has alternatives, so a new command without an entry here fails the test.
    ASSERT_EQ(commands.size(), std::variant_size_v<Command>);
    for (const Command& command : commands) {
        // The trace labels a failing case with the command's own text instead of a variant index.
        SCOPED_TRACE(debug_text(command));
        const ToResident message = to_resident::Send{command};
        const auto back = decode_to_resident(encode(message));
        ASSERT_TRUE(back.has_value()) << back.error().full_text();
        EXPECT_EQ(*back, message);
    }
}

// Inputs run from empty and truncated text, through JSON of the wrong shape (an array, an unknown
// tag, a tag with no value, a non-numeric tag), to a well-formed message whose content does not
// resolve. Every one of them must fail.
TEST(Codec, WhatIsNoMessageIsAnError) {
    for (const std::string bytes : {"", "{", "[]", "{\"t\":99,\"v\":{}}", "{\"t\":1}", "{\"t\":\"x\",\"v\":{}}",
                                    // A model the catalogue does not have.
                                    "{\"t\":1,\"v\":{\"status\":{\"t\":2,\"v\":{\"model\":{\"kind\":4,\"id\":\"Z9\"},\"channel\":1}}}}"}) {
        SCOPED_TRACE(bytes);
        const auto message = decode_to_window(bytes);
        ASSERT_FALSE(message.has_value());
        // The same error text is required for every kind of bad input, so a parse failure and an
        // unresolved model cannot be told apart by the message.
        EXPECT_EQ(message.error().message(), "сообщение окна не прочитано");
    }
}

// A device name that is not UTF-8 is carried replaced, not thrown on.
TEST(Codec, BytesThatAreNotUtf8AreReplaced) {
    // The length is passed explicitly so the std::string holds exactly these two bytes.
    const ToWindow message = to_window::Target{std::string("\xff\xfe", 2)};
    const auto back = decode_to_window(encode(message));
    ASSERT_TRUE(back.has_value());
    // Two input bytes give two separate replacement sequences, so each invalid byte is replaced on
    // its own rather than the pair being replaced as one.
    EXPECT_EQ(std::get<to_window::Target>(*back).address, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace hushlink::window_channel
