#pragma once
// The frame format.
//
//   host → device:  08 EE 00 00 00 | c0 c1 | len lo, len hi | body … | sum
//   device → host:  09 FF 00 00 01 | c0 c1 | len lo, len hi | payload … | sum
//
// len counts the whole frame (body + 10); sum is the byte sum of everything
// before it, modulo 256. Command identifiers are written in wire order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hushlink::protocol {

using Bytes = std::vector<std::uint8_t>;
using CommandId = std::array<std::uint8_t, 2>;  // wire order

inline constexpr std::size_t kMinFrameLength = 10;
inline constexpr std::size_t kMaxFrameLength = 4096;
// The largest body an outgoing frame can carry: its 16-bit length field counts the whole frame.
inline constexpr std::size_t kMaxBodyLength = 0xFFFF - kMinFrameLength;
inline constexpr std::size_t kBufferCap = 65537;   // reaching this many bytes …
inline constexpr std::size_t kBufferKeep = 4096;   // … keeps only the newest 4096

// An incoming frame after extraction.
struct Frame {
    CommandId command{};
    Bytes payload;
    bool checksum_ok = false;
    Bytes wire;  // the whole frame as received, for the "← {}" log line
};

// Bytes received and not yet consumed. Extraction keeps a read offset and
// compacts once per feed, so a buffer full of false headers costs linear time.
struct ReceiveBuffer {
    Bytes data;
    std::size_t start = 0;    // first unconsumed byte
    std::size_t checked = 0;  // bytes after `start` already known not to begin a header
    std::size_t size() const { return data.size() - start; }
};

Bytes encode_frame(CommandId command, std::span<const std::uint8_t> body);
void feed(ReceiveBuffer& buffer, std::span<const std::uint8_t> received);
std::optional<Frame> next_frame(ReceiveBuffer& buffer);
std::string hex(std::span<const std::uint8_t> bytes);

// Log lines.
std::string sent_line(std::span<const std::uint8_t> frame);      // "→ {}"
std::string received_line(std::span<const std::uint8_t> frame);  // "← {}"
std::string bad_checksum_line(CommandId command);                // "! пакет {:02x}{:02x} …"

// A "→ {}" or "← {}" line read back into its frame: the direction, the
// command and the body (sent) or payload (received). None for any other
// line, or when the header does not fit the direction or the length field
// does not count the bytes given. The checksum is not judged.
enum class Direction : std::uint8_t { Sent, Received };
struct LoggedFrame {
    Direction direction = Direction::Sent;
    CommandId command{};
    Bytes body;
    friend bool operator==(const LoggedFrame&, const LoggedFrame&) = default;
};
std::optional<LoggedFrame> parse_frame_line(std::string_view line);

}  // namespace hushlink::protocol
