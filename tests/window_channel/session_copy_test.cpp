// The window's copy of the session goes on as the session does: a copy
// taken mid-way, then every change through the codec, compared after each
// step; and the window's operations go back as messages.

#include "window_channel/session_copy.hpp"

#include <gtest/gtest.h>

#include "emulator/emulated_device.hpp"
#include "protocol/frame.hpp"
#include "session/fakes.hpp"
#include "window_channel/codec.hpp"

namespace hushlink::window_channel {
namespace {

using namespace std::chrono_literals;
using test::found;
using test::p30i_state;

constexpr const char* kBuds = "AC:12:2F:00:00:01";

// The idle poll's two lines as the worker logs them.
const std::string kRequest = protocol::sent_line(protocol::encode_frame({0x01, 0x01}, {}));
const std::string kAnswer = protocol::received_line(emulator::encode_device_frame({0x01, 0x01}, protocol::Bytes{1, 2, 3}));

struct ACopiedSession : ::testing::Test {
    ACopiedSession() : feed(*rig.session), mirror([this](ToResident m) { sent.push_back(std::move(m)); }) {}

    // The window starts now: a snapshot, then every change through the codec.
    void open_window() {
        mirror.start_from(copy_of(*rig.session));
        feed.attach([this](ToWindow message) {
            auto back = decode_to_window(encode(message));
            ASSERT_TRUE(back.has_value());
            EXPECT_TRUE(mirror.apply(*back));
        });
    }
    void step(WorkerEvent event) {
        rig.event(std::move(event));
        rig.process();
    }
    void same() {
        const session::Session& s = *rig.session;
        EXPECT_EQ(mirror.status(), s.status());
        EXPECT_EQ(mirror.state(), s.state());
        EXPECT_EQ(mirror.devices(), s.devices());
        EXPECT_EQ(mirror.scanning(), s.scanning());
        EXPECT_EQ(mirror.scan_error(), s.scan_error());
        EXPECT_EQ(mirror.target_address(), s.target_address());
        EXPECT_EQ(mirror.address(), s.address());
        EXPECT_EQ(mirror.packet_log().lines(), s.packet_log().lines());
        EXPECT_EQ(mirror.battery_history(), s.battery_history());
    }

    test::SessionRig rig;
    SessionFeed feed;
    SessionMirror mirror;
    std::vector<ToResident> sent;
};

TEST_F(ACopiedSession, GoesOnAsTheSessionDoes) {
    rig.session->log("до окна");
    rig.session->mac_text = kBuds;
    rig.session->connect();
    step(ev::Connected{protocol::Model::p30i(), kBuds, 12});
    step(ev::Log{kRequest});
    step(ev::State{p30i_state(80, 70)});
    step(ev::Log{kAnswer});

    open_window();
    same();
    std::vector<session::Change> seen;
    mirror.observe([&](session::Change c) { seen.push_back(c); });

    // An unchanged poll after the copy was taken is known as one: the
    // copy has the answers the log had.
    step(ev::Log{kRequest});
    step(ev::Log{kAnswer});
    same();
    EXPECT_EQ(mirror.packet_log().lines().back().kind, session::LineKind::UnchangedPoll);

    for (std::uint8_t level = 69; level > 60; --level) {
        step(ev::State{p30i_state(80, level)});
        same();
    }
    rig.session->start_scan();
    rig.scans->sender().send(scan::scan_ev::Devices{{found(kBuds, "soundcore P30i", protocol::Model::p30i(), true, true)}});
    rig.process();
    same();
    rig.session->clear_log();
    same();

    // Lost, and a new connection: the history starts again.
    step(ev::Closed{"наушники закрыли соединение"});
    same();
    rig.session->connect();
    step(ev::Connecting{kBuds});
    step(ev::Connected{protocol::Model::p30i(), kBuds, 12});
    step(ev::State{p30i_state(50, 50)});
    same();
    EXPECT_EQ(mirror.battery_history().size(), 1u);
    EXPECT_FALSE(seen.empty());
}

TEST_F(ACopiedSession, ThinnedHistoryIsSentWhole) {
    rig.session->mac_text = kBuds;
    rig.session->connect();
    step(ev::Connected{protocol::Model::p30i(), kBuds, 12});
    open_window();
    for (int i = 0; i <= static_cast<int>(session::kBatteryHistoryLimit); ++i) {
        rig.event(ev::State{p30i_state(static_cast<std::uint8_t>(i % 2 ? 40 : 41), 90)});
    }
    rig.process();
    same();
    EXPECT_LT(mirror.battery_history().size(), session::kBatteryHistoryLimit);
}

TEST_F(ACopiedSession, TheWindowsOperationsGoToTheResident) {
    open_window();
    const auto device = found(kBuds, "soundcore P30i", protocol::Model::p30i());
    mirror.select_device(device);
    mirror.connect();
    mirror.send(cmd::SetPreset{2});
    mirror.start_scan();
    mirror.clear_log();
    mirror.log("строка");
    mirror.disconnect();
    EXPECT_EQ(sent, (std::vector<ToResident>{to_resident::SelectDevice{device}, to_resident::Connect{},
                                             to_resident::Send{cmd::SetPreset{2}}, to_resident::StartScan{},
                                             to_resident::ClearLog{}, to_resident::Log{"строка"},
                                             to_resident::Disconnect{}}));
    // Nothing changes in the copy until the resident's session says so.
    EXPECT_TRUE(std::holds_alternative<session::status::Idle>(mirror.status()));
}

}  // namespace
}  // namespace hushlink::window_channel
