// A thousand Device1.Apply(preset) calls in a row against the window's device
// interface on a private bus, with the I/O worker linked to the emulated
// device; a small loop stands in for the window (requests to the worker,
// states to the interface's snapshot). Measured: how long the calls take, how
// long after the last reply the last preset is in the device, whether the link
// stayed, and how many calls were refused as Busy.

#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "state_json/json.hpp"
#include "cli/options.hpp"
#include "desktop/application.hpp"
#include "emulator/emulated_device.hpp"
#include "support/private_bus.hpp"
#include "transport/worker.hpp"

namespace {

using namespace hushlink;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Presets cycle through `i % 21`, so ids 0 to 20 are sent in turn. If every call succeeds, the
// last one sent is 999 % 21 = 12, and that is the value the wait below looks for in the device.
constexpr int kCalls = 1000;

// Runs the whole flood in one iteration against a name claimed on a private bus. It reports wall
// times, whether the final accepted preset reached the emulated device, whether the link survived,
// the Busy refusals and how many preset frames the device saw.
void ApplyFlood(benchmark::State& bench) {
    test::PrivateBus bus;
    // An empty bus address means the private bus did not start, so the run is skipped with the
    // bus's own error text.
    if (bus.address().empty()) {
        bench.SkipWithError(bus.error().c_str());
        return;
    }
    // The sending end goes to the claimed service, and the window thread below drains the
    // receiving end. Apply requests therefore reach the worker only through that thread.
    auto [request_tx, request_rx] = make_channel<desktop::AppRequest>();
    desktop::ClaimOptions options;
    options.bus_address = bus.address();
    options.parse_settings = cli::parse_named_settings;
    desktop::Claim claim = desktop::claim_instance(std::move(request_tx), std::nullopt, std::move(options));
    // Only the `Claimed` alternative carries a service. Any other result of the claim ends the run
    // as skipped.
    auto* claimed = std::get_if<desktop::Claimed>(&claim);
    if (claimed == nullptr) {
        bench.SkipWithError("the name was not claimed");
        return;
    }
    desktop::AppService& service = *claimed->service;

    for (auto _ : bench) {
        // The device and worker are made fresh each iteration, so frame counts and state start
        // from the model's defaults.
        auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
        auto worker = transport::start_worker(std::make_shared<emulator::EmulatorDialer>(device, 10),
                                              service.settings_backlog());
        // The connect is queued before the window thread starts. The main thread then waits until
        // the first `ev::State` has been published.
        worker.commands.send(cmd::Connect{"AA:BB:CC:DD:EE:FF", std::nullopt, std::nullopt});

        // The window's part: requests to the worker, states to the snapshot.
        std::atomic<bool> stop{false}, connected{false}, closed{false};
        // The window thread forwards each Apply request's settings as worker commands. It turns
        // each State event into a connected snapshot with a growing report count, and records a
        // Closed event.
        std::thread window([&] {
            std::uint64_t reports = 0;
            while (!stop) {
                while (auto request = request_rx.try_recv()) {
                    if (request->kind == desktop::AppRequest::Kind::Apply) {
                        for (Command& c : request->settings) worker.commands.send(std::move(c));
                    }
                }
                while (auto event = worker.events.try_recv()) {
                    if (auto* state = std::get_if<ev::State>(&*event)) {
                        desktop::DeviceSnapshot snapshot;
                        snapshot.connected = true;
                        snapshot.address = "AA:BB:CC:DD:EE:FF";
                        snapshot.device_state = state->state;
                        snapshot.reports = ++reports;
                        service.update_device(std::move(snapshot));
                        // This is set only after the service holds a snapshot, so the first Apply
                        // call finds a device state in place.
                        connected = true;
                    } else if (std::holds_alternative<ev::Closed>(*event)) {
                        closed = true;
                    }
                }
                std::this_thread::sleep_for(2ms);  // about a frame of an idle window
            }
        });
        while (!connected) std::this_thread::sleep_for(1ms);

        // The client uses its own connection, so the calls cross the bus like those from an
        // outside program.
        auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
        auto proxy = sdbus::createProxy(*client, std::string(desktop::kAppId), desktop::object_path(desktop::kAppId));
        int busy = 0;
        int last = -1;
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            const int preset = i % 21;
            try {
                proxy->callMethod("Apply")
                    .onInterface(std::string(desktop::kDeviceInterface))
                    .withArguments(std::map<std::string, std::string>{{"preset", std::to_string(preset)}});
                // `last` moves only on an accepted call. A refused final call leaves the expected
                // preset at the last accepted one.
                last = preset;
            } catch (const sdbus::Error& e) {
                // Any error other than Busy is rethrown and ends the benchmark.
                if (e.getName() != desktop::kBusyError) throw;
                ++busy;
            }
        }
        const auto replied = Clock::now();
        while (device->state().eq_preset != last && Clock::now() - replied < 10s) std::this_thread::sleep_for(1ms);
        const auto arrived = Clock::now();
        const bool reached = device->state().eq_preset == last;
        std::this_thread::sleep_for(2500ms);  // past a state poll: the link must still answer
        // The link counts as kept only if no Closed event arrived and the preset is still there
        // after the wait.
        const bool link_kept = !closed && device->state().eq_preset == last;

        bench.counters["calls_ms"] = std::chrono::duration<double, std::milli>(replied - start).count();
        bench.counters["last_preset_after_last_reply_ms"] =
            std::chrono::duration<double, std::milli>(arrived - replied).count();
        bench.counters["last_preset_after_first_call_ms"] =
            std::chrono::duration<double, std::milli>(arrived - start).count();
        bench.counters["reached"] = reached;
        bench.counters["link_kept"] = link_kept;
        bench.counters["busy"] = busy;
        // This counts the host frames the device received whose command id equals the pair below,
        // and reports them as `preset_frames_sent`.
        const auto frames = device->frames();
        bench.counters["preset_frames_sent"] = static_cast<double>(std::count_if(
            frames.begin(), frames.end(), [](const emulator::HostFrame& f) { return f.command == protocol::CommandId{0x02, 0x83}; }));

        // The window thread is joined before Shutdown, so only this thread reads `worker.events`
        // afterwards. The loop drains it until `recv` returns nothing.
        stop = true;
        window.join();
        worker.commands.send(cmd::Shutdown{});
        while (worker.events.recv()) {
        }
    }
}
// The benchmark runs exactly one iteration, timed by the wall clock, because the body includes
// sleeps and waits on other threads.
BENCHMARK(ApplyFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
