// The status bar's reader (--waybar) against a window's device interface on a
// private dbus-daemon: it follows the window as it comes and goes, prints a
// line only when the object changes, and never dials the device itself.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "state_json/json.hpp"
#include "cli/options.hpp"
#include "cli/terminal.hpp"
#include "desktop/application.hpp"
#include "desktop/window_client.hpp"
#include "emulator/emulated_device.hpp"
#include "emulator/state_builder.hpp"
#include "support/captured_stream.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"

namespace hushlink::desktop {
namespace {

using namespace std::chrono_literals;
using test::CapturedStream;
using test::PrivateBus;

const std::string kDisconnected = R"({"text":"","tooltip":"не подключено","class":"disconnected","alt":"disconnected"})";

DeviceSnapshot window_with(std::uint8_t left, std::uint8_t right, std::uint64_t reports) {
    DeviceSnapshot s;
    s.connected = true;
    s.address = "AA:BB:CC:DD:EE:FF";
    s.model = "soundcore P30i (A3959)";
    protocol::DeviceState state = emulator::sample_state(protocol::Model::p30i());
    state.battery1 = left;
    state.battery2 = right;
    s.device_state = state;
    s.state = state_json::json_line(state_json::state_to_json(state, {s.address, 10}));
    s.reports = reports;
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// A window on `bus`: the single-instance service, as the window claims it.
struct Window {
    explicit Window(const std::string& bus_address) {
        auto [sender, receiver] = make_channel<AppRequest>();
        requests = std::move(receiver);
        ClaimOptions options;
        options.bus_address = bus_address;
        options.parse_settings = cli::parse_named_settings;
        Claim claim = claim_instance(std::move(sender), std::nullopt, std::move(options));
        if (auto* claimed = std::get_if<Claimed>(&claim)) service = std::move(claimed->service);
    }
    Receiver<AppRequest> requests;
    std::unique_ptr<AppService> service;
};

class ABar : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << bus_.error(); }

    // The terminal mode's platform on `address`, with a dialer that would reach a device.
    // No address: the session bus the environment names, as the program finds it.
    cli::TerminalPlatform platform(const std::optional<std::string>& address, std::FILE* out, std::FILE* err) {
        auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
        dialer_->set_default(emulator::EmulatorDialer::Answer{device});
        cli::TerminalPlatform p{dialer_, [] {
                                    config::SavedDevice saved;
                                    saved.mac = "00:11:22:33:44:55";
                                    return saved;
                                }};
        p.out = out;
        p.err = err;
        p.find_window = [address] { return find_window(std::string(kAppId), address); };
        p.watch_for_window = [address] { return watch_for_window(std::string(kAppId), address); };
        return p;
    }

    static cli::CliOptions options(std::vector<std::string> args) {
        args.insert(args.begin(), {"--cli", "--waybar"});
        auto parsed = cli::parse_options(args);
        EXPECT_TRUE(parsed) << parsed.error().full_text();
        return *parsed;
    }

    PrivateBus bus_;
    std::shared_ptr<emulator::EmulatorDialer> dialer_ = std::make_shared<emulator::EmulatorDialer>();
};

TEST_F(ABar, FollowsAWindowThatComesAndGoesPrintingOnlyChanges) {
    CapturedStream out, err;
    std::optional<Result<void>> outcome;
    std::thread bar([&, p = platform(bus_.address(), out.file(), err.file())] {
        outcome = cli::run_cli(options({"--watch"}), p);
    });
    const auto lines_reach = [&](std::size_t n) {
        return out.wait_until([n](const std::string& text) { return count_lines(text) >= n; }, 10s);
    };

    EXPECT_TRUE(lines_reach(1));  // no window yet
    auto window = std::make_unique<Window>(bus_.address());
    ASSERT_NE(window->service, nullptr);
    window->service->update_device(window_with(80, 70, 1));
    EXPECT_TRUE(lines_reach(2));
    // A report with the same batteries changes nothing the bar shows.
    window->service->update_device(window_with(80, 70, 2));
    EXPECT_FALSE(out.wait_until([](const std::string& text) { return count_lines(text) > 2; }, 300ms));
    window->service->update_device(window_with(80, 60, 3));
    EXPECT_TRUE(lines_reach(3));
    window->service->shutdown();
    window.reset();
    EXPECT_TRUE(lines_reach(4));
    // A window that starts again is followed again.
    window = std::make_unique<Window>(bus_.address());
    ASSERT_NE(window->service, nullptr);
    window->service->update_device(window_with(50, 60, 1));
    EXPECT_TRUE(lines_reach(5));

    // Without the bus no window can come: the bar ends quietly.
    bus_.kill();
    bar.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome) << outcome->error().full_text();
    const auto lines = lines_of(out.finish());
    ASSERT_EQ(lines.size(), 6u) << out.finish();
    EXPECT_EQ(lines[0], kDisconnected);
    EXPECT_NE(lines[1].find(R"("text":"70%")"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(R"("text":"60%")"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], kDisconnected);
    EXPECT_NE(lines[4].find(R"("text":"50%")"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], kDisconnected);
    EXPECT_TRUE(dialer_->dials().empty()) << "the bar dialled the device itself";
}

// The window's name owned by a program without the device interface: the bar
// looks again after 200 ms, then twice as long each time up to 2 s, instead
// of opening a bus connection every 200 ms for as long as that lasts.
TEST_F(ABar, BacksOffFromANameItCannotRead) {
    auto squatter = sdbus::createSessionBusConnectionWithAddress(bus_.address());
    squatter->requestName(std::string(kAppId));
    squatter->enterEventLoopAsync();  // answers at once that it has no such object

    CapturedStream out, err;
    cli::TerminalPlatform p = platform(bus_.address(), out.file(), err.file());
    std::atomic<int> lookups{0};
    p.find_window = [&lookups, finder = p.find_window] {
        ++lookups;
        return finder();
    };
    std::mutex mutex;
    std::condition_variable slept;
    std::vector<std::chrono::milliseconds> waits;
    p.sleep = [&](std::chrono::milliseconds wait) {
        std::lock_guard lock(mutex);
        waits.push_back(wait);
        slept.notify_all();
    };
    std::thread bar([&] { (void)cli::run_cli(options({"--watch"}), p); });
    {
        std::unique_lock lock(mutex);
        slept.wait_for(lock, 5s, [&] { return waits.size() >= 6; });
    }
    squatter->leaveEventLoop();
    bus_.kill();  // the bar ends with the bus
    bar.join();

    ASSERT_GE(waits.size(), 6u) << "looked " << lookups.load() << " times without backing off";
    EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 6),
              (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms}));
    EXPECT_TRUE(dialer_->dials().empty());
}

