#include "resident/loop.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "resident/quit_signals.hpp"
#include "resident/resident.hpp"
#include "resident/window_host.hpp"
#include "transport/worker.hpp"

namespace hushlink::resident {

namespace {

// A window process has this long to put its window on screen at the start.
constexpr std::chrono::seconds kFirstOpenLimit{20};
// At the end, a window has this long to say its last move.
constexpr std::chrono::seconds kLastWordsLimit{2};

}  // namespace

Result<void> run_resident(const cli::CliOptions& options, const config::SavedDevice& saved, const Platform& platform) {
    // Before any thread starts, so that all of them leave these signals to the loop.
    QuitSignals quit_signals;
    // Before anything else: a second start hands its request to the running
    // instance and ends here.
    InstanceStart instance = claim_instance(options, platform);
    if (instance.forwarded()) return {};

    Resident resident(options, saved, transport::start_worker(platform.dialer, instance.settings_backlog), platform);
    resident.read_saved_files();
    WindowHost window(platform.spawn_window, resident);
    // A start in the tray starts no window process until the window is shown.
    if (!options.hidden) {
        if (auto opened = window.open_now(kFirstOpenLimit); !opened) return opened;
    }
    resident.start(std::move(instance));

    std::vector<pollfd> watched;
    for (;;) {
        // Asleep until another thread, the window, the system bus or a timer
        // of the program's has something: no periodic wake while idle.
        int timeout = -1;
        auto due = resident.next_due();
        if (const auto window_due = window.next_due(); window_due && (!due || *window_due < *due)) due = window_due;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
        }
        watched.clear();
        for (const int fd : resident.inbox_fds()) watched.push_back(pollfd{fd, POLLIN, 0});
        if (quit_signals.fd() >= 0) watched.push_back(pollfd{quit_signals.fd(), POLLIN, 0});
        window.add_watches(watched);
        while (::poll(watched.data(), watched.size(), timeout) < 0 && errno == EINTR) {
        }
        // The session ending (or Ctrl+C) quits as "Выход" does.
        if (quit_signals.take()) resident.quit(window);
        window.serve();
        resident.process_messages(window);
        if (window.should_close()) break;
        resident.save_preferences_when_settled(Clock::now());
        window.sync(resident.take_repaint_request());
    }
    // The window's last move comes before the preferences are written.
    window.wind_down(kLastWordsLimit);
    resident.on_exit();
    if (resident.failure()) return std::unexpected(*resident.failure());
    return {};
}

}  // namespace hushlink::resident
