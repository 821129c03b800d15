// Figures of the terminal mode's --watch against an emulated P30i that floods
// state packets, measured in real time (not a unit test): the process's
// resident memory while standard output is a pipe nobody reads, and while it
// is read as fast as it comes.
//
//   cli_watch_figures [seconds per run, default 10]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cli/options.hpp"
#include "cli/terminal.hpp"
#include "emulator/emulated_device.hpp"

using namespace hushlink;
using namespace std::chrono_literals;

namespace {

// "VmRSS" or "VmHWM" of this process in KiB.
long status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// One run: --cli --watch with standard output into a pipe, read or not.
void measure(int seconds, bool read_output) {
    auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    auto dialer = std::make_shared<emulator::EmulatorDialer>();
    dialer->set_default(emulator::EmulatorDialer::Answer{device});
    const std::vector<std::string> args = {"--cli", "--mac", "00:00:00:00:00:01", "--watch"};
    const auto options = cli::parse_options(args);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::FILE* out = ::fdopen(fds[1], "w");
    std::FILE* err = std::fopen("/dev/null", "w");
    std::atomic<bool> drain{read_output};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buffer[65536];
        while (!done) {
            if (!drain) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            if (::read(fds[0], buffer, sizeof buffer) <= 0) break;
        }
    });
    std::thread terminal([&] {
        (void)cli::run_cli(*options, cli::TerminalPlatform{dialer, [] { return config::SavedDevice{}; }, out, err});
    });

    std::this_thread::sleep_for(1s);  // connected, first printout made
    const long rss_start = status_kib("VmRSS");
    device->set_flood(true);
    long rss_max = rss_start;
    for (int i = 0; i < seconds * 10; ++i) {
        std::this_thread::sleep_for(100ms);
        rss_max = std::max(rss_max, status_kib("VmRSS"));
    }
    device->set_flood(false);
    std::printf("--watch, flooding P30i, output %s, %d s: resident %ld KiB before the flood, at most %ld KiB during it\n",
                read_output ? "read as it comes" : "into a pipe nobody reads", seconds, rss_start, rss_max);

    // Let the terminal mode finish: read what it wrote, then end the link.
    drain = true;
    device->close();
    terminal.join();
    done = true;
    std::fclose(out);
    reader.join();
    ::close(fds[0]);
    std::fclose(err);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    measure(seconds, false);
    measure(seconds, true);
    std::printf("peak resident memory of the whole run: %ld KiB\n", status_kib("VmHWM"));
    return 0;
}
