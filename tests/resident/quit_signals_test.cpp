// SIGTERM, SIGINT and SIGHUP reach the main loop as a readable descriptor
// instead of killing the program; a second one after the first is taken
// kills as usual.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include "resident/quit_signals.hpp"

namespace hushlink::test {
namespace {

bool blocked(int signal) {
    sigset_t now;
    sigemptyset(&now);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, signal) == 1;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(QuitSignals, EachOneWakesTheLoopAndIsTakenOnce) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        resident::QuitSignals signals;
        ASSERT_GE(signals.fd(), 0);
        EXPECT_TRUE(blocked(signal));
        EXPECT_FALSE(readable(signals.fd()));
        EXPECT_EQ(signals.take(), std::nullopt);

        ASSERT_EQ(::raise(signal), 0);  // blocked: this process lives on
        EXPECT_TRUE(readable(signals.fd()));
        EXPECT_EQ(signals.take(), signal);
        // Taken: the next one would end the program.
        EXPECT_FALSE(blocked(signal));
        EXPECT_EQ(signals.take(), std::nullopt);
    }
}

TEST(QuitSignals, TheMaskComesBackAndNothingPendingIsLeftBehind) {
    {
        resident::QuitSignals signals;
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
    }  // the program quit another way meanwhile: both are dropped, not delivered
    EXPECT_FALSE(blocked(SIGTERM));
    EXPECT_FALSE(blocked(SIGHUP));
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGTERM));
    EXPECT_FALSE(sigismember(&pending, SIGHUP));
}

}  // namespace
}  // namespace hushlink::test
