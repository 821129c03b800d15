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

#include <signal.h>

#include <optional>

#include "common/fd.hpp"

namespace hushlink::resident {

class QuitSignals {
public:
    QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    // Drops a signal not taken yet and gives the thread its mask back.
    ~QuitSignals();

    // Readable once one of the signals came; -1 when none could be caught
    // (they then keep their default action).
    int fd() const { return fd_.get(); }
    // The signal that came, if any. After the first one the thread's mask is
    // given back: a second signal ends a program that hangs on its way out.
    std::optional<int> take();

private:
    void release();

    UniqueFd fd_;
    sigset_t previous_{};
    bool blocked_ = false;
};

}  // namespace hushlink::resident
