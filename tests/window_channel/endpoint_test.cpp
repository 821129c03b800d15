// The framed socket: frames in any pieces, a large one, the other end
// closing, and a sender whose reader stopped reading, which never blocks.

#include "window_channel/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

namespace hushlink::window_channel {
namespace {

using namespace std::chrono_literals;

struct APair : ::testing::Test {
    void SetUp() override {
        auto pair = socket_pair();
        ASSERT_TRUE(pair.has_value());
        a = Endpoint(std::move(pair->first));
        b = Endpoint(std::move(pair->second));
    }
    // Reads until `count` frames have come.
    std::vector<std::string> read(Endpoint& end, std::size_t count) {
        std::vector<std::string> all;
        for (int i = 0; i < 1000 && all.size() < count; ++i) {
            auto frames = end.receive_frames();
            EXPECT_TRUE(frames.has_value());
            if (!frames) break;
            all.insert(all.end(), frames->begin(), frames->end());
            if (all.size() < count) std::this_thread::sleep_for(1ms);
        }
        return all;
    }
    Endpoint a, b;
};

TEST_F(APair, FramesArriveWholeAndInOrder) {
    const std::string big(1024 * 1024, 'x');
    ASSERT_TRUE(a.send_frame("один").has_value());
    ASSERT_TRUE(a.send_frame("").has_value());
    ASSERT_TRUE(a.send_frame(big).has_value());
    // A megabyte does not fit the socket at once: the rest waits in the queue.
    std::vector<std::string> got;
    for (int i = 0; i < 1000 && got.size() < 3; ++i) {
        ASSERT_TRUE(a.flush().has_value());
        auto frames = b.receive_frames();
        ASSERT_TRUE(frames.has_value());
        got.insert(got.end(), frames->begin(), frames->end());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"один", "", big}));
    EXPECT_FALSE(a.wants_write());
}

TEST_F(APair, AFrameInPiecesWaitsForItsEnd) {
    // The length and the first bytes, then the rest.
    const std::string frame = std::string("\x05\x00\x00\x00", 4) + "hello";
    ASSERT_EQ(::send(a.fd(), frame.data(), 6, 0), 6);
    auto first = b.receive_frames();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->empty());
    ASSERT_EQ(::send(a.fd(), frame.data() + 6, frame.size() - 6, 0), static_cast<ssize_t>(frame.size() - 6));
    EXPECT_EQ(read(b, 1), std::vector<std::string>{"hello"});
}

TEST_F(APair, AReaderThatStoppedNeverBlocksTheSender) {
    const std::string chunk(64 * 1024, 'y');
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(a.send_frame(chunk).has_value());
    EXPECT_TRUE(a.wants_write());
    EXPECT_GT(a.queued(), 0u);
    EXPECT_FALSE(a.flush_within(20ms).has_value());
}

TEST_F(APair, TheOtherEndClosingIsTold) {
    ASSERT_TRUE(a.send_frame("last").has_value());
    a.close();
    // What came before the end is read first.
    EXPECT_EQ(read(b, 1), std::vector<std::string>{"last"});
    auto after = b.receive_frames();
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().kind(), ErrorKind::ConnectionReset);
    EXPECT_FALSE(b.send_frame("x").has_value() && b.flush_within(100ms).has_value());
}

TEST_F(APair, ATooLongFrameIsRefused) {
    const std::string header("\xff\xff\xff\x7f", 4);
    ASSERT_EQ(::send(a.fd(), header.data(), header.size(), 0), 4);
    auto frames = b.receive_frames();
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error().message(), "сообщение окна слишком длинное");
}

}  // namespace
}  // namespace hushlink::window_channel