// One object and the end: without --watch, or without a bus at all.
struct OneObject {
    const char* name;
    bool watch;
    bool bus;
    bool window;
    const char* text;  // the "text" the line carries
};

class OneObjectRuns : public ABar, public ::testing::WithParamInterface<OneObject> {};

TEST_P(OneObjectRuns, PrintOneLineEndWellAndNeverDial) {
    const OneObject& c = GetParam();
    std::unique_ptr<Window> window;
    if (c.window) {
        window = std::make_unique<Window>(bus_.address());
        ASSERT_NE(window->service, nullptr);
        window->service->update_device(window_with(90, 40, 1));
    }
    CapturedStream out, err;
    // Without a bus the environment names one that is not there (sdbus-c++ 1.2
    // leaks its bus object when an address given directly cannot be opened).
    std::optional<test::ScopedEnv> no_bus;
    if (!c.bus) no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const std::optional<std::string> address = c.bus ? std::optional(bus_.address()) : std::nullopt;
    const auto outcome = cli::run_cli(options(c.watch ? std::vector<std::string>{"--watch"} : std::vector<std::string>{}),
                                      platform(address, out.file(), err.file()));
    EXPECT_TRUE(outcome) << outcome.error().full_text();
    const auto lines = lines_of(out.finish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(fmt::format(R"("text":"{}")", c.text)), std::string::npos) << lines[0];
    EXPECT_TRUE(dialer_->dials().empty()) << "the bar dialled the device itself";
}

INSTANTIATE_TEST_SUITE_P(Cases, OneObjectRuns,
                         ::testing::Values(OneObject{"NoWindow", false, true, false, ""},
                                           OneObject{"AWindow", false, true, true, "40%"},
                                           OneObject{"NoBus", false, false, false, ""},
                                           OneObject{"NoBusWatching", true, false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bar's reader goes away (the bar quits, or closes the pipe): the bar
// ends then, with or without a window to follow, and not at the next change
// it would print, which may be a quarter of an hour away.
class ReaderGone : public ABar, public ::testing::WithParamInterface<bool> {};

TEST_P(ReaderGone, EndsTheBarWithoutWaitingForAChange) {
    std::unique_ptr<Window> window;
    if (GetParam()) {
        window = std::make_unique<Window>(bus_.address());
        ASSERT_NE(window->service, nullptr);
        window->service->update_device(window_with(90, 40, 1));
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    std::FILE* out = ::fdopen(pipe_fds[1], "w");
    ASSERT_NE(out, nullptr);
    // A bar that missed its reader's end writes into a closed pipe: a failure here, not the test's end.
    const auto old_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    CapturedStream err;
    std::promise<Result<void>> finished;
    auto outcome = finished.get_future();
    std::thread bar([&, p = platform(bus_.address(), out, err.file())] {
        finished.set_value(cli::run_cli(options({"--watch"}), p));
    });

    std::string first;
    for (char c = 0; c != '\n' && ::read(pipe_fds[0], &c, 1) == 1;) first += c;
    EXPECT_NE(first.find(GetParam() ? R"("text":"40%")" : R"("class":"disconnected")"), std::string::npos) << first;
    ::close(pipe_fds[0]);

    const bool ended = outcome.wait_for(10s) == std::future_status::ready;
    if (!ended) bus_.kill();  // a bar that missed it ends with the bus
    bar.join();
    std::fclose(out);
    std::signal(SIGPIPE, old_sigpipe);
    EXPECT_TRUE(ended) << "the bar went on after its reader had gone";
    const Result<void> result = outcome.get();
    EXPECT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(err.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindow, ReaderGone, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("FollowingAWindow")
                                                                 : std::string("WaitingForAWindow"); });

TEST_F(ABar, TakesNoSettings) {
    CapturedStream out, err;
    const auto outcome = cli::run_cli(options({"--preset", "3"}), platform(bus_.address(), out.file(), err.file()));
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(dialer_->dials().empty());
}

}  // namespace
}  // namespace hushlink::desktop
