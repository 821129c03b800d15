// The terminal mode end to end: the real option parser, terminal mode, worker
// and link against an emulated device, with both output streams captured.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.hpp"
#include "cli/terminal.hpp"
#include "common/text.hpp"
#include "protocol/frame.hpp"
#include "emulator/emulated_device.hpp"
#include "emulator/state_builder.hpp"
#include "support/captured_stream.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::cli {
namespace {

using namespace std::chrono_literals;
using protocol::DeviceState;
using protocol::Model;
using emulator::EmulatedDevice;
using emulator::EmulatorDialer;
using Clock = std::chrono::steady_clock;

// Tests the terminal mode against emulated devices. The run helper parses real arguments, builds a
// TerminalPlatform from an emulator dialer, a saved-record callback and two captured streams,
// calls run_cli, and returns the error text, both outputs and the elapsed time. Each test then
// compares the output with a fixed printout or with state_text of the expected state, and checks
// the frames the emulated device received. Two fixtures work without the run helper: OwnLinkCurves
// keeps the curves file in a string through its own platform callbacks, and WaitForState feeds a
// worker event channel by hand.
constexpr const char* kMac = "00:11:22:33:44:55";

// Dereferences find_by_id's result without a check, so every id passed here in this file must be
// in the model table.
const protocol::ModelInfo& entry(std::string_view id) { return *protocol::find_by_id(id); }

using test::CapturedStream;

// Collects what one run_cli call left behind. Tests compare the whole strings, so any extra line
// on either stream fails them.
struct Outcome {
    std::optional<std::string> error;  // the full text of a run-time error
    // Everything written to the standard-output stream during the run.
    std::string out;
    // Everything written to the error stream: warnings, echoes and, with -v, the packet log.
    std::string err;
    // Wall time from building the platform to run_cli's return, used by the timing bounds below.
    std::chrono::milliseconds took{};
};

// Runs one terminal-mode invocation to completion. The saved record and the window finder let
// tests stand in for the configuration file and a running window.
Outcome run(const std::vector<std::string>& args, std::shared_ptr<transport::Dialer> dialer,
            config::SavedDevice saved = {}, WindowFinder find_window = {}) {
    auto options = parse_options(args);
    // A parse failure marks the test failed and returns an empty Outcome. Its error is empty too,
    // so the output checks are what catch it.
    if (!options) {
        ADD_FAILURE() << options.error().full_text();
        return {};
    }
    CapturedStream out;
    CapturedStream err;
    const auto start = Clock::now();
    // The lambda copies saved, so each call returns the same record no matter how often the
    // platform asks.
    TerminalPlatform platform{std::move(dialer), [saved] { return saved; }, out.file(), err.file()};
    platform.find_window = std::move(find_window);
    auto result = run_cli(*options, platform);
    Outcome outcome;
    // The time is taken before the streams are finished, so it covers only the run itself.
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!result) outcome.error = result.error().full_text();
    outcome.out = out.finish();
    outcome.err = err.finish();
    return outcome;
}

