// A session with the real I/O worker against an emulated device.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "emulator/demo_scan.hpp"
#include "emulator/emulated_device.hpp"
#include "session/fakes.hpp"
#include "support/wait.hpp"
#include "transport/worker.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
namespace st = session::status;

// Each test in this fixture owns one Session built by make_session; the fixture records every
// device the session asks to save so tests can count and compare saves.
class ASessionWithEmulatedDevice : public ::testing::Test {
protected:
    // The platform's scan is the demo scanner for one P30i, reporting after 10 ms, so with default
    // Start values the session finds that device and connects on its own. The platform must be
    // filled in before it is moved into the Session. start() runs last, so every test begins with
    // the session already running.
    void make_session(std::shared_ptr<transport::Dialer> dialer, session::Start start = {}) {
        session::SessionPlatform platform;
        platform.scan = emulator::demo_scan(protocol::Model::p30i(), 10ms);
        // The save hook always succeeds and only appends to saves. A test that expects no save
        // checks that the vector stays empty.
        platform.save_config = [this](const config::SavedDevice& d) -> Result<void> {
            saves.push_back(d);
            return {};
        };
        // The session gets the real worker thread over whatever dialer the test passes, so replies
        // come back asynchronously and must be pumped.
        session = std::make_unique<session::Session>(std::move(start), transport::start_worker(dialer),
                                                     std::move(platform));
        session->start();
    }

    // Drains the channels every 20 ms until `done` or the time-out.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
        // Results from the worker reach the session only through process_messages, so the loop
        // drains and then tests `done`. With the default 15 s it runs at most about 750 rounds. It
        // returns false instead of hanging, so ASSERT_TRUE reports the time-out as a failure.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            session->process_messages();
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The check matches on prefixes, so log lines that carry more text after the expected words
    // still count.
    bool logged_prefix(std::string_view prefix) const {
        for (const auto& l : session->log_lines()) {
            if (l.starts_with(prefix)) return true;
        }
        return false;
    }

    // A test that fails before make_session leaves session null, hence the check.
    void TearDown() override {
        if (session) session->shutdown();
    }

    std::vector<config::SavedDevice> saves;
    std::unique_ptr<session::Session> session;
};

// How many threads of this process bear this name.
int threads_named(std::string_view name) {
    // Reads /proc/self/task/<tid>/comm for every thread, which only works on Linux. The kernel
    // cuts thread names to 15 bytes, so a longer name would never match. A thread that exits
    // mid-loop leaves an unreadable file and is not counted.
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// The program's end stops a scan still running and joins its thread before
// the worker's: a session whose scan would wait an hour goes at once (a scan
// left running would hang the test until ctest's time-out).
TEST(ASessionEnding, StopsAScanStillRunningAndJoinsItsThread) {
    auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    session::SessionPlatform platform;
    // An hour-long scan can only end through shutdown, so a quick reset below proves the stop.
    platform.scan = emulator::demo_scan(protocol::Model::p30i(), std::chrono::hours(1));
    auto session = std::make_unique<session::Session>(
        session::Start{}, transport::start_worker(std::make_shared<emulator::EmulatorDialer>(device, 10)),
        std::move(platform));
    session->start_scan();
    session->start_scan();  // still running: no second scan
    EXPECT_TRUE(session->scanning());
    // Waiting for exactly one named thread also checks that the second start_scan spawned none.
    ASSERT_TRUE(wait_until([] { return threads_named("hushlink-scan") == 1; }, 5s));
    // The destructor must stop and join the scan thread. The count is taken right after, with no
    // wait.
    session.reset();
    EXPECT_EQ(threads_named("hushlink-scan"), 0) << "the scan's thread outlived the session";
}

TEST_F(ASessionWithEmulatedDevice, AutoConnectsReadsStateAppliesSettingAndDisconnects) {
    auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    // The emulator answers on channel 10, which is why the expected status and the saved device
    // carry channel 10.
    make_session(std::make_shared<emulator::EmulatorDialer>(device, 10));

    // The demo scanner lists one connected device: the session connects by itself.
    ASSERT_TRUE(pump_until([&] { return session->connected() && session->state().has_value(); }));
    EXPECT_EQ(session->status(), session::ConnectionStatus(st::Connected{protocol::Model::p30i(), 10}));
    EXPECT_TRUE(logged_prefix("Одно подключённое устройство — подключаюсь сразу: soundcore P30i"));
    EXPECT_TRUE(logged_prefix("RFCOMM-канал 10 открыт"));
    // The arrow lines are hex frames sent to and received from the device; only their opening
    // bytes are checked.
    EXPECT_TRUE(logged_prefix("→ 08ee"));
    EXPECT_TRUE(logged_prefix("← 09ff"));
    EXPECT_TRUE(logged_prefix("Подключено: soundcore P30i (A3959) (канал 10)"));
    // A successful connection is saved exactly once, with the model, the address and the channel.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0], (config::SavedDevice{protocol::Model::p30i(), "00:00:00:00:00:01", 10}));
    EXPECT_EQ(session->mac_text, "00:00:00:00:00:01");
    EXPECT_EQ(session->channel_text, "10");
    EXPECT_EQ(session->address(), "00:00:00:00:00:01");

    // Flipping the current value makes the test pass whatever the sample starts with.
    const bool gaming = session->state()->gaming;
    session->send(cmd::SetGaming{!gaming});
    // The new value can only show up after the command has gone through the worker to the device
    // and a fresh state has come back.
    ASSERT_TRUE(pump_until([&] { return session->state() && session->state()->gaming == !gaming; }));

    // The Idle status is set at once, before any pumping, while the closing log line arrives later
    // through the channels.
    session->disconnect();
    EXPECT_EQ(session->status(), session::ConnectionStatus(st::Idle{}));
    ASSERT_TRUE(pump_until(
        [&] { return !session->log_lines().empty() && session->log_lines().back() == "Соединение закрыто"; }));
    // Disconnecting does not save again.
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(ASessionWithEmulatedDevice, RefusedChannelEndsInFailedStatus) {
    // A dialer with no device refuses every channel, so the explicit address and channel given
    // with connect_now can only fail.
    auto dialer = std::make_shared<emulator::EmulatorDialer>();  // every channel refuses
    make_session(dialer, session::Start{.mac = "00:00:00:00:00:02", .channel = "5", .model = {}, .connect_now = true, .saved = {}});
    ASSERT_TRUE(pump_until([&] { return std::holds_alternative<st::Failed>(session->status()); }));
    const auto& failed = std::get<st::Failed>(session->status());
    EXPECT_FALSE(failed.error.empty());
    EXPECT_TRUE(logged_prefix("Ошибка: "));
    // A failed connection leaves no state and triggers no save.
    EXPECT_FALSE(session->state());
    EXPECT_TRUE(saves.empty());
}

}  // namespace
}  // namespace hushlink::test
