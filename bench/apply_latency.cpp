// How long Device1.Apply takes until the State property shows the new preset,
// measured from inside one client that stays connected: the call is sent, and
// the time is taken when the PropertiesChanged signal carrying the new State
// arrives (the property itself is replaced before the signal goes out). No
// process start and no polling is in the figure, only the bus's round trips.
//
// Usage: bench_apply_latency ADDRESS BUS_NAME OBJECT_PATH [CALLS]
// Prints "median_ms worst_ms" on one line. Used by bench/idle_window --session.

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDevice = "io.github.hushlink.Device1";

// The preset id in the State JSON ("preset":{"id":N,...}); none without one.
std::optional<int> preset_of(const std::string& state) {
    const std::string key = "\"preset\":{\"id\":";
    const auto at = state.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(state.c_str() + at + key.size());
}

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> preset;
    Clock::time_point when;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_apply_latency ADDRESS BUS_NAME OBJECT_PATH [CALLS]\n");
        return 2;
    }
    const int calls = argc > 4 ? std::atoi(argv[4]) : 20;
    try {
        auto connection = sdbus::createSessionBusConnectionWithAddress(argv[1]);
        auto proxy = sdbus::createProxy(*connection, argv[2], argv[3]);
        Watch watch;
        proxy->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([&watch](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                           const std::vector<std::string>&) {
                if (interface != kDevice) return;
                const auto state = changed.find("State");
                if (state == changed.end()) return;
                const auto now = Clock::now();
                std::lock_guard lock(watch.mutex);
                watch.preset = preset_of(state->second.get<std::string>());
                watch.when = now;
                watch.changed.notify_all();
            });
        proxy->finishRegistration();
        connection->enterEventLoopAsync();

        {
            const std::string state = proxy->getProperty("State").onInterface(kDevice).get<std::string>();
            std::lock_guard lock(watch.mutex);
            watch.preset = preset_of(state);
        }
        std::vector<double> times;
        for (int i = 0; i < calls; ++i) {
            int preset = 0;
            {
                std::lock_guard lock(watch.mutex);
                preset = watch.preset == 2 ? 3 : 2;
            }
            const auto start = Clock::now();
            proxy->callMethod("Apply")
                .onInterface(kDevice)
                .withArguments(std::map<std::string, std::string>{{"preset", std::to_string(preset)}});
            std::unique_lock lock(watch.mutex);
            if (!watch.changed.wait_for(lock, std::chrono::seconds(5), [&] { return watch.preset == preset; })) {
                std::fprintf(stderr, "the State property did not show the new preset within 5 s\n");
                return 1;
            }
            times.push_back(std::chrono::duration<double, std::milli>(watch.when - start).count());
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        connection->leaveEventLoop();
        std::sort(times.begin(), times.end());
        std::printf("%.1f %.1f\n", times[times.size() / 2], times.back());
        return 0;
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "%s: %s\n", e.getName().c_str(), e.getMessage().c_str());
        return 1;
    }
}
