// What the desktop is told: low batteries with their hysteresis, a lost
// connection and the same device back.

#include "session/alerts.hpp"

#include <gtest/gtest.h>

#include "session/fakes.hpp"

namespace hushlink::test {
namespace {

using session::Alert;
using session::AlertKind;

// A session with its rules attached as the window attaches them.
struct AlertRig : SessionRig {
    AlertRig() {
        // Every change the session announces is passed through the rules, and whatever alerts they
        // return pile up in alerts until a report or a test takes them.
        session->observe([this](session::Change c) {
            for (auto& a : rules.on_change(*session, c)) alerts.push_back(std::move(a));
        });
    }
    // Announces a P30i on channel 12 and drains the queue, so any alert the connection raises is
    // already in alerts on return; the default address is the one low() puts into expected alerts.
    void connected(std::string mac = "AA:BB:CC:DD:EE:FF") {
        event(ev::Connected{protocol::Model::p30i(), std::move(mac), 12});
        process();
    }
    // One state report; returns the alerts it raised.
    std::vector<Alert> report(std::optional<std::uint8_t> left, std::optional<std::uint8_t> right,
                              bool left_charging = false) {
        // Only the left bud's charging flag can be steered; the right bud is always reported as
        // not charging, so its level always counts.
        auto s = p30i_state(left, right);
        s.charging1 = left_charging;
        s.charging2 = false;
        event(ev::State{s});
        process();
        // std::exchange hands back this report's alerts and empties the list, so each step is
        // checked against its own alerts only.
        return std::exchange(alerts, {});
    }

