// Following the saved device: when BlueZ reports it, after a lost link or a
// refused channel with growing pauses, never while BlueZ has it not or the
// machine sleeps, and never against the user's wish.

#include "session/reconnect.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include "session/fakes.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
using session::Clock;

constexpr const char* kSaved = "AA:BB:CC:DD:EE:FF";

struct ReconnectRig : SessionRig {
    static session::Start saved_start() {
        session::Start start;
        start.saved = config::SavedDevice{protocol::Model::p30i(), kSaved, 12};
        return start;
    }

    ReconnectRig() : SessionRig(saved_start()), reconnect(*session, [this] { return switch_on; }) {
        session->observe([this](session::Change c) { reconnect.on_change(c, now); });
    }
    // Lets time pass in steps of a frame, running the reconnector as the window does.
    void pass(std::chrono::milliseconds span) {
        for (auto end = now + span; now < end; now += 200ms) {
            process();
            reconnect.tick(now);
        }
    }
    std::size_t connects() {
        std::size_t n = 0;
        for (const auto& c : sent()) n += std::holds_alternative<cmd::Connect>(c) ? 1 : 0;
        return n;
    }
    void link_up() {
        event(ev::Connected{protocol::Model::p30i(), kSaved, 12});
        process();
    }
    void link_lost(const char* why = "наушники закрыли соединение") {
        event(ev::Closed{why});
        process();
    }

    Clock::time_point now{};
    bool switch_on = false;  // the user's switch, as the preferences keep it
    session::Reconnector reconnect;
};

TEST(Reconnect, WithTheSwitchOffNothingHappens) {
    ReconnectRig rig;
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    rig.link_up();
    rig.link_lost();
    rig.pass(120s);
    EXPECT_EQ(rig.connects(), 0u);
}

TEST(Reconnect, BlueZReportingTheSavedDeviceConnectsWithItsSavedChannel) {
    ReconnectRig rig;
    rig.switch_on = true;
    rig.reconnect.switched();
    rig.reconnect.on_bluez("11:11:11:11:11:11", true, rig.now);  // another device
    EXPECT_TRUE(rig.sent().empty());
    rig.reconnect.on_bluez("aa:bb:cc:dd:ee:ff", true, rig.now);
    EXPECT_EQ(rig.sent(), (std::vector<Command>{cmd::Connect{kSaved, protocol::Model::p30i(), 12}}));
    EXPECT_TRUE(rig.logged("Устройство снова доступно — подключаюсь автоматически"));
    // The same report again while connecting changes nothing.
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    EXPECT_TRUE(rig.sent().empty());
}

TEST(Reconnect, TurningItOnWhileTheDeviceIsThereConnects) {
    ReconnectRig rig;
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    EXPECT_EQ(rig.connects(), 0u);
    rig.switch_on = true;
    rig.reconnect.switched();
    EXPECT_EQ(rig.connects(), 1u);
}

TEST(Reconnect, LostLinkRetriesWithGrowingPausesWhileBlueZHasTheDevice) {
    ReconnectRig rig;
    rig.switch_on = true;
    rig.reconnect.switched();
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    rig.sent();
    rig.link_up();
    rig.link_lost();

    // Each attempt fails at once; the pauses between them double up to a minute.
    std::vector<long> pauses;
    auto last = rig.now;
    while (pauses.size() < 8) {
        rig.pass(200ms);
        if (rig.connects() == 0) continue;
        pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(rig.now - last).count());
        last = rig.now;
        rig.link_lost("таймаут подключения");
        ASSERT_LT(rig.now, Clock::time_point{} + 10min);
    }
    EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
    // The device came back once; the retries say only when the next one is.
    const auto& log = rig.session->log_lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Устройство снова доступно — подключаюсь автоматически"), 1);

    // A success starts the pauses from one second again.
    rig.pass(60s);
    rig.link_up();
    rig.link_lost();
    auto lost_at = rig.now;
    rig.pass(1200ms);
    EXPECT_EQ(rig.connects(), 1u);
    EXPECT_LE(rig.now - lost_at, 1400ms);

    // BlueZ no longer has it: no more attempts.
    rig.link_lost("таймаут подключения");
    rig.reconnect.on_bluez(kSaved, false, rig.now);
    rig.pass(180s);
    EXPECT_EQ(rig.connects(), 0u);
}

TEST(Reconnect, TheUsersOwnDisconnectHoldsUntilTheBudsLeaveTheCaseAgainOrAConnectByHand) {
    ReconnectRig rig;
    rig.switch_on = true;
    rig.reconnect.switched();
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    rig.link_up();
    rig.sent();
    rig.session->disconnect();
    rig.event(ev::Closed{});
    rig.pass(120s);
    EXPECT_EQ(rig.connects(), 0u);

    // The buds went back into the case and out again: followed again.
    rig.reconnect.on_bluez(kSaved, false, rig.now);
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    EXPECT_EQ(rig.connects(), 1u);
    rig.link_up();

    // Disconnected by hand again; a connection by hand lifts the hold too.
    rig.session->disconnect();
    rig.event(ev::Closed{});
    rig.pass(5s);
    EXPECT_EQ(rig.connects(), 0u);
    rig.session->mac_text = kSaved;
    rig.session->connect();
    rig.link_up();
    rig.sent();
    rig.link_lost();
    rig.pass(1200ms);
    EXPECT_EQ(rig.connects(), 1u);
}

TEST(Reconnect, AFailedAttemptAtAnotherDeviceIsNotRetried) {
    ReconnectRig rig;
    rig.switch_on = true;
    rig.reconnect.switched();
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    rig.link_up();
    rig.session->disconnect();
    rig.event(ev::Closed{});
    rig.process();
    rig.session->mac_text = "11:11:11:11:11:11";
    rig.session->connect();
    rig.sent();
    rig.link_lost("таймаут подключения");
    rig.pass(120s);
    EXPECT_EQ(rig.connects(), 0u);
}

