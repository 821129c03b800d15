/*
 * Runs the window as a separate process, linked by a socket pair, and acts as the WindowShell that
 * the resident program drives. A phase tracks that process. start spawns it, sends a full snapshot
 * and then attaches the session feed, so later changes stream to it while Shown. hide and close
 * send their message, detach the feed and move to Leaving. serve flushes, reads and dispatches the
 * window's messages through handle, and once the socket has closed it reaps the process through
 * gone. gone may start a new process if a show arrived during Leaving. open_now and wind_down are
 * blocking poll loops used at start-up and at the end.
 */
#include "resident/window_host.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <type_traits>
#include <utility>
#include <variant>

#include "resident/resident.hpp"

namespace hushlink::resident {
namespace wc = window_channel;

namespace {

// A window asked to end has this long before it is killed.
constexpr std::chrono::milliseconds kEndGrace{1500};

// Prefixes the cause's full text, so a missing spawner reads "не удалось открыть окно: нет
// программы окна".
Error open_error(const Error& why) { return Error(fmt::format("не удалось открыть окно: {}", why.full_text())); }

}  // namespace

WindowHost::WindowHost(WindowSpawner spawn, Resident& resident)
    : spawn_(std::move(spawn)), resident_(resident), feed_(resident.session) {
    // Curve changes reach the window process only while Shown; a process started later gets the
    // list inside its snapshot instead.
    resident_.observe_curves([this](const std::vector<config::SavedCurve>& curves) {
        if (phase_ == Phase::Shown) send(wc::to_window::Curves{curves});
    });
}

WindowHost::~WindowHost() {
    // The feed is detached first so that no session change is sent while the process is being torn
    // down.
    feed_.detach();
    if (!child_) return;
    // A shown window is asked to close, its socket gets up to 200 ms to flush, and the process is
    // then given kEndGrace before finish ends it.
    if (phase_ == Phase::Shown) send(wc::to_window::Close{});
    (void)channel_.endpoint().flush_within(std::chrono::milliseconds(200));
    (void)child_->finish(kEndGrace);
}

wc::ProgramState WindowHost::program() const {
    // Kept in program_sent_ so that sync sends a Program message only when this differs.
    return wc::ProgramState{resident_.tray_running(), resident_.emulated(), resident_.program_switches()};
}

void WindowHost::start() {
    open_failure_.reset();
    // While open_now runs (first_open_), the failure is only stored for open_now to return;
    // otherwise the resident is told at once.
    const auto unavailable = [this](const Error& why) {
        open_failure_ = open_error(why).full_text();
        if (!first_open_) resident_.window_unavailable(Error(*open_failure_));
    };
    auto pair = wc::socket_pair();
    if (!pair) {
        unavailable(pair.error());
        return;
    }
    auto child = spawn_ ? spawn_(std::move(pair->second))
                        : Result<std::unique_ptr<WindowChild>>(std::unexpected(Error("нет программы окна")));
    if (!child) {
        unavailable(child.error());
        return;
    }
    child_ = std::move(*child);
    channel_ = wc::ResidentEnd(std::move(pair->first));
    // Per-process state is reset so a restarted window starts with no Opened, presence or close
    // request carried over.
    phase_ = Phase::Shown;
    opened_ = false;
    presence_ = {};
    close_requested_ = false;
    program_sent_ = program();
    ui::WindowPrefs prefs = resident_.window_prefs();
    // A position reported by an earlier process overrides the saved one, so a window hidden and
    // shown again reopens where it was.
    if (last_position_) prefs.position = last_position_;
    send(wc::to_window::Snapshot{wc::copy_of(resident_.session), program_sent_, prefs, view_, resident_.curves(),
                                 font_told_});
    // The feed is attached only after the snapshot, so the window has its base state before any
    // change arrives.
    feed_.attach([this](wc::ToWindow message) { send(message); });
}

void WindowHost::send(const wc::ToWindow& message) {
    // With the socket closed, the message is dropped.
    if (!channel_.endpoint().open()) return;
    // A failed write means the process is gone: serve() notices its end.
    (void)channel_.send(message);
}

Result<void> WindowHost::open_now(std::chrono::milliseconds limit) {
    // The Done guard clears first_open_ on every return path, so later failures go to the resident
    // again.
    first_open_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{first_open_};
    start();
    if (!child_) return std::unexpected(Error(open_failure_.value_or("не удалось открыть окно")));
    const auto deadline = Clock::now() + limit;
    // Waits until the window answers Opened or OpenFailed (both set opened_) or the process is
    // reaped. The poll wakes at the deadline or at ending_by_, whichever comes first, so a closed
    // socket's grace is noticed.
    while (!opened_ && child_) {
        std::vector<pollfd> fds;
        add_watches(fds);
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto wake = ending_by_ ? std::min(deadline, *ending_by_) : deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        // An interrupted poll still falls through to serve and loops; any other poll error ends
        // the wait.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        serve();
    }
    if (open_failure_) return std::unexpected(Error(*open_failure_));
    // The deadline passed with the process alive but silent.
    if (!opened_) return std::unexpected(Error("не удалось открыть окно: процесс окна не ответил"));
    return {};
}

void WindowHost::wind_down(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Serves messages until the process closes its socket or the limit passes; the process is
    // reaped only if serve gets that far.
    while (child_ && channel_.endpoint().open()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        std::vector<pollfd> fds;
        add_watches(fds);
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        serve();
    }
}

void WindowHost::show() {
    switch (phase_) {
        case Phase::None:
            start();
            break;
        case Phase::Shown:
            send(wc::to_window::Show{});
            break;
        case Phase::Leaving:
            // The old process is still ending; gone starts a new one once it is reaped.
            show_after_leaving_ = true;
            break;
    }
}

void WindowHost::hide() {
    // A show still waiting on an ending process is cancelled.
    show_after_leaving_ = false;
    if (phase_ != Phase::Shown) return;
    send(wc::to_window::Hide{});
    feed_.detach();
    phase_ = Phase::Leaving;
}

void WindowHost::restore() {
    if (phase_ == Phase::Shown) send(wc::to_window::Show{});
}

void WindowHost::focus() {
    if (phase_ == Phase::Shown) send(wc::to_window::Focus{});
}

void WindowHost::close() {
    // closing_ keeps gone from restarting the window; with no process the phase stays None.
    closing_ = true;
    show_after_leaving_ = false;
    if (phase_ == Phase::Shown) send(wc::to_window::Close{});
    feed_.detach();
    if (phase_ != Phase::None) phase_ = Phase::Leaving;
}

void WindowHost::add_watches(std::vector<pollfd>& fds) const {
    if (!child_) return;
    if (channel_.endpoint().open()) {
        // POLLOUT is asked for only while queued output remains, so a writable socket does not
        // wake the loop for nothing.
        const short events = channel_.endpoint().wants_write() ? short(POLLIN | POLLOUT) : short(POLLIN);
        fds.push_back(pollfd{channel_.endpoint().fd(), events, 0});
    }
    if (child_->exit_fd() >= 0) fds.push_back(pollfd{child_->exit_fd(), POLLIN, 0});
}

void WindowHost::serve() {
    if (!child_) return;
    if (channel_.endpoint().open()) {
        (void)channel_.endpoint().flush();
        // Until the socket has nothing more: its end may follow the last messages.
        while (child_ && channel_.endpoint().open()) {
            auto received = channel_.receive();
            // A failed receive means the process closed its end. The socket is closed here, and
            // the process gets kEndGrace to exit before it is killed.
            if (!received) {
                // The process closes its end as it ends.
                feed_.detach();
                channel_.endpoint().close();
                ending_by_ = Clock::now() + kEndGrace;
                break;
            }
            // An empty batch: nothing more to read for now.
            if (received->empty()) break;
            for (wc::ToResident& message : *received) handle(std::move(message));
        }
    }
    // Reaping waits until the socket is closed.
    if (!child_ || channel_.endpoint().open()) return;
    // Its end shows on the pidfd, so the loop never waits for it here; one
    // that lingers past the grace is killed. Without a pidfd it is waited for.
    const int exit_fd = child_->exit_fd();
    pollfd exited{exit_fd, POLLIN, 0};
    // Without a pidfd, gone blocks for up to kEndGrace. With one, the process is reaped at once if
    // it has exited or its grace has run out. With no end time set, it is also reaped at once.
    if (exit_fd < 0) {
        gone(kEndGrace);
    } else if (::poll(&exited, 1, 0) > 0 || Clock::now() >= ending_by_.value_or(Clock::now())) {
        gone(std::chrono::milliseconds(0));
    }
}

void WindowHost::gone(std::chrono::milliseconds grace) {
    feed_.detach();
    channel_.endpoint().close();
    // finish reports how the process ended, or nothing when that is unknown.
    const std::optional<std::string> how = child_->finish(grace);
    child_.reset();
    ending_by_.reset();
    const Phase was = std::exchange(phase_, Phase::None);
    // Only a Shown process ended unasked; Leaving means hide, close or OpenFailed asked for its
    // end.
    if (was == Phase::Shown) {
        // Ended by itself: a crash, a driver, the window system gone.
        if (!opened_) {
            // The process died before reporting Opened, so this counts as a failure to open rather
            // than a lost window.
            open_failure_ = fmt::format("не удалось открыть окно: процесс окна завершился ({})",
                                        how.value_or("причина неизвестна"));
            if (!first_open_) resident_.window_unavailable(Error(*open_failure_));
            opened_ = true;
        } else {
            resident_.window_lost(how.value_or("причина неизвестна"), *this);
        }
    }
    // A show that came during Leaving starts a new process now, unless the program is closing.
    if (std::exchange(show_after_leaving_, false) && !closing_) start();
}

void WindowHost::handle(wc::ToResident message) {
    std::visit(
        [this](auto& m) {
            using M = std::decay_t<decltype(m)>;
            namespace to = wc::to_resident;
            const auto now = std::chrono::steady_clock::now();
            if constexpr (std::is_same_v<M, to::Opened>) {
                opened_ = true;
                font_told_ = font_told_ || m.builtin_font;
                last_position_ = m.position;
                resident_.window_opened(m.position, m.size);
                resident_.window_available();
            } else if constexpr (std::is_same_v<M, to::OpenFailed>) {
                // Setting opened_ ends open_now's wait. Leaving lets gone reap the process without
                // reporting a lost window.
                opened_ = true;
                open_failure_ = m.error;
                feed_.detach();
                phase_ = Phase::Leaving;
                // At the start the failure is the start's own error, said once by its caller.
                if (!first_open_) resident_.window_unavailable(Error(m.error));
            } else if constexpr (std::is_same_v<M, to::Moved>) {
                // A move that carries no position keeps the last known one for the next reopen.
                if (m.position) last_position_ = m.position;
                resident_.window_moved(m.position, m.size, now);
            } else if constexpr (std::is_same_v<M, to::Presence>) {
                presence_ = m;
            } else if constexpr (std::is_same_v<M, to::ExchangePanel>) {
                resident_.exchange_panel(m.shown, m.width, now);
            } else if constexpr (std::is_same_v<M, to::CloseRequested>) {
                // Ignored after hide or close, so a late request from a leaving window cannot act
                // on its successor.
                if (phase_ == Phase::Shown) close_requested_ = true;
            } else if constexpr (std::is_same_v<M, to::HideRequested>) {
                if (phase_ == Phase::Shown) resident_.close_window(*this);
            } else if constexpr (std::is_same_v<M, to::QuitRequested>) {
                resident_.quit(*this);
            } else if constexpr (std::is_same_v<M, to::Send>) {
                resident_.session.send(std::move(m.command));
            } else if constexpr (std::is_same_v<M, to::Log>) {
                resident_.session.log(std::move(m.line));
            } else if constexpr (std::is_same_v<M, to::ClearLog>) {
                resident_.session.clear_log();
            } else if constexpr (std::is_same_v<M, to::StartScan>) {
                resident_.session.start_scan();
            } else if constexpr (std::is_same_v<M, to::SelectDevice>) {
                resident_.session.select_device(m.device);
            } else if constexpr (std::is_same_v<M, to::Connect>) {
                resident_.session.connect();
            } else if constexpr (std::is_same_v<M, to::Disconnect>) {
                resident_.session.disconnect();
            } else if constexpr (std::is_same_v<M, to::ViewSaved>) {
                // Kept here and handed back in the next process's snapshot.
                view_ = std::move(m.view);
            } else if constexpr (std::is_same_v<M, to::SetSwitch>) {
                resident_.set_program_switch(m.id, m.on);
            } else if constexpr (std::is_same_v<M, to::EditCurve>) {
                switch (m.kind) {
                    case wc::CurveEditKind::Save:
                        resident_.keep_curve(std::move(m.curve));
                        break;
                    case wc::CurveEditKind::Rename:
                        resident_.rename_curve(m.curve.name, m.new_name);
                        break;
                    case wc::CurveEditKind::Delete:
                        resident_.delete_curve(m.curve.name);
                        break;
                }
            }
        },
        message);
}

void WindowHost::sync(bool repaint) {
    if (phase_ != Phase::Shown) return;
    const wc::ProgramState now = program();
    // A changed program state is sent in place of a Repaint; an unchanged one sends Repaint only
    // when asked.
    if (now != program_sent_) {
        program_sent_ = now;
        send(wc::to_window::Program{now});
    } else if (repaint) {
        send(wc::to_window::Repaint{});
    }
}

}  // namespace hushlink::resident
