/*
 * Builds outgoing frames and extracts incoming ones from a byte stream. encode_frame writes the
 * header, command, total length and a trailing byte sum. On the receive side, feed appends bytes
 * to a ReceiveBuffer, and next_frame is called until it returns none. Both share the buffer's
 * start offset and checked count, so a partial header or frame survives across feeds and scanned
 * bytes are not searched again. The log-line helpers render frames as hex, and parse_frame_line
 * reads such lines back.
 */
#include "protocol/frame.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/text.hpp"

namespace hushlink::protocol {

namespace {

constexpr std::array<std::uint8_t, 5> kOutHeader = {0x08, 0xEE, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 5> kInHeader = {0x09, 0xFF, 0x00, 0x00, 0x01};
// Both headers are five bytes long, so one size serves the search, extraction and parsing.
constexpr std::size_t kHeaderSize = kInHeader.size();

// The unsigned sum is truncated to a byte, which gives the sum modulo 256: 0xFF + 0x02 = 0x101
// yields 0x01.
std::uint8_t byte_sum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(sum);
}

// First position in [from, data.size() - 5] where the incoming header starts,
// or data.size() when there is none.
std::size_t find_header(const Bytes& data, std::size_t from) {
    // A buffer shorter than a header cannot contain one; returning data.size() is the "none"
    // signal.
    if (data.size() < kHeaderSize) return data.size();
    const std::size_t last = data.size() - kHeaderSize;
    const std::uint8_t* base = data.data();
    std::size_t pos = from;
    while (pos <= last) {
        // memchr looks only up to `last`, so any hit it returns leaves room for all five header
        // bytes and memcmp never reads past the end.
        const void* hit = std::memchr(base + pos, kInHeader[0], last - pos + 1);
        if (hit == nullptr) break;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (std::memcmp(base + pos, kInHeader.data(), kHeaderSize) == 0) return pos;
        // A first-byte match that is not a whole header is skipped by one byte, so overlapping
        // candidates are still tried.
        ++pos;
    }
    return data.size();
}

}  // namespace

Bytes encode_frame(CommandId command, std::span<const std::uint8_t> body) {
    // The length counts the whole frame: a 3-byte body gives 3 + 10 = 13.
    const std::size_t length = body.size() + kMinFrameLength;
    // Sized up front and written in place byte by byte: GCC 12 warns falsely
    // about both a chain of vector inserts and std::copy here.
    Bytes out(length);
    std::copy(kOutHeader.begin(), kOutHeader.end(), out.begin());
    out[5] = command[0];
    out[6] = command[1];
    // The length field is little-endian: 13 is written as 0D 00.
    out[7] = static_cast<std::uint8_t>(length & 0xFF);
    out[8] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    for (std::size_t i = 0; i < body.size(); ++i) out[9 + i] = body[i];
    // The checksum covers every byte before it, header included, and fills the last slot of the
    // frame.
    out[length - 1] = byte_sum(std::span(out).first(length - 1));
    return out;
}

void feed(ReceiveBuffer& buffer, std::span<const std::uint8_t> received) {
    const std::size_t total = buffer.size() + received.size();
    // Reaching the cap trims the buffer down to its newest kBufferKeep bytes instead of growing it
    // further.
    if (total >= kBufferCap) {
        // Keep only the newest bytes: some from the old tail, the rest from
        // what just arrived. One copy, whatever the consumed prefix.
        const std::size_t drop = total - kBufferKeep;
        Bytes kept;
        kept.reserve(kBufferKeep);
        if (drop < buffer.size()) {
            kept.insert(kept.end(), buffer.data.begin() + static_cast<std::ptrdiff_t>(buffer.start + drop),
                        buffer.data.end());
            kept.insert(kept.end(), received.begin(), received.end());
        } else {
            // Here drop >= the old size, so received alone holds at least kBufferKeep bytes, and
            // its last 4096 are kept.
            kept.insert(kept.end(), received.end() - static_cast<std::ptrdiff_t>(kBufferKeep), received.end());
        }
        buffer.data = std::move(kept);
        buffer.start = 0;
        // Bytes already checked shift down with the dropped prefix; any that were dropped are no
        // longer counted.
        buffer.checked = buffer.checked > drop ? buffer.checked - drop : 0;
        return;
    }
    // Drop the consumed prefix once it outweighs what is left, so the copies
    // of compaction stay proportional to the bytes consumed.
    if (buffer.start == buffer.data.size()) {
        // Everything has been consumed, so the data is cleared without copying anything.
        buffer.data.clear();
        buffer.start = 0;
    } else if (buffer.start > 0 && buffer.start >= buffer.size()) {
        // The prefix is erased only once it is at least as long as the unconsumed tail, so each
        // erase moves no more bytes than it removes.
        buffer.data.erase(buffer.data.begin(), buffer.data.begin() + static_cast<std::ptrdiff_t>(buffer.start));
        buffer.start = 0;
    }
    buffer.data.insert(buffer.data.end(), received.begin(), received.end());
}

std::optional<Frame> next_frame(ReceiveBuffer& buffer) {
    while (buffer.size() >= kHeaderSize) {
        // The search resumes after the bytes already known not to begin a header.
        const std::size_t at = find_header(buffer.data, buffer.start + buffer.checked);
        if (at == buffer.data.size()) {
            // Every position that can still hold a whole header has been
            // searched; only the last four bytes may begin one.
            buffer.checked = buffer.size() - (kHeaderSize - 1);
            return std::nullopt;
        }
        // Bytes before the header are discarded as noise.
        buffer.start = at;
        buffer.checked = 0;
        // If the header is found but the frame is not yet long enough to hold its length and sum,
        // extraction waits. Resetting checked means the header is found again at start on the next
        // call.
        if (buffer.size() < kMinFrameLength) return std::nullopt;

        const std::uint8_t* head = buffer.data.data() + buffer.start;
        const std::size_t length = static_cast<std::size_t>(head[7]) | (static_cast<std::size_t>(head[8]) << 8);
        // A length below 10 or above 4096 marks a false header; extraction resumes one byte later.
        if (length < kMinFrameLength || length > kMaxFrameLength) {
            ++buffer.start;  // a false header costs one byte
            continue;
        }
        // The frame is incomplete; start stays on its header until more bytes arrive.
        if (buffer.size() < length) return std::nullopt;

        Frame frame;
        frame.wire.assign(head, head + length);
        frame.command = {head[5], head[6]};
        frame.payload.assign(head + 9, head + length - 1);
        // A bad checksum still yields the frame; the caller reads checksum_ok to decide what to do
        // with it.
        frame.checksum_ok = byte_sum(std::span(head, length - 1)) == head[length - 1];
        // The frame is consumed only when it is returned.
        buffer.start += length;
        return frame;
    }
    return std::nullopt;
}

std::string hex(std::span<const std::uint8_t> bytes) { return text::hex(bytes); }

std::string sent_line(std::span<const std::uint8_t> frame) { return "→ " + hex(frame); }

std::string received_line(std::span<const std::uint8_t> frame) { return "← " + hex(frame); }

std::string bad_checksum_line(CommandId command) {
    // Prints the command identifier in wire order as two lowercase hex bytes.
    return fmt::format("! пакет {:02x}{:02x} с неверной контрольной суммой", command[0], command[1]);
}

std::optional<LoggedFrame> parse_frame_line(std::string_view line) {
    LoggedFrame out;
    const std::array<std::uint8_t, 5>* header = nullptr;
    if (line.starts_with("→ ")) {
        out.direction = Direction::Sent;
        header = &kOutHeader;
        // The arrow is multi-byte UTF-8, so the prefix is removed by its string length rather than
        // by a count of characters.
        line.remove_prefix(std::string_view("→ ").size());
    } else if (line.starts_with("← ")) {
        out.direction = Direction::Received;
        header = &kInHeader;
        line.remove_prefix(std::string_view("← ").size());
    } else {
        return std::nullopt;
    }
    const auto bytes = text::from_hex(line);
    // Hex that does not parse, or fewer than 10 bytes, rejects the line.
    if (!bytes || bytes->size() < kMinFrameLength) return std::nullopt;
    const Bytes& b = *bytes;
    // A sent line must carry the outgoing header and a received line the incoming one; a mismatch
    // rejects the line.
    if (!std::equal(header->begin(), header->end(), b.begin())) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(b[7]) | (static_cast<std::size_t>(b[8]) << 8);
    // The length field must equal the number of bytes given exactly; a truncated or padded line is
    // rejected.
    if (length != b.size()) return std::nullopt;
    out.command = {b[5], b[6]};
    out.body.assign(b.begin() + 9, b.end() - 1);
    return out;
}

}  // namespace hushlink::protocol