// --- the rules as a table: what happens, and when the saved device is dialled ---

enum class Step : std::uint8_t {
    BluezOn,         // BlueZ reports the saved device connected
    BluezOff,        // … disconnected (back in the case)
    Refused,         // the attempt under way fails: the channel is refused or busy
    Up,              // the attempt under way succeeds
    Lost,            // the open link breaks, nobody ended it
    UserDisconnect,  // "Отключить" by hand
    Asleep,          // logind: the machine goes to sleep
    Awake,           // … and wakes up
};

struct At {
    int ms;  // since the start of the case
    Step step;
};

struct RuleCase {
    const char* name;
    bool switch_on;
    std::vector<At> steps;
    int until_ms;              // the case ends here
    std::vector<int> dials;    // when the saved device was dialled, ms
};

class ReconnectRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReconnectRules, DialsWhenTheRulesSay) {
    const RuleCase& c = GetParam();
    ReconnectRig rig;
    rig.switch_on = c.switch_on;
    rig.reconnect.switched();
    const auto start = rig.now;
    std::vector<int> dials;
    auto note_dials = [&] {
        for (std::size_t n = rig.connects(); n > 0; --n) {
            dials.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(rig.now - start).count()));
        }
    };
    std::size_t next = 0;
    for (int ms = 0; ms <= c.until_ms; ms += 100) {
        rig.now = start + std::chrono::milliseconds(ms);
        rig.process();
        rig.reconnect.tick(rig.now);
        note_dials();
        for (; next < c.steps.size() && c.steps[next].ms == ms; ++next) {
            switch (c.steps[next].step) {
                case Step::BluezOn: rig.reconnect.on_bluez(kSaved, true, rig.now); break;
                case Step::BluezOff: rig.reconnect.on_bluez(kSaved, false, rig.now); break;
                case Step::Refused:
                    rig.event(ev::Closed{"не удалось открыть RFCOMM-канал к AA:BB:CC:DD:EE:FF (Connection refused (os error 111))", true});
                    break;
                case Step::Up: rig.event(ev::Connected{protocol::Model::p30i(), kSaved, 12}); break;
                case Step::Lost: rig.event(ev::Closed{"наушники закрыли соединение"}); break;
                case Step::UserDisconnect: rig.session->disconnect(); break;
                case Step::Asleep:
                    rig.reconnect.on_sleep(true);
                    rig.session->let_go();
                    break;
                case Step::Awake: rig.reconnect.on_sleep(false); break;
            }
            rig.process();
            note_dials();
        }
    }
    EXPECT_EQ(dials, c.dials);
}

// Every attempt refused: the retries of a refused channel.
std::vector<At> refused_at(std::initializer_list<int> times) {
    std::vector<At> steps{{0, Step::BluezOn}};
    for (int t : times) steps.push_back({t, Step::Refused});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconnectRules,
    ::testing::Values(
        RuleCase{"EachBlueZConnectDialsAtOnce", true,
                 {{0, Step::BluezOn}, {0, Step::Up}, {1000, Step::Lost}, {2000, Step::Refused}, {2500, Step::BluezOff},
                  {3000, Step::BluezOn}},
                 5000, {0, 2000, 3000}},
        // 1, 2, 4, 8 s apart: five tries in 20 s.
        RuleCase{"ARefusedChannelIsRetriedWithGrowingPauses", true, refused_at({0, 1000, 3000, 7000, 15000}), 20000,
                 {0, 1000, 3000, 7000, 15000}},
        // Back into the case and out during the back-off: at once, and the back-off starts again.
        RuleCase{"ABlueZConnectDuringTheBackOffDialsAtOnceAndStartsItAgain", true,
                 [] {
                     auto steps = refused_at({0, 1000, 3000});
                     steps.insert(steps.end(), {{4000, Step::BluezOff}, {4500, Step::BluezOn}, {4500, Step::Refused}});
                     return steps;
                 }(),
                 7000, {0, 1000, 3000, 4500, 5500}},
        RuleCase{"NeverWhileBlueZReportsTheDeviceDisconnected", true,
                 {{0, Step::BluezOn}, {0, Step::Refused}, {500, Step::BluezOff}}, 60000, {0}},
        RuleCase{"AUsersDisconnectHoldsUntilTheBudsAreGoneAndBack", true,
                 {{0, Step::BluezOn}, {0, Step::Up}, {1000, Step::UserDisconnect}, {30000, Step::BluezOff},
                  {31000, Step::BluezOn}},
                 32000, {0, 31000}},
        RuleCase{"NothingWhileAsleepAtOnceOnWaking", true,
                 {{0, Step::BluezOn}, {0, Step::Up}, {1000, Step::Asleep}, {6000, Step::Awake}}, 8000, {0, 6000}},
        RuleCase{"SwitchedOffNothingIsDialled", false,
                 {{0, Step::BluezOn}, {1000, Step::BluezOff}, {2000, Step::BluezOn}}, 5000, {}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(Reconnect, ARefusedChannelIsToldOncePerConnectionOfTheBuds) {
    ReconnectRig rig;
    rig.switch_on = true;
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    EXPECT_TRUE(rig.reconnect.take_busy_notice());
    EXPECT_FALSE(rig.reconnect.take_busy_notice());
    rig.reconnect.on_bluez(kSaved, false, rig.now);
    EXPECT_FALSE(rig.reconnect.take_busy_notice());
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    EXPECT_TRUE(rig.reconnect.take_busy_notice());
}

}  // namespace
}  // namespace hushlink::test
