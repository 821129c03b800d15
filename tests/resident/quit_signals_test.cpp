// SIGTERM, SIGINT and SIGHUP reach the main loop as a readable descriptor
// instead of killing the program; a second one during the orderly quit
// waits for it, and kills only a quit that hangs past the grace.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
        // Taken: the program quits in order, a next one cannot cut that short.
        EXPECT_TRUE(blocked(signal));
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

// The logout order: SIGTERM, then SIGHUP while the program quits. The
// second one neither kills it before its preferences are written and its
// link is closed, nor is delivered after it has quit.
TEST(QuitSignalsDeathTest, ASecondSignalDuringTheOrderlyQuitWaitsForIt) {
    EXPECT_EXIT(
        {
            {
                resident::QuitSignals signals;
                ::kill(::getpid(), SIGTERM);
                if (signals.take() != SIGTERM) std::_Exit(3);
                ::kill(::getpid(), SIGHUP);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // writing, closing
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A quit that hangs is still ended by the second signal, once the grace is over.
TEST(QuitSignalsDeathTest, ASecondSignalEndsAQuitThatHangs) {
    EXPECT_EXIT(
        {
            resident::QuitSignals signals;
            ::kill(::getpid(), SIGTERM);
            if (signals.take() != SIGTERM) std::_Exit(3);
            ::kill(::getpid(), SIGHUP);
            std::this_thread::sleep_for(resident::kSecondSignalGrace + std::chrono::seconds(3));  // hangs
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
}  // namespace hushlink::test