    session::AlertRules rules;
    std::vector<Alert> alerts;
};

// Builds the LowBattery alert expected from the P30i at the rig's default address; only the body
// and the critical flag differ between steps.
Alert low(std::string body, bool critical = false) {
    return Alert{AlertKind::LowBattery, "AA:BB:CC:DD:EE:FF", "P30i: низкий заряд", std::move(body), critical};
}

// One report in a sequence and exactly the alerts it must raise; an empty list means the report
// must stay quiet.
struct Step {
    std::optional<std::uint8_t> left, right;
    bool left_charging;
    std::vector<Alert> alerts;
};

struct BatteryCase {
    const char* name;
    std::vector<Step> steps;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class LowBattery : public ::testing::TestWithParam<BatteryCase> {};

// Each case starts from a fresh connection, so the rules hold no earlier crossing; the step index
// in the message points at the report that went wrong.
TEST_P(LowBattery, OncePerCrossingWithHysteresis) {
    AlertRig rig;
    rig.connected();
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        EXPECT_EQ(rig.report(step.left, step.right, step.left_charging), step.alerts) << "step " << i;
    }
}

// In the falling case only 20 and 10 raise these, the 10% one critical; 19, 11 and 5 stay quiet
// because their band was already crossed, and the climb back to 20 is too small to re-arm.
const auto kLeft20 = low("Левый наушник — 20%. Поставьте на зарядку.");
const auto kLeft10 = low("Левый наушник — 10%. Поставьте на зарядку.", true);

INSTANTIATE_TEST_SUITE_P(
    Sequences, LowBattery,
    ::testing::Values(
        BatteryCase{"falling",
                    {{30, 90, false, {}},
                     {21, 90, false, {}},
                     {20, 90, false, {kLeft20}},
                     {19, 90, false, {}},
                     {20, 90, false, {}},
                     {11, 90, false, {}},
                     {10, 90, false, {kLeft10}},
                     {5, 90, false, {}}}},
        BatteryCase{"wobbling around the threshold raises nothing more",
                    {{20, 90, false, {kLeft20}}, {24, 90, false, {}}, {20, 90, false, {}}, {18, 90, false, {}}}},
        BatteryCase{"five points above re-arms",
                    {{20, 90, false, {kLeft20}},
                     {25, 90, false, {}},
                     {19, 90, false, {low("Левый наушник — 19%. Поставьте на зарядку.")}}}},
        BatteryCase{"charging re-arms and is quiet",
                    {{20, 90, false, {kLeft20}},
                     {12, 90, true, {}},
                     {8, 90, true, {}},
                     {20, 90, false, {kLeft20}}}},
        BatteryCase{"a first report far down raises one alert",
                    {{7, 90, false, {low("Левый наушник — 7%. Поставьте на зарядку.", true)}}, {6, 90, false, {}}}},
        BatteryCase{"each bud for itself, those crossing together in one alert",
                    {{20, 15, false, {low("Левый наушник — 20%, правый — 15%. Поставьте на зарядку.")}},
                     {std::nullopt, 10, false, {low("Правый наушник — 10%. Поставьте на зарядку.", true)}},
                     {9, 9, false, {low("Левый наушник — 9%, правый — 9%. Поставьте на зарядку.", true)}}}},
        // The device's notification is replaced in place: the right bud's
        // first warning must not hide the empty left one, nor calm it down.
        BatteryCase{"a later alert names every low bud, as urgent as the lowest",
                    {{0, 60, false, {low("Левый наушник — 0%. Поставьте на зарядку.", true)}},
                     {0, 20, false, {low("Левый наушник — 0%, правый — 20%. Поставьте на зарядку.", true)}},
                     {0, 15, false, {}}}},
        BatteryCase{"a charging bud is not low",
                    {{15, 90, false, {low("Левый наушник — 15%. Поставьте на зарядку.")}},
                     {15, 10, true, {low("Правый наушник — 10%. Поставьте на зарядку.", true)}}}}),
    [](const auto& info) {
        // gtest test names may hold only letters, digits and underscores, so every other character
        // becomes '_', e.g. "a charging bud is not low" turns into a_charging_bud_is_not_low; the
        // unsigned char cast keeps isalnum defined for the bytes of non-ASCII text.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(LowBatteryDevices, TheSpeakerIsOneBatteryNamedAsSuch) {
    AlertRig rig;
    // With a speaker there is one battery: battery2 is left out even at 3%, and the body names the
    // device as a speaker rather than a left bud.
    const auto speaker = protocol::identity(*protocol::find_by_id("A31X1"));
    rig.event(ev::Connected{speaker, "11:22:33:44:55:66", 1});
    protocol::DeviceState s = emulator::sample_state(speaker);
    s.battery1 = 20;
    s.charging1 = false;
    s.battery2 = 3;  // not a battery on a speaker
    rig.event(ev::State{s});
    rig.process();
    EXPECT_EQ(rig.alerts, (std::vector<Alert>{{AlertKind::LowBattery, "11:22:33:44:55:66", "Select 4 Go: низкий заряд",
                                              "Колонка — 20%. Поставьте на зарядку.", false}}));
}

// The link reads the first state before it announces the connection, then
// polls: a device already low when it connects is told of once, under its
// own address, whatever device was connected before.
TEST(LowBatteryDevices, ADeviceAlreadyLowWhenItConnectsRaisesOneAlert) {
    AlertRig rig;
    // A first device connects and the user disconnects it, so the rules have already seen another
    // address before the low one arrives.
    rig.connected("11:22:33:44:55:66");
    rig.session->disconnect();
    rig.event(ev::Closed{});
    rig.process();

    auto low_state = p30i_state(10, 10);
    low_state.charging1 = low_state.charging2 = false;
    // A state that comes while still connecting raises nothing; once the connection is announced,
    // that stored state is reported once.
    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    rig.event(ev::State{low_state});
    rig.process();
    EXPECT_TRUE(rig.alerts.empty()) << "not yet connected";
    rig.connected();
    EXPECT_EQ(std::exchange(rig.alerts, {}),
              std::vector<Alert>{low("Левый наушник — 10%, правый — 10%. Поставьте на зарядку.", true)});
    // Later polls at 10 and then 9 stay in the band under 10 that was already reported, so neither
    // raises an alert.
    EXPECT_TRUE(rig.report(10, 10).empty()) << "the next poll";
    EXPECT_TRUE(rig.report(9, 10).empty());
}

TEST(ConnectionAlerts, LostUnexpectedlyThenBackButNotAfterTheUsersDisconnect) {
    AlertRig rig;
    // A first connection raises nothing, while a Closed with a reason becomes a ConnectionLost
    // whose body is that reason.
    rig.connected();
    EXPECT_TRUE(rig.alerts.empty()) << "a first connection is not news";

    rig.event(ev::Closed{"наушники закрыли соединение"});
    rig.process();
    EXPECT_EQ(rig.alerts, (std::vector<Alert>{{AlertKind::ConnectionLost, "AA:BB:CC:DD:EE:FF",
                                              "P30i: соединение потеряно", "наушники закрыли соединение", false}}));
    rig.alerts.clear();

    // Attempts that fail say nothing more; the connection back does.
    rig.event(ev::Connecting{"AA:BB:CC:DD:EE:FF"});
    rig.event(ev::Closed{"таймаут подключения"});
    rig.process();
    EXPECT_TRUE(rig.alerts.empty());
    // The reconnection's body names channel 12, the channel that connected() passes in its event.
    rig.connected();
    EXPECT_EQ(rig.alerts, (std::vector<Alert>{{AlertKind::ConnectedAgain, "AA:BB:CC:DD:EE:FF", "P30i: снова подключено",
                                              "Соединение восстановлено (канал 12).", false}}));
    rig.alerts.clear();

    // The user's own disconnect is no loss.
    rig.session->disconnect();
    rig.event(ev::Closed{});
    rig.process();
    // After the user's own disconnect, the next connection is not announced as ConnectedAgain
    // either.
    rig.connected();
    EXPECT_TRUE(rig.alerts.empty());
}

}  // namespace
}  // namespace hushlink::test
