// Connecting by itself: when BlueZ reports the saved device, after a lost
// link with growing pauses, and never against the user's wish.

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

TEST(Reconnect, OffByDefaultNothingHappens) {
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

TEST(Reconnect, NeverAfterTheUsersOwnDisconnectUntilTheyConnectAgain) {
    ReconnectRig rig;
    rig.switch_on = true;
    rig.reconnect.switched();
    rig.reconnect.on_bluez(kSaved, true, rig.now);
    rig.link_up();
    rig.sent();
    rig.session->disconnect();
    rig.event(ev::Closed{});
    rig.pass(5s);
    rig.reconnect.on_bluez(kSaved, false, rig.now);
    rig.reconnect.on_bluez(kSaved, true, rig.now);  // the buds went back in and out
    rig.pass(120s);
    EXPECT_EQ(rig.connects(), 0u);

    // A connection by hand lifts it.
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

}  // namespace
}  // namespace hushlink::test
