#pragma once
// The signals that end a resident program from outside: SIGTERM (the session
// ending, `kill`), SIGINT (Ctrl+C in the terminal it was started from) and
// SIGHUP (that terminal closed). While a QuitSignals lives they do not kill
// the process; they turn its descriptor readable, so that the main loop can
// quit the way the tray's "Выход" does: preferences written, the device let
// go, every thread joined.
//
// Made on the main thread before any other thread starts, so that every
// thread inherits the blocked signals and none of them takes the default
// action. A child process gets the usual mask back before it runs its
// program (see scan/process.cpp).
//
// A second signal during the orderly quit does not cut it short: the
// signals stay blocked until the QuitSignals goes (after the preferences
// are written and the link is closed), and are then dropped. A quit that
// hangs is still ended by a second signal: kSecondSignalGrace after the
// first one, a thread of its own ("hushlink-quit") takes them back
// unblocked, and one that is pending or comes later kills the process.

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/fd.hpp"

namespace hushlink::resident {

inline constexpr std::chrono::milliseconds kSecondSignalGrace{2500};

class QuitSignals {
public:
    explicit QuitSignals(std::chrono::milliseconds grace = kSecondSignalGrace);
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    // Drops the signals not taken and gives the thread its mask back.
    ~QuitSignals();

    // Readable once one of the signals came; -1 when none could be caught
    // (they then keep their default action).
    int fd() const { return fd_.get(); }
    // The signal that came, if any. The first one starts the grace after
    // which a further one ends the program.
    std::optional<int> take();

private:
    void release();
    void start_grace();

    UniqueFd fd_;
    sigset_t previous_{};
    bool blocked_ = false;
    std::chrono::milliseconds grace_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;  // under mutex_
    std::thread grace_thread_;
};

}  // namespace hushlink::resident
