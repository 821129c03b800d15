#include "resident/quit_signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace hushlink::resident {

namespace {

// One signal from the non-blocking descriptor, if one is there.
std::optional<int> read_signal(int fd) {
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    return static_cast<int>(info.ssi_signo);
}

sigset_t quit_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

QuitSignals::QuitSignals() {
    const sigset_t set = quit_set();
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous_) != 0) return;
    blocked_ = true;
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) release();  // no descriptor to hear them on: leave them deadly
}

QuitSignals::~QuitSignals() { release(); }

std::optional<int> QuitSignals::take() {
    if (!fd_) return std::nullopt;
    const std::optional<int> signal = read_signal(fd_.get());
    if (signal) release();
    return signal;
}

void QuitSignals::release() {
    if (!blocked_) return;
    blocked_ = false;
    // Pending ones are dropped here, so that giving the mask back does not
    // deliver them after the program has already quit in order.
    if (fd_) {
        while (read_signal(fd_.get())) {
        }
    }
    fd_.reset();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace hushlink::resident
