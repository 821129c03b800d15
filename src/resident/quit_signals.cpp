#include "resident/quit_signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <system_error>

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

QuitSignals::QuitSignals(std::chrono::milliseconds grace) : grace_(grace) {
    const sigset_t set = quit_set();
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous_) != 0) return;
    blocked_ = true;
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) release();  // no descriptor to hear them on: leave them deadly
}

QuitSignals::~QuitSignals() {
    if (grace_thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        grace_thread_.join();
    }
    release();
}

std::optional<int> QuitSignals::take() {
    if (!fd_) return std::nullopt;
    const std::optional<int> signal = read_signal(fd_.get());
    if (signal && !grace_thread_.joinable()) start_grace();
    return signal;
}

// The grace's thread has the signals blocked, as every thread has; once the
// grace is over it unblocks them in its own mask alone, so a signal sent to
// the process (pending or to come) is delivered to it and takes its default
// action.
void QuitSignals::start_grace() {
    try {
        grace_thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "hushlink-quit");
            std::unique_lock lock(mutex_);
            if (stop_.wait_for(lock, grace_, [this] { return stopping_; })) return;
            const sigset_t set = quit_set();
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            stop_.wait(lock, [this] { return stopping_; });
            // Blocked again before the thread ends, so that nothing is
            // delivered to it while the owner drops what is pending.
            ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        });
    } catch (const std::system_error&) {
        // No thread: the signals come back now, as they would after the grace.
        release();
    }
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