// Every terminal run here starts as --cli with the fixed address. Extra options follow in the
// order given, and that order is the order the settings are sent.
std::vector<std::string> args_with(std::initializer_list<const char*> extra) {
    std::vector<std::string> args = {"--cli", "--mac", kMac};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The command ids the device received, state requests (01 01, 01 04) left out.
std::vector<protocol::CommandId> settings_frames(const EmulatedDevice& device) {
    std::vector<protocol::CommandId> out;
    for (const auto& frame : device.frames()) {
        // The remaining frames keep their arrival order, so equality with an expected vector
        // checks both the set of commands and their sequence.
        if (frame.command == protocol::kStateCommand || frame.command == protocol::kSpeakerChargingCommand) continue;
        out.push_back(frame.command);
    }
    return out;
}

// Counts matches that do not overlap, because each search resumes after the previous match. For
// example, "aaaa" holds "aa" twice, not three times.
std::size_t count_of(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A P30i state chosen here (not the emulator's sample), printed in full below.
DeviceState chosen_p30i() {
    using protocol::ButtonSlot;
    DeviceState s;
    s.model = Model::p30i();
    s.serial = "3959QA0000000001";
    s.firmware1 = "03.10";
    s.firmware2 = "03.09";
    // With 100, 40 and charging2 set, the battery line reads "100% / 40% (заряжается)": the
    // charging mark follows only the second value.
    s.battery1 = 100;
    s.battery2 = 40;
    s.charging2 = true;
    s.tws_both = true;
    s.host_left = true;
    // The printout shows this preset id as the manual equaliser with id 65278.
    s.eq_preset = 0xFEFE;
    // Bands are in tenths of a decibel: 10 prints as +1.0, -120 as -12.0 and 5 as +0.5. The
    // printout lists eight bands at 100 Гц to 12800 Гц.
    s.eq_bands = std::array<std::int16_t, 10>{10, -20, 0, 0, 5, 0, 0, -120, 0, 0};
    // Builds a slot whose three nibble fields all hold the same value, so each side and press has
    // one action.
    const auto slot = [](Side side, Press press, std::uint8_t nibble) {
        return ButtonSlot{side, press, nibble, nibble, nibble};
    };
    s.buttons = {slot(Side::Left, Press::Single, 6),  slot(Side::Right, Press::Single, 6),
                 slot(Side::Left, Press::Double, 2),  slot(Side::Right, Press::Double, 3),
                 slot(Side::Left, Press::Triple, 5),  slot(Side::Right, Press::Triple, 15),
                 slot(Side::Left, Press::Long, 4),    slot(Side::Right, Press::Long, 4)};
    s.ambient_cycle = 0x03;
    // The last three numbers appear in the printout as the manual level 2, the adaptive value 1
    // and the sensitivity 6.
    s.noise = protocol::NoiseState{false, false, Ambient::Normal, AncMode::Manual, Scene::Transport, 2, 1, 6};
    // A disabled auto power-off prints as "Выключено" on the Автоотключение line.
    s.auto_power_off = protocol::AutoPowerOff{false, 0};
    s.gaming = true;
    s.touch_tone = false;
    s.surround = true;
    s.low_battery_prompt = false;
    s.dual_connections = true;
    return s;
}

// The exact printout of chosen_p30i, written out by hand. It checks state_text's layout
// independently, while other tests compare against state_text itself.
constexpr std::string_view kChosenP30iPrintout =
    "Модель:          soundcore P30i (A3959)\n"
    "Поддержка:       полная поддержка\n"
    "Прошивка:        03.10 / 03.09\n"
    "Серийный номер:  3959QA0000000001\n"
    "Батарея:         100% / 40% (заряжается)\n"
    "TWS:             оба наушника (хост: левый)\n"
    "Эквалайзер:      Ручной (id 65278)\n"
    "Полосы EQ:       100 Гц +1.0, 200 Гц -2.0, 400 Гц +0.0, 800 Гц +0.0, 1600 Гц +0.5, 3200 Гц +0.0, "
    "6400 Гц +0.0, 12800 Гц -12.0\n"
    "Шумоподавление:  Обычный\n"
    "Режим ANC:       Ручной\n"
    "Ручной уровень:  2\n"
    "Адаптивный:      1\n"
    "Чувствительность: 6\n"
    "Мультисцена:     Транспорт\n"
    "Шум ветра:       выкл (обнаружен: выкл)\n"
    "Цикл кнопки:     шумоподавление, прозрачность\n"
    "Игровой режим:   вкл\n"
    "Звуковой отклик: выкл\n"
    "Объёмный звук:   вкл\n"
    "Автоотключение:  Выключено\n"
    "Низкий заряд:    выкл\n"
    "Два устройства:  вкл\n"
    "Кнопки:\n"
    "  Л · 1 нажатие    Пауза / воспроизведение\n"
    "  П · 1 нажатие    Пауза / воспроизведение\n"
    "  Л · 2 нажатия    Предыдущий трек\n"
    "  П · 2 нажатия    Следующий трек\n"
    "  Л · 3 нажатия    Голосовой помощник\n"
    "  П · 3 нажатия    Выключено\n"
    "  Л · удержание    Режим шумоподавления\n"
    "  П · удержание    Режим шумоподавления\n";

// ---------------------------------------------------------------------------
// One printout per model family, no settings.

TEST(TerminalMode, P30iWithoutSettingsPrintsTheConnectionLineAndOneState) {
    auto device = std::make_shared<EmulatedDevice>(chosen_p30i());
    const Outcome o = run(args_with({}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);
    // The connection line comes first and is followed by a single state printout, with no "after
    // settings" section.
    EXPECT_EQ(o.out, std::string("Подключено: 00:11:22:33:44:55\n") + std::string(kChosenP30iPrintout));
    EXPECT_EQ(o.err, "");
    // Only the state requests were sent, so reading the state changes no setting.
    EXPECT_TRUE(settings_frames(*device).empty());
    // Disconnect at the end: the device sees its connection closed.
    EXPECT_TRUE(device->wait_until_closed(2s));
}

TEST(TerminalMode, DumpEndsEveryPrintoutWithTheStatePacket) {
    auto device = std::make_shared<EmulatedDevice>(chosen_p30i());
    // --dump with one setting, so there are two printouts, and each must end with its own state
    // packet.
    const Outcome o = run(args_with({"--dump", "--touch-tone", "on"}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);
    DeviceState after = chosen_p30i();
    after.touch_tone = true;
    // The packet is built with the emulator's own builder and shown as hex after its length of 79,
    // so the check pins the printout to the exact bytes.
    const std::string before_dump = fmt::format("Пакет состояния (79 байт): {}\n",
                                                text::hex(emulator::build_state_payload(chosen_p30i())));
    const std::string after_dump =
        fmt::format("Пакет состояния (79 байт): {}\n", text::hex(emulator::build_state_payload(after)));
    std::string expected_after(kChosenP30iPrintout);
    // The second printout differs from the first only in the touch-tone line, so the first
    // printout is copied and that one line is edited.
    expected_after.replace(expected_after.find("Звуковой отклик: выкл"), std::string_view("Звуковой отклик: выкл").size(),
                           "Звуковой отклик: вкл");
    EXPECT_EQ(o.out, "Подключено: 00:11:22:33:44:55\n" + std::string(kChosenP30iPrintout) + before_dump +
                         "\nПосле применения настроек:\n" + expected_after + after_dump);
    EXPECT_EQ(o.err, "");
}

// A model family to print. The model is a factory called inside the test, so each case builds its
// Model there.
struct FamilyCase {
    const char* name;
    std::function<Model()> model;
};

// Lets gtest show the case by its name instead of raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class EveryFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(EveryFamily, PrintsTheDeviceState) {
    const Model model = GetParam().model();
    const DeviceState state = emulator::sample_state(model);
    auto device = std::make_shared<EmulatedDevice>(state);
    const Outcome o = run(args_with({}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);
    // Expected text comes from state_text with the same false flag the terminal uses here, so this
    // checks that each family reaches that printer.
    EXPECT_EQ(o.out, "Подключено: 00:11:22:33:44:55\n" + state_text(state, false));
    EXPECT_EQ(o.err, "");  // no settings: no read-only warning either
}

// Uses each case's name as the test-name suffix, so the names must be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Models, EveryFamily,
    ::testing::Values(FamilyCase{"P20i", [] { return Model::p20i(); }},
                      FamilyCase{"GenericReadOnlyLiberty4", [] { return Model::generic(entry("A3953")); }},
                      FamilyCase{"SpeakerSelect4Go", [] { return Model::generic(entry("A31X1")); }},
                      FamilyCase{"SpeakerMotionPlus", [] { return Model::generic(entry("A3116")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Settings.

TEST(TerminalMode, P20iSettingsAreAppliedInOrderAndPrintedAfterwards) {
    const DeviceState before = emulator::sample_state(Model::p20i());
    auto device = std::make_shared<EmulatedDevice>(before);
    // Two settings in a fixed order. The frames below must arrive in this same order.
    const Outcome o = run(args_with({"--preset", "3", "--gaming", "on"}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);

    DeviceState after = before;
    after.eq_preset = 3;
    after.gaming = true;
    // Each printout comes from a state the device reported, so the second printout proves the
    // device applied both changes.
    EXPECT_EQ(o.out, "Подключено: 00:11:22:33:44:55\n" + state_text(before, false) +
                         "\nПосле применения настроек:\n" + state_text(after, false));
    // Preset 3 is printed by name, with its id kept in brackets.
    EXPECT_NE(o.out.find("\nЭквалайзер:      Bass Reducer (id 3)\n"), std::string::npos);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(settings_frames(*device), (std::vector<protocol::CommandId>{{0x02, 0x83}, {0x01, 0x87}}));
}

// "--anc next" follows the device's button cycle (noise cancelling and
// transparency here) from the mode the device is in when the setting goes
// out: from normal, outside the cycle, to noise cancelling, then on to
// transparency.
TEST(TerminalMode, AncNextStepsThroughTheDevicesOwnCycle) {
    auto device = std::make_shared<EmulatedDevice>(chosen_p30i());
    // Two identical "next" options each step the cycle once from the mode reached so far.
    const Outcome o = run(args_with({"--anc", "next", "--anc", "next"}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);
    // The device ends in transparency after one step to noise cancelling and a second to
    // transparency.
    EXPECT_EQ(device->state().noise->ambient, Ambient::Transparency);
    const auto after = o.out.find("После применения настроек:");
    ASSERT_NE(after, std::string::npos);
    EXPECT_NE(o.out.find("\nШумоподавление:  Прозрачность\n", after), std::string::npos);
    // Both steps use the same command id, sent twice.
    EXPECT_EQ(settings_frames(*device), (std::vector<protocol::CommandId>{{0x06, 0x81}, {0x06, 0x81}}));
}

TEST(TerminalMode, VerboseEchoesEachSettingAndThePacketLog) {
    auto device = std::make_shared<EmulatedDevice>(Model::p30i());
    const Outcome o = run(args_with({"-v", "--anc", "transparency"}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);
    // Packet-log lines are indented by two spaces. The run opens with the channel log and the
    // first state request before any setting.
    EXPECT_TRUE(o.err.starts_with("  RFCOMM-канал 10 открыт\n  → 08ee00000001010a0002\n  ← 09ff000001"));
    // The setting echo has no indent, which keeps it apart from the log lines.
    const auto echo = o.err.find("\n→ SetAmbient(Transparency)\n");
    ASSERT_NE(echo, std::string::npos);
    // The setting's frame is logged after the echo, and the state request after it.
    EXPECT_NE(o.err.find("\n  → 08ee0000000681", echo), std::string::npos);
    EXPECT_NE(o.err.find("\n  → 08ee00000001010a0002\n", echo), std::string::npos);
    // Exactly one unindented echo line, one for each setting given.
    EXPECT_EQ(count_of(o.err, "\n→ "), 1u);
}

TEST(TerminalMode, ReadOnlyWarningOnceBeforeTheSettingsAndRawStillSent) {
    auto device = std::make_shared<EmulatedDevice>(Model::generic(entry("A3953")));
    // Raw frames are given as hex with an optional space, a colon, then payload bytes. The two
    // forms used here both parse.
    const Outcome o =
        run(args_with({"--raw", "0187:01", "--raw", "01 83:00"}), std::make_shared<EmulatorDialer>(device));
    ASSERT_EQ(o.error, std::nullopt);
    // The read-only warning names the model, comes once for two raw options, and is the only text
    // on the error stream.
    EXPECT_EQ(o.err, "предупреждение: для Liberty 4 настройки не поддерживаются; будут отправлены только --raw\n");
    // Raw frames go out on a read-only model, in the order given.
    EXPECT_EQ(settings_frames(*device), (std::vector<protocol::CommandId>{{0x01, 0x87}, {0x01, 0x83}}));
    // The after-settings printout still follows, because raw options count as settings.
    EXPECT_NE(o.out.find("\nПосле применения настроек:\n"), std::string::npos);
}

TEST(TerminalMode, CatalogModelWarningNamesTheIdAndExperimentalModelHasNone) {
    auto catalog = std::make_shared<EmulatedDevice>(Model::catalog(entry("A3961")));
    // A catalog model is picked with --model, and its warning names it by the catalogue id A3961.
    const Outcome c = run(args_with({"--model", "A3961", "--raw", "0187"}), std::make_shared<EmulatorDialer>(catalog));
    ASSERT_EQ(c.error, std::nullopt);
    EXPECT_EQ(c.err, "предупреждение: для A3961 настройки не поддерживаются; будут отправлены только --raw\n");

    auto experimental = std::make_shared<EmulatedDevice>(Model::a20i());
    const Outcome e = run(args_with({"--touch-tone", "off"}), std::make_shared<EmulatorDialer>(experimental));
    ASSERT_EQ(e.error, std::nullopt);
    // An experimental model takes settings without a warning. Its status appears only in the
    // Поддержка line.
    EXPECT_EQ(e.err, "");
    EXPECT_NE(e.out.find("\nПоддержка:       экспериментально\n"), std::string::npos);
}

// Settings the worker refuses: each is named with its reason whatever -v says,
// the final state is still printed, and the run fails.
struct RefusedCase {
    // Case name for the gtest suffix.
    const char* name;
    // Factory for the emulated model.
    std::function<Model()> model;
    // Options after --cli --mac, in send order.
    std::vector<std::string> settings;
    // Expected error-stream lines, each printed with a trailing newline.
    std::vector<std::string> warnings;
    // run_cli's error text, giving refused and total settings counts.
    const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, AreWarnedAndFailTheRun) {
    const auto& c = GetParam();
    auto device = std::make_shared<EmulatedDevice>(c.model());
    // Built by hand rather than with args_with, because the settings are std::string and args_with
    // takes C strings.
    std::vector<std::string> args = {"--cli", "--mac", kMac};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const Outcome o = run(args, std::make_shared<EmulatorDialer>(device));
    // An Outcome error is compared with a C string, so an absent error fails every case here.
    EXPECT_EQ(o.error, c.error);
    std::string warnings;
    for (const auto& w : c.warnings) warnings += w + "\n";
    EXPECT_EQ(o.err, warnings);
    // Refused settings still lead to the after-settings printout, so the user sees the device's
    // real state.
    EXPECT_NE(o.out.find("\nПосле применения настроек:\nМодель:"), std::string::npos) << o.out;
    // Refused at once: no setting waits out its four seconds.
    EXPECT_LT(o.took, 3000ms);
}

// In each case the error counts refused settings against all settings. For example, NoNoiseBlock
// has three, of which --anc and --wind are refused: "2 из 3". Raw options count in the total, as
// ReadOnlyModel's "1 из 2" shows.
INSTANTIATE_TEST_SUITE_P(
    Worker, RefusedSettings,
    ::testing::Values(
        RefusedCase{"UnknownPreset",
                    [] { return Model::p30i(); },
                    {"--preset", "99"},
                    {"предупреждение: настройка SetPreset(99) отклонена: неизвестный пресет"},
                    "отклонено настроек: 1 из 1"},
        RefusedCase{"ReadOnlyModel",
                    [] { return Model::generic(entry("A3953")); },
                    {"--gaming", "on", "--raw", "0187:01"},
                    {"предупреждение: для Liberty 4 настройки не поддерживаются; будут отправлены только --raw",
                     "предупреждение: настройка SetGaming(true) отклонена: модель без поддержки настроек"},
                    "отклонено настроек: 1 из 2"},
        RefusedCase{"NoNoiseBlock",
                    [] { return Model::p20i(); },
                    {"--touch-tone", "on", "--anc", "noise", "--wind", "on"},
                    {"предупреждение: настройка SetAmbient(NoiseCanceling) отклонена: у P20i нет шумоподавления",
                     "предупреждение: настройка SetWindSuppression(true) отклонена: у P20i нет шумоподавления"},
                    "отклонено настроек: 2 из 3"},
        RefusedCase{"NoGamingModeOnAnA20i",
                    [] { return Model::a20i(); },
                    {"--gaming", "on"},
                    {"предупреждение: настройка SetGaming(true) отклонена: у A20i нет игрового режима"},
                    "отклонено настроек: 1 из 1"},
        RefusedCase{"NoGamingModeOnAP2Mini",
                    [] { return Model::p2mini(); },
                    {"--gaming", "off", "--touch-tone", "off"},
                    {"предупреждение: настройка SetGaming(false) отклонена: у P2 Mini нет игрового режима"},
                    "отклонено настроек: 1 из 2"},
        RefusedCase{"TheSpeakerTakesOnlyItsEqualizer",
                    [] { return Model::generic(entry("A31X1")); },
                    {"--speaker-preset", "3", "--touch-tone", "on"},
                    {"предупреждение: настройка SetTouchTone(true) отклонена: у Select 4 Go нет звукового отклика"},
                    "отклонено настроек: 1 из 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever has arrived is taken at once and only its newest state printed;
// log lines keep their order, and the link's end is told after the state.
TEST(Watch, PrintsOnlyTheNewestOfTheStatesWaiting) {
    // All events are queued before watch_events runs, so it finds the whole burst waiting at once.
    auto [tx, rx] = make_channel<WorkerEvent>();
    DeviceState state = chosen_p30i();
    // Nine states with battery1 from 10 to 90, each followed by a log line. Only the last state,
    // with 90, may be printed.
    for (int battery = 10; battery <= 90; battery += 10) {
        state.battery1 = static_cast<std::uint8_t>(battery);
        tx.send(ev::State{state});
        tx.send(ev::Log{fmt::format("← {}", battery)});
    }
    // The Closed event comes after all the states, so the newest state must be printed before the
    // closing line.
    tx.send(ev::Closed{});
    CapturedStream out;
    CapturedStream err;
    // With the first flag set, log lines reach err with a two-space indent, as the expected text
    // shows.
    watch_events(rx, true, false, out.file(), err.file());
    EXPECT_EQ(out.finish(), state_text(state, false));
    std::string logs;
    for (int battery = 10; battery <= 90; battery += 10) logs += fmt::format("  ← {}\n", battery);
    // Log lines are not coalesced: all nine appear in order, then the closed message.
    EXPECT_EQ(err.finish(), logs + "соединение закрыто\n");

    // A worker that ends without a Closed: the newest state still comes out.
    auto [tx2, rx2] = make_channel<WorkerEvent>();
    tx2.send(ev::State{chosen_p30i()});
    tx2.send(ev::State{state});
    { auto gone = std::move(tx2); }
    CapturedStream out2;
    // Uses the process's stderr, since only the standard output is checked here.
    watch_events(rx2, false, false, out2.file(), stderr);
    EXPECT_EQ(out2.finish(), state_text(state, false));
}

// The one long wait of this suite: the device goes quiet after the first
// setting, so no state comes within 4 s; the next setting is still sent.
TEST(TerminalMode, SettingWithoutANewStateWarnsAfterFourSecondsAndGoesOn) {
    auto device = std::make_shared<EmulatedDevice>(Model::p30i());
    // Runs beside the terminal run and silences the device only while the first setting is waiting
    // for its state.
    std::thread saboteur([device] {
        // Silent from the first setting frame (the 01 01 of the connection is frame 1) …
        if (!device->wait_for_frames(2, 10s)) return;
        device->set_silent(true);
        // … until the second setting arrives.
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const auto frames = settings_frames(*device);
            // The second setting frame has arrived, so the device may speak again.
            if (frames.size() >= 2) break;
            std::this_thread::sleep_for(5ms);
        }
        // Turned back on before the second setting is answered, so only the first setting times
        // out.
        device->set_silent(false);
    });
    const Outcome o = run(args_with({"--gaming", "on", "--touch-tone", "off"}), std::make_shared<EmulatorDialer>(device));
    saboteur.join();
    ASSERT_EQ(o.error, std::nullopt);
    // Exactly one warning, naming the setting whose state never came. The run does not fail.
    EXPECT_EQ(o.err, "предупреждение: состояние не обновилось после SetGaming(true)\n");
    EXPECT_EQ(settings_frames(*device), (std::vector<protocol::CommandId>{{0x01, 0x87}, {0x01, 0x83}}));
    // The gaming change shows in the state the second setting brought.
    EXPECT_NE(o.out.find("После применения настроек:\n"), std::string::npos);
    // The last printout shows gaming on, which was applied even though its own state never
    // arrived.
    EXPECT_NE(o.out.rfind("Игровой режим:   вкл\nЗвуковой отклик: выкл\n"), std::string::npos);
    // Exactly one four-second wait plus some margin. A second timeout would push the run past the
    // upper bound.
    EXPECT_GE(o.took, 4000ms);
    EXPECT_LT(o.took, 6500ms);
}

// ---------------------------------------------------------------------------
// Watching.

TEST(TerminalMode, WatchPrintsNewStatesAndEndsWhenTheDeviceCloses) {
    auto device = std::make_shared<EmulatedDevice>(chosen_p30i());
    auto options = parse_options(args_with({"--watch"}));
    ASSERT_TRUE(options.has_value());
    CapturedStream out;
    CapturedStream err;
    Result<void> result;
    // The watch never returns on its own, so it runs on a thread until the device closes.
    std::thread terminal([&] {
        result = run_cli(*options, TerminalPlatform{std::make_shared<EmulatorDialer>(device),
                                                    [] { return config::SavedDevice{}; }, out.file(), err.file()});
    });
    const std::string first = "Подключено: 00:11:22:33:44:55\n" + std::string(kChosenP30iPrintout);
    // Waits until the output is exactly the connection line and the first printout. A printout
    // from a second state would make this wait fail.
    ASSERT_TRUE(out.wait_until([&](const std::string& t) { return t == first; }, 5s));

    // A state the device reports on its own is printed as it comes.
    DeviceState changed = chosen_p30i();
    changed.battery1 = 90;
    // The emulator's state is updated first, so later requests agree with the frame injected next.
    device->set_state(changed);
    // An unrequested state frame. The watch prints it as a further printout.
    device->inject(emulator::encode_device_frame(protocol::kStateCommand, emulator::build_state_payload(changed)));
    const std::string second = first + state_text(changed, false);
    EXPECT_TRUE(out.wait_until([&](const std::string& t) { return t == second; }, 5s));

    // Closing from the device side is what ends the watch.
    device->close();
    terminal.join();
    // A watch ended by the device closing still counts as a successful run.
    ASSERT_TRUE(result.has_value()) << result.error().full_text();
    EXPECT_EQ(out.finish(), second);
    // The loss is reported once on the error stream, with the reason.
    EXPECT_EQ(err.finish(), "соединение потеряно: наушники закрыли соединение\n");
}

// ---------------------------------------------------------------------------
// Address, channel and model from the options and the configuration file.

struct TargetCase {
    // Case name for the gtest suffix.
    const char* name;
    // Full argument list, starting with --cli.
    std::vector<std::string> args;
    // The record the configuration callback returns.
    config::SavedDevice saved;
    // The emulator dialer answers only on this channel, so dialling any other channel fails.
    std::uint8_t answering_channel;          // the only channel the device answers on
    // Checked against the first entry of the dialer's record of dialled channels.
    std::uint8_t expected_first_channel;     // the first channel dialled
    // The whole first line of standard output.
    const char* expected_connection_line;
    // The Модель line that must follow directly.
    const char* expected_model_line;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetChoice : public ::testing::TestWithParam<TargetCase> {};

// The device is an A20i whose serial names no model: only a model handed to
// the worker makes the printout say A20i (detection by length gives P20i).
TEST_P(TargetChoice, UsesOptionsThenTheSavedRecord) {
    const auto& c = GetParam();
    DeviceState state = emulator::sample_state(Model::a20i());
    // A serial that matches no model pattern, so the model line shows which source chose the
    // model.
    state.serial = "QQQQ";
    auto device = std::make_shared<EmulatedDevice>(state);
    auto dialer = std::make_shared<EmulatorDialer>(device, c.answering_channel);
    const Outcome o = run(c.args, dialer, c.saved);
    ASSERT_EQ(o.error, std::nullopt);
    // At least one dial is required before the first channel can be read.
    ASSERT_FALSE(dialer->dialled_channels().empty());
    EXPECT_EQ(dialer->dialled_channels().front(), c.expected_first_channel);
    EXPECT_TRUE(o.out.starts_with(std::string(c.expected_connection_line) + "\n" + c.expected_model_line + "\n"))
        << o.out.substr(0, 120);
}

// A saved A20i at one address on channel 5. Cases that use another address drop the channel and
// fall back to the search that starts at 10.
const config::SavedDevice kSaved{Model::a20i(), "AA:BB:CC:DD:EE:FF", 5};

// Options win over the saved record. The saved address and channel are used only when no address
// is typed or the typed one matches exactly. The saved model is kept even for another address.
// Uppercase and lowercase addresses count as different.
INSTANTIATE_TEST_SUITE_P(
    Config, TargetChoice,
    ::testing::Values(
        TargetCase{"EverythingSaved", {"--cli"}, kSaved, 5, 5, "Подключено: AA:BB:CC:DD:EE:FF",
                   "Модель:          soundcore A20i (A3948)"},
        TargetCase{"SameAddressTyped", {"--cli", "--mac", "AA:BB:CC:DD:EE:FF"}, kSaved, 5, 5,
                   "Подключено: AA:BB:CC:DD:EE:FF", "Модель:          soundcore A20i (A3948)"},
        TargetCase{"ChannelOptionWins", {"--cli", "--channel", "7"}, kSaved, 7, 7, "Подключено: AA:BB:CC:DD:EE:FF",
                   "Модель:          soundcore A20i (A3948)"},
        TargetCase{"OtherAddressSearchesButKeepsSavedModel", {"--cli", "--mac", "11:22:33:44:55:66"}, kSaved, 10, 10,
                   "Подключено: 11:22:33:44:55:66", "Модель:          soundcore A20i (A3948)"},
        TargetCase{"AddressComparedByteForByte", {"--cli", "--mac", "aa:bb:cc:dd:ee:ff"}, kSaved, 10, 10,
                   "Подключено: aa:bb:cc:dd:ee:ff", "Модель:          soundcore A20i (A3948)"},
        TargetCase{"ModelOptionWins", {"--cli", "--model", "P20i"}, kSaved, 5, 5, "Подключено: AA:BB:CC:DD:EE:FF",
                   "Модель:          soundcore P20i (A3949)"},
        TargetCase{"ModelAutoUsesSavedModel", {"--cli", "--model", "auto"}, kSaved, 5, 5,
                   "Подключено: AA:BB:CC:DD:EE:FF", "Модель:          soundcore A20i (A3948)"},
        TargetCase{"NothingSavedDetects", {"--cli", "--mac", "11:22:33:44:55:66"}, config::SavedDevice{}, 10, 10,
                   "Подключено: 11:22:33:44:55:66", "Модель:          soundcore P20i (A3949)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures.

TEST(TerminalMode, NoAddressAnywhereFailsBeforeDialling) {
    auto dialer = std::make_shared<EmulatorDialer>();
    // The saved record has a model and a channel but no address, and that is not enough to dial.
    const Outcome o = run({"--cli"}, dialer, config::SavedDevice{Model::p30i(), std::nullopt, 3});
    EXPECT_EQ(o.error, "укажите MAC-адрес: --mac AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    // The error comes before any dial, and nothing is printed.
    EXPECT_TRUE(dialer->dials().empty());
}

// A window of the program that runs and holds no link (the demo's after a
// disconnect by hand).
class IdleWindow final : public WindowLink {
public:
    // An empty view, default constructed.
    const WindowView& view() const override { return view_; }
    // Every setting fails as not connected.
    Result<std::optional<std::string>> apply(std::string_view, std::string_view) override {
        return std::unexpected(Error("не подключено"));
    }
    // Reports no change without waiting.
    Result<bool> wait_change(std::chrono::milliseconds) override { return false; }
    Result<bool> follow(int) override { return false; }
    // Saving fails just as apply does.
    Result<std::optional<std::string>> save_curve(std::string_view) override {
        return std::unexpected(Error("не подключено"));
    }
    // Deleting succeeds with no message.
    Result<std::optional<std::string>> delete_curve(std::string_view) override { return std::nullopt; }

private:
    WindowView view_;
};

// Without an address, the idle window is the reason, not a missing --mac;
// an address given or saved still gets a link of its own.
TEST(TerminalMode, AnIdleWindowIsNamedWhenNoAddressIsGivenOrSaved) {
    const auto idle = [] { return std::make_unique<IdleWindow>(); };
    auto dialer = std::make_shared<EmulatorDialer>();
    // The window finder returns the idle window, and no address is given or saved.
    const Outcome o = run({"--cli"}, dialer, config::SavedDevice{}, idle);
    EXPECT_EQ(o.error,
              "окно hushlink не подключено к наушникам: подключите их в окне или укажите --mac AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(o.out, "");
    // The idle window is named in the error, and no dial is made.
    EXPECT_TRUE(dialer->dials().empty());

    for (const auto& [args, saved] : {std::pair{args_with({}), config::SavedDevice{}},
                                      std::pair{std::vector<std::string>{"--cli"}, kSaved}}) {
        auto device = std::make_shared<EmulatedDevice>(emulator::sample_state(Model::a20i()));
        auto reached = std::make_shared<EmulatorDialer>();
        // A default answer that leads to the A20i emulator, so the run's own dial succeeds.
        reached->set_default(EmulatorDialer::Answer{device});
        const Outcome own = run(args, reached, saved, idle);
        EXPECT_EQ(own.error, std::nullopt);
        EXPECT_FALSE(reached->dials().empty());
    }
}

TEST(TerminalMode, ConnectionFailureIsTheWorkersErrorText) {
    auto dialer = std::make_shared<EmulatorDialer>();  // every channel refuses
    const Outcome o = run(args_with({"--preset", "1"}), dialer);
    ASSERT_TRUE(o.error.has_value());
    // The worker's message starts with the channel failure and the address. Only the prefix is
    // fixed.
    EXPECT_TRUE(o.error->starts_with("не удалось открыть RFCOMM-канал к 00:11:22:33:44:55")) << *o.error;
    // Nothing is printed before the connection, not even the connection line.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

TEST(TerminalMode, MalformedAddressIsReportedByTheWorker) {
    // Only checks that some error text comes back and nothing reaches standard output.
    const Outcome o = run({"--cli", "--mac", "not-an-address"}, std::make_shared<EmulatorDialer>());
    ASSERT_TRUE(o.error.has_value());
    EXPECT_FALSE(o.error->empty());
    EXPECT_EQ(o.out, "");
}

// ---------------------------------------------------------------------------
// The saved curves over the run's own link: the curves file read and written
// here, as no window keeps it.

class OwnLinkCurves : public ::testing::Test {
protected:
    // Starts on preset 2, so the device is on a preset rather than its own curve, until a test
    // sends bands.
    OwnLinkCurves() {
        DeviceState state = emulator::sample_state(Model::p30i());
        state.eq_preset = 2;
        device = std::make_shared<EmulatedDevice>(state);
    }

    // Like run, but the curves come from and go to the fixture's string. usage is written only
    // when the run fails, set to whether the error is a usage error.
    Outcome run_curves(const std::vector<std::string>& args, int* usage = nullptr) {
        auto options = parse_options(args);
        if (!options) {
            ADD_FAILURE() << options.error().full_text();
            return {};
        }
        CapturedStream out;
        CapturedStream err;
        TerminalPlatform platform{std::make_shared<EmulatorDialer>(device), [] { return config::SavedDevice{}; },
                                  out.file(), err.file()};
        // Every run parses the current text, so a save in one run shows in the next.
        platform.load_curves = [this] { return config::CurveBook::parse(file); };
        platform.save_curves = [this](const config::CurveBook& book) -> Result<void> {
            // The formatted book replaces the text as a whole.
            file = book.format();
            return {};
        };
        auto result = run_cli(*options, platform);
        Outcome outcome;
        if (!result) {
            outcome.error = result.error().full_text();
            if (usage != nullptr) *usage = result.error().kind() == ErrorKind::Usage;
        }
        outcome.out = out.finish();
        outcome.err = err.finish();
        return outcome;
    }

    // Each run_curves builds a fresh dialer around this pointer, so replacing it points later runs
    // at another device. The emulated state persists between runs.
    std::shared_ptr<EmulatedDevice> device;
    // Curves file text, read and written by each run_curves.
    std::string file;  // the curves file's text
};

TEST_F(OwnLinkCurves, SavedListedAppliedAndDeleted) {
    // The name is given with spaces around it and stored trimmed, as the file text below shows.
    Outcome o = run_curves(args_with({"--eq", "3,2,1,0,-1,-2,-3,-4", "--save-curve", " Кино "}));
    ASSERT_EQ(o.error, std::nullopt) << o.err;
    EXPECT_NE(o.out.find("\nКривая «Кино» сохранена\n"), std::string::npos) << o.out;
    // A header line, then one name=kind line with every band written to one decimal.
    EXPECT_EQ(file, "# hushlink: curves\nКино=earbuds 3.0,2.0,1.0,0.0,-1.0,-2.0,-3.0,-4.0\n");

    // Back on a preset, then the curve by its name: the manual bands go out.
    ASSERT_EQ(run_curves(args_with({"--preset", "0"})).error, std::nullopt);
    device->clear_frames();
    o = run_curves(args_with({"--curve", "Кино"}));
    ASSERT_EQ(o.error, std::nullopt) << o.err;
    // The curve goes out as one frame.
    EXPECT_EQ(settings_frames(*device), (std::vector<protocol::CommandId>{{0x02, 0x83}}));
    const std::string after = o.out.substr(o.out.find("После применения настроек:"));
    // Checks the first three of the stored bands in the printout after settings.
    EXPECT_NE(after.find("Полосы EQ:       100 Гц +3.0, 200 Гц +2.0, 400 Гц +1.0"), std::string::npos) << after;

    // Listing and deleting dial nothing.
    device->clear_frames();
    // No address is given, and listing still succeeds.
    o = run_curves({"--cli", "--list-curves"});
    ASSERT_EQ(o.error, std::nullopt);
    EXPECT_EQ(o.out, "Кино  наушники: 3.0, 2.0, 1.0, 0.0, -1.0, -2.0, -3.0, -4.0 дБ\n");
    o = run_curves({"--cli", "--delete-curve", "Кино", "--list-curves"});
    ASSERT_EQ(o.error, std::nullopt);
    // In one run the listing is printed before the deletion message.
    EXPECT_EQ(o.out, "Кино  наушники: 3.0, 2.0, 1.0, 0.0, -1.0, -2.0, -3.0, -4.0 дБ\nКривая «Кино» удалена\n");
    EXPECT_EQ(file, "# hushlink: curves\n");
    EXPECT_EQ(run_curves({"--cli", "--list-curves"}).out, "Сохранённых кривых нет\n");
    // Neither listing nor deleting dialled the device.
    EXPECT_TRUE(device->frames().empty());
}

TEST_F(OwnLinkCurves, AnUnknownNameIsAUsageErrorBeforeAnythingIsSent) {
    // One stored curve under another name, so the requested name is unknown.
    file = "# hushlink: curves\nВечер=speaker 0.0,1.0,2.0\n";
    for (const char* option : {"--curve", "--delete-curve"}) {
        int usage = 0;
        // --preset 3 comes first, yet the unknown name stops the run before anything is sent.
        const Outcome o = run_curves(args_with({"--preset", "3", option, "Фильмы"}), &usage);
        EXPECT_EQ(o.error, "неизвестная кривая «Фильмы»; список кривых: --list-curves") << option;
        EXPECT_TRUE(usage) << option;
        EXPECT_TRUE(device->frames().empty()) << option;
    }
    // A failed run leaves the file text as it was.
    EXPECT_EQ(file, "# hushlink: curves\nВечер=speaker 0.0,1.0,2.0\n");
}

TEST_F(OwnLinkCurves, AnUnreadableFileIsToldAndNotWrittenOver) {
    // A FIFO in the file's place: never read, never replaced.
    test::TempDir home("hushlink-curves");
    // A FIFO at the curves path. Opening it for reading would block, so the loader must refuse it
    // as not a regular file.
    ASSERT_EQ(::mkfifo((home / "curves").c_str(), 0600), 0);
    CapturedStream out;
    CapturedStream err;
    TerminalPlatform platform{std::make_shared<EmulatorDialer>(device), [] { return config::SavedDevice{}; },
                              out.file(), err.file()};
    // The real load and save against the path, not the string-backed callbacks.
    platform.load_curves = [&] { return config::CurveBook::load(home / "curves"); };
    platform.save_curves = [&](const config::CurveBook& book) { return book.save(home / "curves"); };
    const auto listed = run_cli(*parse_options(std::vector<std::string>{"--cli", "--list-curves"}), platform);
    // Listing still succeeds and treats the unreadable file as empty.
    EXPECT_TRUE(listed);
    const auto saved = run_cli(*parse_options(args_with({"--eq", "1,1,1,1,1,1,1,1", "--save-curve", "Кино"})), platform);
    ASSERT_FALSE(saved);
    // Saving is refused, so the unreadable file is not replaced by a book that would lose its
    // contents.
    EXPECT_EQ(saved.error().message(), fmt::format("файл {} не прочитан и не перезаписан", (home / "curves").string()));
    EXPECT_TRUE(out.finish().starts_with("Сохранённых кривых нет\n"));
    // One warning from each of the two runs.
    EXPECT_EQ(count_of(err.finish(), fmt::format("предупреждение: файл кривых не прочитан: {} — не обычный файл\n",
                                                 (home / "curves").string())),
              2u);
    // The FIFO is still in place after both runs.
    EXPECT_TRUE(std::filesystem::is_fifo(home / "curves"));
}

TEST_F(OwnLinkCurves, OnlyACustomCurveIsSaved) {
    // The device is on preset 2, so there is no custom curve to save.
    const Outcome o = run_curves(args_with({"--save-curve", "Бас"}));
    EXPECT_EQ(o.error, "P30i сейчас на пресете, а не на своей кривой: сначала задайте полосы (--eq или --speaker-eq)");
    EXPECT_EQ(file, "");

    // An earbud curve sent to a speaker is refused as --eq would be.
    file = "# hushlink: curves\nКино=earbuds 3.0,2.0,1.0,0.0,-1.0,-2.0,-3.0,-4.0\n";
    // A speaker built with protocol::identity rather than Model::generic.
    device = std::make_shared<EmulatedDevice>(emulator::sample_state(protocol::identity(entry("A31X1"))));
    const Outcome speaker = run_curves(args_with({"--curve", "Кино"}));
    // The earbud curve counts as one refused setting, the same outcome as --eq would give on this
    // speaker.
    EXPECT_EQ(speaker.error, "отклонено настроек: 1 из 1");
    EXPECT_TRUE(settings_frames(*device).empty());
}

// ---------------------------------------------------------------------------
// wait_for_state against a hand-fed event channel.

class WaitForState : public ::testing::Test {
protected:
    // Each test gets a fresh channel, with both ends kept so tests can send first and wait
    // afterwards.
    WaitForState() {
        auto [tx, rx] = make_channel<WorkerEvent>();
        events_tx = std::move(tx);
        events_rx = std::move(rx);
    }
    // The stream is closed before its buffer is freed, because closing it may write the buffer
    // again.
    ~WaitForState() override {
        if (err_) std::fclose(err_);
        std::free(err_buffer_);  // open_memstream's buffer outlives the stream
    }
    // Opens the in-memory stream on first use. A test that never calls err leaves both fields
    // null.
    std::FILE* err() {
        if (!err_) err_ = open_memstream(&err_buffer_, &err_size_);
        return err_;
    }
    std::string err_text() {
        // open_memstream updates the buffer pointer and size only on flush or close, so the flush
        // must come before reading them.
        std::fflush(err_);
        return std::string(err_buffer_, err_size_);
    }
    // A P20i sample state that differs only in its preset, so the returned state shows which event
    // was taken.
    static DeviceState state_with_preset(std::uint16_t preset) {
        DeviceState s = emulator::sample_state(Model::p20i());
        s.eq_preset = preset;
        return s;
    }

    Sender<WorkerEvent> events_tx;
    Receiver<WorkerEvent> events_rx;

private:
    std::FILE* err_ = nullptr;
    char* err_buffer_ = nullptr;
    std::size_t err_size_ = 0;
};

TEST_F(WaitForState, ReturnsTheNewestOfABurstOnceQuiet) {
    // Connecting is not a state or a log line, and it writes nothing to err.
    events_tx.send(ev::Connecting{kMac});
    events_tx.send(ev::State{state_with_preset(1)});
    events_tx.send(ev::Log{"← 09ff"});
    events_tx.send(ev::State{state_with_preset(2)});
    const auto start = Clock::now();
    // A 4 s limit and a 350 ms quiet time. The call returns once no event arrives for the quiet
    // time, with the last state seen.
    auto got = wait_for_state(events_rx, 4s, 350ms, true, err());
    const auto took = Clock::now() - start;
    ASSERT_TRUE(got.has_value());
    // The outer result is a success and the inner optional holds a state.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->eq_preset, 2);
    EXPECT_EQ(err_text(), "  ← 09ff\n");
    // It waits at least one quiet period after the burst, but nowhere near the 4 s limit.
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 700ms);
}

TEST_F(WaitForState, LogLinesOnlyWhenVerbose) {
    events_tx.send(ev::Log{"RFCOMM-канал 10 открыт"});
    events_tx.send(ev::State{state_with_preset(0)});
    // The verbose flag is false, so the log line is consumed and not printed.
    ASSERT_TRUE(wait_for_state(events_rx, 4s, 10ms, false, err()).has_value());
    EXPECT_EQ(err_text(), "");
}

TEST_F(WaitForState, NothingWithinTheTimeOutIsNoState) {
    const auto start = Clock::now();
    // With no event the full 1 s limit passes. The quiet time only applies once something has
    // arrived.
    auto got = wait_for_state(events_rx, 1s, 300ms, false, err());
    const auto took = Clock::now() - start;
    ASSERT_TRUE(got.has_value());
    // A timeout is a success with no state, not an error.
    EXPECT_FALSE(got->has_value());
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 1300ms);
}

TEST_F(WaitForState, ClosedWithAndWithoutText) {
    events_tx.send(ev::Closed{"таймаут отправки"});
    // Closed with a text makes that text the error.
    auto with_text = wait_for_state(events_rx, 4s, 300ms, false, err());
    ASSERT_FALSE(with_text.has_value());
    EXPECT_EQ(with_text.error().full_text(), "таймаут отправки");

    // The earlier state is discarded: a later Closed turns the whole wait into an error.
    events_tx.send(ev::State{state_with_preset(0)});  // a state before the close does not help
    events_tx.send(ev::Closed{std::nullopt});
    auto without = wait_for_state(events_rx, 4s, 300ms, false, err());
    ASSERT_FALSE(without.has_value());
    // Without a text the error is the default closed message.
    EXPECT_EQ(without.error().full_text(), "соединение закрыто");
}

TEST_F(WaitForState, WorkerGone) {
    // Assigning an empty sender drops the only live one, so the receiver sees the channel end.
    events_tx = Sender<WorkerEvent>();  // the only sender goes away
    auto got = wait_for_state(events_rx, 4s, 300ms, false, err());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().full_text(), "поток ввода-вывода завершился");
}

}  // namespace
}  // namespace hushlink::cli
