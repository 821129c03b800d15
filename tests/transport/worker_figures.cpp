// Figures of the I/O worker against an emulated device, measured in real time
// (not a unit test): connect latency, CPU use while idle on a link, and what
// is left behind after Shutdown.
//
//   transport_figures [idle seconds, default 10]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "emulator/emulated_device.hpp"
#include "transport/worker.hpp"

using namespace hushlink;
using namespace hushlink::transport;
using namespace hushlink::emulator;
using namespace std::chrono_literals;
using hushlink::testing::Clock;

namespace {

// Finds the worker among this process's threads by the name in its comm file; an empty string when
// no thread carries that name.
std::string worker_tid() {
    for (const auto& tid : hushlink::testing::proc_entries("/proc/self/task")) {
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "hushlink-io") return tid;
    }
    return {};
}

// CPU time of one thread in nanoseconds: schedstat when the kernel keeps it
// (nanosecond resolution), else utime + stime from stat (clock ticks).
long long thread_cpu_ns(const std::string& tid) {
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    // Starting from -1 makes a missing file or failed read fall through to the stat file.
    long long ns = -1;
    if (schedstat >> ns && ns >= 0) return ns;
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may hold spaces, so parsing starts two characters past the
    // last ')'. Fields then count from the state field (field 3), which puts utime (14) and stime
    // (15) at indices 11 and 12.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    const long long ticks = std::stoll(fields.at(11)) + std::stoll(fields.at(12));  // utime, stime
    // Multiplying before dividing keeps fractions of a second: 250 ticks at 100 ticks per second
    // give 2'500'000'000 ns.
    return ticks * 1'000'000'000LL / ::sysconf(_SC_CLK_TCK);
}

// Times the thread went to sleep of its own accord: each is one wakeup.
long long voluntary_switches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 is a prefix test, so the nonvoluntary_ctxt_switches line never
        // matches; -1 when the line is absent.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
    }
    return -1;
}

// Skips events of other types until one of type T arrives; each wait is given only the time left
// before the deadline, and a disconnected channel or the deadline gives false.
template <class T>
bool wait_for(Receiver<WorkerEvent>& events, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto e = events.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (e && std::holds_alternative<T>(*e)) return true;
        if (!e && e.error() == RecvError::Disconnected) return false;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one second: a zero, negative or non-numeric argument gives 1.
    const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Baselines are taken before the block so the comparison afterwards sees everything the block
    // created already destroyed.
    const auto fds_before = hushlink::testing::open_fds();
    const auto threads_before = hushlink::testing::proc_entries("/proc/self/task").size();
    {
        auto device = std::make_shared<EmulatedDevice>(protocol::Model::p30i());
        auto dialer = std::make_shared<EmulatorDialer>(device, 10);
        auto worker = start_worker(dialer);

        // Connect → Connected, 50 times over on the same worker.
        std::vector<double> latencies;
        // Each round waits for Closed after Disconnect so the next Connect starts with no link
        // open.
        for (int i = 0; i < 50; ++i) {
            const auto start = Clock::now();
            worker.commands.send(cmd::Connect{"AA:BB:CC:DD:EE:FF", std::nullopt, std::nullopt});
            if (!wait_for<ev::Connected>(worker.events, 3000ms)) {
                std::fprintf(stderr, "no Connected event\n");
                return 1;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            worker.commands.send(cmd::Disconnect{});
            if (!wait_for<ev::Closed>(worker.events, 3000ms)) return 1;
        }
        // After sorting, index size/2 is the median: element 25 of the 50 runs.
        std::sort(latencies.begin(), latencies.end());
        std::printf("Connect → Connected (emulated P30i answering at once, 50 runs): median %.2f ms, max %.2f ms\n",
                    latencies[latencies.size() / 2], latencies.back());

        // CPU of the worker thread while linked to an idle device.
        worker.commands.send(cmd::Connect{"AA:BB:CC:DD:EE:FF", std::nullopt, std::nullopt});
        if (!wait_for<ev::Connected>(worker.events, 3000ms)) return 1;
        const std::string tid = worker_tid();
        // Frames recorded during the idle interval are the state requests the worker sent on its
        // own, printed below.
        const std::size_t frames0 = device->frames().size();
        const long long cpu0 = thread_cpu_ns(tid);
        const long long switches0 = voluntary_switches(tid);
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const long long cpu1 = thread_cpu_ns(tid);
        const long long switches1 = voluntary_switches(tid);
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        // CPU nanoseconds over 1e9 gives seconds, divided by the wall time: 5 ms of CPU over 10 s
        // is 0.05 % of one core.
        const double percent = 100.0 * static_cast<double>(cpu1 - cpu0) / 1e9 / wall;
        std::printf("worker CPU while linked and idle: %.3f ms over %.1f s = %.4f %% of one core (%zu state requests)\n",
                    static_cast<double>(cpu1 - cpu0) / 1e6, wall, percent, device->frames().size() - frames0);
        std::printf("worker wakeups while linked and idle: %lld over %.1f s = %.2f per second\n", switches1 - switches0,
                    wall, static_cast<double>(switches1 - switches0) / wall);

        worker.commands.send(cmd::Shutdown{});
        // Reads events until the channel reports no more, which happens once the worker has given
        // up its side.
        while (worker.events.recv()) {
        }
    }
    // Everything created above is gone; the detached worker needs a moment to exit.
    hushlink::testing::eventually([&] { return hushlink::testing::proc_entries("/proc/self/task").size() == threads_before; });
    const auto fds_after = hushlink::testing::open_fds();
    const auto threads_after = hushlink::testing::proc_entries("/proc/self/task").size();
    std::printf("after Shutdown: %zd descriptors and %zd threads more than before\n",
                static_cast<std::ptrdiff_t>(fds_after.size()) - static_cast<std::ptrdiff_t>(fds_before.size()),
                static_cast<std::ptrdiff_t>(threads_after) - static_cast<std::ptrdiff_t>(threads_before));
    // Exit status 0 only when the descriptor set is the same as before and the thread count is
    // back to its starting value.
    return fds_after == fds_before && threads_after == threads_before ? 0 : 1;
}
