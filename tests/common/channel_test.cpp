/*
 * Checks the channel from make_channel: one Receiver, any number of Sender copies sharing one
 * queue. Values arrive in send order, and queued() on any copy counts what is still waiting. The
 * receiver gets Disconnected only after the last sender is gone and the queue is drained; senders
 * fail once the receiver is gone. A wake descriptor from the receiver becomes pollable when a
 * value is sent loudly or wake() is called.
 */
#include <poll.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/channel.hpp"

namespace hushlink {
namespace {

using namespace std::chrono_literals;

TEST(Channel, KeepsOrder) {
    auto [tx, rx] = make_channel<int>();
    // No receive happens between these sends, so all 1000 values must be held at once.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
    for (int i = 0; i < 1000; ++i) {
        auto v = rx.try_recv();
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, i);
    }
    // tx is still alive, so the drained queue reports Empty, not Disconnected.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, SenderSeesHowManyValuesWait) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(tx.queued(), 0u);
    for (int i = 0; i < 3; ++i) tx.send(i);
    const Sender<int> copy = tx;
    // The count lives in the shared channel, so a copy made after the sends still sees all 3.
    EXPECT_EQ(copy.queued(), 3u);
    (void)rx.try_recv();
    EXPECT_EQ(tx.queued(), 2u);
    // A default-constructed sender has no channel and counts 0.
    EXPECT_EQ(Sender<int>().queued(), 0u);
}

TEST(Channel, ManyProducersLoseNothingAndKeepEachProducersOrder) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    constexpr int kProducers = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread captures its own Sender copy, which keeps the channel open until that
        // thread's lambda is destroyed.
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < kEach; ++i) tx.send({p, i});
        });
    }
    { auto dropped = std::move(tx); }  // only the producers' copies remain
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (true) {
        // Disconnected comes only after every queued value is taken, so the loop ends right after
        // the last of the 4 × 5000 = 20000 values.
        auto v = rx.recv();
        if (!v) {
            EXPECT_EQ(v.error(), RecvError::Disconnected);
            break;
        }
        // Producers may interleave freely; only each producer's own sequence 0, 1, 2, … must hold.
        EXPECT_EQ(v->second, next[v->first]++);
        ++total;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kEach);
}

TEST(Channel, TryRecvTellsEmptyFromDisconnected) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    tx.send(7);
    { auto gone = std::move(tx); }
    // Queued values are still delivered after the last sender is gone.
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, CopiesOfASenderKeepTheChannelOpen) {
    auto [tx, rx] = make_channel<int>();
    auto copy = tx;
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    { auto gone = std::move(copy); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, RecvWaitsForAValueFromAnotherThread) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)] {
        std::this_thread::sleep_for(20ms);
        tx.send(42);
    });
    EXPECT_EQ(rx.recv().value(), 42);
    producer.join();
    // After the join the producer's captured sender is destroyed, so recv returns Disconnected
    // instead of blocking.
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, RecvForTimesOutAsEmptyAndWakesOnLastSenderGone) {
    auto [tx, rx] = make_channel<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(50ms).error(), RecvError::Empty);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    std::thread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(5s).error(), RecvError::Disconnected);
    // The last sender is dropped about 20 ms in, so recv_for must return long before its 5 s
    // limit; 2 s leaves room for slow scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    dropper.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    // shared_ptr values let use_count show whether the channel still holds a copy: 2 while one is
    // queued, 1 once the channel releases it.
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(1);
    EXPECT_TRUE(tx.send(value));
    { auto gone = std::move(rx); }
    // Queued values are released with the receiver, and new ones are refused.
    EXPECT_EQ(value.use_count(), 1);
    EXPECT_FALSE(tx.send(value));
    // A refused send keeps no copy of the value.
    EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, DefaultConstructedEndsAreClosed) {
    Sender<int> tx;
    Receiver<int> rx;
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, WakeDescriptorPollsReadableWhileSomethingWasSent) {
    auto [tx, rx] = make_channel<int>();
    auto readable = [&](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    ASSERT_TRUE(tx.send(1));
    // The descriptor is made only after the send, yet it must still report that value.
    const int fd = rx.wake_fd();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(readable(fd)) << "a value queued before the descriptor was made must still wake";
    // Clearing the wake leaves the values queued; 1 and 2 are still taken below.
    rx.clear_wake();
    EXPECT_FALSE(readable(fd));
    std::thread sender([tx = tx] { tx.send(2); });
    sender.join();
    EXPECT_TRUE(readable(fd));
    rx.clear_wake();
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_FALSE(readable(fd));
}

// A value sent quietly is queued in order but leaves the descriptor alone
// until a loud send or wake(): a receiver asleep on it wakes once for both.
TEST(Channel, QuietValuesWaitForTheNextWakeAndKeepTheirPlace) {
    auto [tx, rx] = make_channel<int>();
    auto readable = [&](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    const int fd = rx.wake_fd();
    ASSERT_TRUE(tx.send_quietly(1));
    EXPECT_FALSE(readable(fd));
    ASSERT_TRUE(tx.send(2));
    EXPECT_TRUE(readable(fd));
    rx.clear_wake();
    ASSERT_TRUE(tx.send_quietly(3));
    EXPECT_FALSE(readable(fd));
    // wake() makes the descriptor readable without sending anything.
    tx.wake();
    EXPECT_TRUE(readable(fd));
    rx.clear_wake();
    // Quiet and loud values share one queue and keep their order.
    for (int expected : {1, 2, 3}) EXPECT_EQ(rx.try_recv().value(), expected);
    // A receiver blocked in recv_for takes a quiet value at once.
    std::thread sender([tx = tx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tx.send_quietly(4);
    });
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).value(), 4);
    sender.join();
}

}  // namespace
}  // namespace hushlink
