/*
 * Tests the frame codec, the receive buffer and the log-line form of frames. encode_frame writes
 * the header 08 EE 00 00 00, two command bytes, a little-endian length that counts the whole
 * frame, the body, and a checksum equal to the low byte of the sum of all earlier bytes. feed
 * appends one read to a ReceiveBuffer, and next_frame takes frames out of it one at a time. It
 * searches for the incoming header 09 FF 00 00 01, skips headers with impossible lengths, waits on
 * partial frames and flags bad checksums. sent_line and received_line write frames as
 * arrow-prefixed lowercase hex, and parse_frame_line reads them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/frame.hpp"
#include "support/hex.hpp"

namespace hushlink::protocol {
namespace {

using test::from_hex;

// Every frame a buffer yields right now.
std::vector<Frame> drain(ReceiveBuffer& buffer) {
    std::vector<Frame> frames;
    while (auto frame = next_frame(buffer)) frames.push_back(std::move(*frame));
    return frames;
}

// Feeds one read, then collects whatever frames it completes; the bytes of a partial frame stay
// buffered for the next call.
std::vector<Frame> feed_and_drain(ReceiveBuffer& buffer, const Bytes& received) {
    feed(buffer, received);
    return drain(buffer);
}

// A valid incoming frame with this command and payload.
Bytes incoming(CommandId command, const Bytes& payload) {
    // Starts from encode_frame so the layout and length field match the encoder. It then rewrites
    // bytes 0, 1 and 4 into the incoming 09 FF .. 01 form. That changes the sum, so the checksum
    // must be recomputed last.
    Bytes frame = encode_frame(command, payload);
    frame[0] = 0x09;
    frame[1] = 0xFF;
    frame[4] = 0x01;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
    frame.back() = static_cast<std::uint8_t>(sum);
    return frame;
}

struct EncodeCase {
    CommandId command;
    std::string_view body;
    std::string_view frame;
};

class EncodeFrame : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeFrame, IsByteExact) {
    const auto& c = GetParam();
    EXPECT_EQ(hex(encode_frame(c.command, from_hex(c.body))), hex(from_hex(c.frame)));
}

// Worked check of the first row: 08 + EE + 01 + 01 + 0A = 0x102, whose low byte 02 is the
// checksum. With body 01 the length becomes 0B, and the sum 0x18A gives 8A.
INSTANTIATE_TEST_SUITE_P(Frame, EncodeFrame,
                         ::testing::Values(EncodeCase{{0x01, 0x01}, "", "08 EE 00 00 00 01 01 0A 00 02"},
                                           EncodeCase{{0x01, 0x04}, "", "08 EE 00 00 00 01 04 0A 00 05"},
                                           EncodeCase{{0x01, 0x87}, "01", "08 EE 00 00 00 01 87 0B 00 01 8A"}));

TEST(EncodeFrame, LongBodyHasLittleEndianLengthAndWrappingSum) {
    // 300 body bytes plus the ten fixed bytes make 310, which needs both length bytes. A sum of
    // mostly 0xFF bytes overflows one byte many times, so the checksum has to wrap.
    const Bytes body(300, 0xFF);
    const Bytes frame = encode_frame({0x02, 0x83}, body);
    ASSERT_EQ(frame.size(), 310u);
    EXPECT_EQ(frame[7], 0x36);  // 310 = 0x0136
    EXPECT_EQ(frame[8], 0x01);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
    EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(sum));
}

TEST(Hex, IsLowerCaseWithoutSeparators) {
    EXPECT_EQ(hex(from_hex("08 EE 00 00 00 01 01 0A 00 02")), "08ee00000001010a0002");
    EXPECT_EQ(hex(Bytes{}), "");
}

// A sent_line result parses back to the same command and body. Parsing also accepts uppercase
// digits, as the received example shows. It rejects any line that is not a well-formed frame with
// the header its arrow implies.
TEST(LogLines, ReadBackIntoTheirFrames) {
    const Bytes setting = encode_frame({0x01, 0x87}, from_hex("01"));
    EXPECT_EQ(parse_frame_line(sent_line(setting)), (LoggedFrame{Direction::Sent, {0x01, 0x87}, from_hex("01")}));
    EXPECT_EQ(parse_frame_line("→ 08ee00000001010a0002"), (LoggedFrame{Direction::Sent, {0x01, 0x01}, {}}));
    EXPECT_EQ(parse_frame_line("← 09FF00000101010C00AABB7C"),
              (LoggedFrame{Direction::Received, {0x01, 0x01}, from_hex("aa bb")}));
    for (const char* line : {
             "→ 09ff00000101010a0015",      // an incoming header sent
             "← 08ee00000001010a0002",      // an outgoing header received
             "→ 08ee00000001010b0002",      // the length counts a byte that is not there
             "→ 08ee0000000101",            // shorter than any frame
             "→ 08ee00000001010a000",       // an odd count of digits
             "→ 08ee00000001010a00zz",      // not hexadecimal
             "→08ee00000001010a0002",       // no blank after the arrow
             "! пакет 0101 с неверной контрольной суммой",
             "RFCOMM-канал 10 открыт",
         }) {
        EXPECT_EQ(parse_frame_line(line), std::nullopt) << line;
    }
}

TEST(LogLines, HaveTheirFixedForm) {
    const Bytes frame = from_hex("08 EE 00 00 00 01 01 0A 00 02");
    EXPECT_EQ(sent_line(frame), "→ 08ee00000001010a0002");
    EXPECT_EQ(received_line(from_hex("09 ff 00 00 01 01 01 0a 00 15")), "← 09ff00000101010a0015");
    EXPECT_EQ(bad_checksum_line({0x01, 0x01}), "! пакет 0101 с неверной контрольной суммой");
    EXPECT_EQ(bad_checksum_line({0x06, 0xAB}), "! пакет 06ab с неверной контрольной суммой");
}

// The stray AA is discarded once the header after it is found. wire then holds only the frame's
// own ten bytes, and the buffer ends empty.
TEST(NextFrame, DropsGarbageBeforeTheHeader) {
    ReceiveBuffer buffer;
    const auto frames = feed_and_drain(buffer, from_hex("AA 09 FF 00 00 01 01 01 0A 00 15"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, (CommandId{0x01, 0x01}));
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_TRUE(frames[0].checksum_ok);
    EXPECT_EQ(hex(frames[0].wire), "09ff00000101010a0015");
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(NextFrame, CopiesThePayload) {
    ReceiveBuffer buffer;
    const auto frames = feed_and_drain(buffer, incoming({0x06, 0x01}, from_hex("01 02 03")));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, (CommandId{0x06, 0x01}));
    EXPECT_EQ(frames[0].payload, from_hex("01 02 03"));
    EXPECT_EQ(frames[0].wire.size(), 13u);
}

// Both frames arrive in one read. next_frame must stop at the first frame's declared length and
// leave the second for the next call, so they come out in stream order.
TEST(NextFrame, ExtractsTwoFramesOfOneReadInOrder) {
    ReceiveBuffer buffer;
    Bytes both = incoming({0x01, 0x01}, from_hex("aa"));
    const Bytes second = incoming({0x06, 0x01}, from_hex("bb cc"));
    both.insert(both.end(), second.begin(), second.end());
    const auto frames = feed_and_drain(buffer, both);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, from_hex("aa"));
    EXPECT_EQ(frames[1].command, (CommandId{0x06, 0x01}));
    EXPECT_EQ(frames[1].payload, from_hex("bb cc"));
}

TEST(NextFrame, WaitsForTheLastByteOfASplitFrame) {
    // The 40-byte payload makes a 50-byte frame. Cut 49 leaves out only the checksum, cut 3 falls
    // inside the five-byte header, and cut 8 falls between the two length bytes.
    const Bytes frame = incoming({0x01, 0x01}, Bytes(40, 0x11));
    // Cut after the first byte, inside the header, inside the length, and one byte short.
    for (std::size_t cut : {1u, 3u, 8u, 49u}) {
        ReceiveBuffer buffer;
        EXPECT_TRUE(feed_and_drain(buffer, Bytes(frame.begin(), frame.begin() + cut)).empty()) << cut;
        const auto frames = feed_and_drain(buffer, Bytes(frame.begin() + cut, frame.end()));
        ASSERT_EQ(frames.size(), 1u) << cut;
        EXPECT_EQ(frames[0].wire, frame);
    }
    // One byte per read.
    ReceiveBuffer buffer;
    std::vector<Frame> frames;
    for (std::uint8_t b : frame) {
        // The check runs before each byte is fed, so any frame that appeared before the last byte
        // would fail it.
        EXPECT_TRUE(frames.empty());
        auto got = feed_and_drain(buffer, Bytes{b});
        frames.insert(frames.end(), got.begin(), got.end());
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].wire, frame);
}

TEST(NextFrame, KeepsALoneHeaderBuffered) {
    ReceiveBuffer buffer;
    EXPECT_TRUE(feed_and_drain(buffer, from_hex("09 FF 00 00 01")).empty());
    EXPECT_EQ(buffer.size(), 5u);
    const auto frames = feed_and_drain(buffer, from_hex("01 01 0A 00 15"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].checksum_ok);
}

TEST(NextFrame, KeepsBytesWithoutAHeader) {
    ReceiveBuffer buffer;
    EXPECT_TRUE(feed_and_drain(buffer, from_hex("01 02 03 04 05 06 07 09 FF")).empty());
    // With no header found, nothing is trimmed, not even the leading bytes that cannot start one.
    // Only the cap bounds this growth, and the trailing 09 FF does begin the header.
    EXPECT_EQ(buffer.size(), 9u);
    // The header straddles two reads.
    const auto frames = feed_and_drain(buffer, from_hex("00 00 01 01 01 0A 00 15"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(buffer.size(), 0u);
}

struct FalseHeaderCase {
    std::string_view name;
    std::string_view stream;
};

class FalseHeader : public ::testing::TestWithParam<FalseHeaderCase> {};

// A header whose length is impossible is given up by dropping only its first byte. A real header
// that starts inside the false one is therefore still found.
TEST_P(FalseHeader, CostsOneByteAndTheSearchResumes) {
    ReceiveBuffer buffer;
    const auto frames = feed_and_drain(buffer, from_hex(GetParam().stream));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex(frames[0].wire), "09ff00000101010a0015");
}

// Length9 declares fewer bytes than the ten of an empty frame. Length4097 (0x1001) is rejected
// outright rather than waited on, which only happens if it exceeds kMaxFrameLength.
INSTANTIATE_TEST_SUITE_P(
    Frame, FalseHeader,
    ::testing::Values(
        FalseHeaderCase{"Length9", "09 FF 00 00 01 01 01 09 00 09 FF 00 00 01 01 01 0A 00 15"},
        FalseHeaderCase{"Length4097", "09 FF 00 00 01 01 01 01 10 09 FF 00 00 01 01 01 0A 00 15"},
        // The real header starts one byte into the false one's length field.
        FalseHeaderCase{"Overlapping", "09 FF 00 00 01 01 01 09 FF 00 00 01 01 01 0A 00 15"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextFrame, AcceptsTheLengthLimits) {
    ReceiveBuffer buffer;
    // The assert holds only if kMinFrameLength equals the ten fixed bytes of an empty frame. The
    // frame then sits exactly at the limit, showing the limit itself is accepted.
    const Bytes longest = incoming({0x01, 0x01}, Bytes(kMaxFrameLength - kMinFrameLength, 0x42));
    ASSERT_EQ(longest.size(), kMaxFrameLength);
    const auto frames = feed_and_drain(buffer, longest);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), kMaxFrameLength - kMinFrameLength);
}

TEST(NextFrame, ReturnsABadChecksumFrameFlagged) {
    ReceiveBuffer buffer;
    // The correct checksum here is 0x15, so 0x16 marks the frame bad. Its declared length is still
    // followed, so the good frame right after it is found intact.
    Bytes stream = from_hex("09 FF 00 00 01 01 01 0A 00 16");
    const Bytes good = incoming({0x06, 0x01}, from_hex("07"));
    stream.insert(stream.end(), good.begin(), good.end());
    const auto frames = feed_and_drain(buffer, stream);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].checksum_ok);
    EXPECT_EQ(received_line(frames[0].wire), "← 09ff00000101010a0016");
    EXPECT_EQ(bad_checksum_line(frames[0].command), "! пакет 0101 с неверной контрольной суммой");
    // The stream goes on with the next frame.
    EXPECT_TRUE(frames[1].checksum_ok);
    EXPECT_EQ(frames[1].payload, from_hex("07"));
}

TEST(Feed, CapKeepsTheNewest4096Bytes) {
    ReceiveBuffer buffer;
    // The byte values cycle through 0..6, so no 09 appears and no header can be found; the cap is
    // the only thing that shrinks this buffer.
    Bytes garbage(kBufferCap - 1, 0x00);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i % 7);
    feed(buffer, garbage);
    EXPECT_TRUE(drain(buffer).empty());
    EXPECT_EQ(buffer.size(), kBufferCap - 1);  // one below the cap: all kept

    feed(buffer, from_hex("AB"));
    // Reaching kBufferCap trims the buffer to the newest kBufferKeep bytes. Those are the last
    // kBufferKeep - 1 garbage bytes plus the new 0xAB, as the next two checks confirm.
    EXPECT_EQ(buffer.size(), kBufferKeep);
    EXPECT_EQ(buffer.data.back(), 0xAB);
    EXPECT_EQ(buffer.data[buffer.start], garbage[garbage.size() - (kBufferKeep - 1)]);
}

TEST(Feed, CapKeepsAHeaderSplitAcrossTheReadThatTriggersIt) {
    ReceiveBuffer buffer;
    // The read that brings the buffer to exactly kBufferCap also completes a header whose first
    // three bytes ended the previous read. The trim keeps the newest bytes, so the header survives
    // and the frame is found.
    Bytes stream(kBufferCap - 7, 0x00);
    const Bytes head = from_hex("09 FF 00");
    std::copy(head.begin(), head.end(), stream.end() - 3);
    EXPECT_TRUE(feed_and_drain(buffer, stream).empty());
    const auto frames = feed_and_drain(buffer, from_hex("00 01 01 01 0A 00 15"));
    EXPECT_EQ(buffer.size(), 0u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex(frames[0].wire), "09ff00000101010a0015");
}

// 64 KiB of headers whose length fields are impossible, then a real frame.
Bytes false_headers_then_frame() {
    Bytes stream;
    // Each false header is followed by the next one, so its command bytes read 09 FF and its
    // length 00 00, a length no frame can have. 65536 is not a multiple of five, so the loop
    // overshoots to 65540 bytes.
    const Bytes false_header = from_hex("09 FF 00 00 01");
    while (stream.size() < 64 * 1024) stream.insert(stream.end(), false_header.begin(), false_header.end());
    const Bytes real = incoming({0x01, 0x01}, from_hex("5a"));
    stream.insert(stream.end(), real.begin(), real.end());
    return stream;
}

TEST(NextFrame, FindsARealFrameAfter64KiBOfFalseHeadersInOneRead) {
    ReceiveBuffer buffer;
    // In a single feed the stream passes kBufferCap, so the real frame at its end must lie within
    // the newest bytes that are kept.
    const auto frames = feed_and_drain(buffer, false_headers_then_frame());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, from_hex("5a"));
    EXPECT_TRUE(frames[0].checksum_ok);
}

TEST(NextFrame, FindsARealFrameAfter64KiBOfFalseHeadersInSocketSizedReads) {
    const Bytes stream = false_headers_then_frame();
    ReceiveBuffer buffer;
    std::vector<Frame> frames;
    // 2048 is not a multiple of five, so false headers straddle read boundaries. A read ending
    // inside one leaves a few of its bytes buffered until its length field arrives.
    for (std::size_t at = 0; at < stream.size(); at += 2048) {
        const std::size_t end = std::min(stream.size(), at + 2048);
        auto got = feed_and_drain(buffer, Bytes(stream.begin() + at, stream.begin() + end));
        frames.insert(frames.end(), got.begin(), got.end());
        EXPECT_LT(buffer.size(), 10u);  // false headers are consumed as they come
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, from_hex("5a"));
}

TEST(NextFrame, RemembersWhereTheHeaderSearchStopped) {
    // A header split over the boundary of two reads after a long headerless
    // stretch is still found: the remembered search position must not skip it.
    ReceiveBuffer buffer;
    // A run of 09 bytes holds no header. Only the last 09, followed by FF 00, begins one, and its
    // final two bytes come in the next read.
    Bytes first(5000, 0x09);
    first.push_back(0xFF);
    first.push_back(0x00);
    EXPECT_TRUE(feed_and_drain(buffer, first).empty());
    // The search stops four bytes before the end because any of the last four positions could
    // still begin a five-byte header. The true header starts at 4999, one past checked.
    EXPECT_EQ(buffer.checked, first.size() - 4);
    const auto frames = feed_and_drain(buffer, from_hex("00 01 01 01 0A 00 15"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex(frames[0].wire), "09ff00000101010a0015");
}

}  // namespace
}  // namespace hushlink::protocol
