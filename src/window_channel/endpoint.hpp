#pragma once
// One end of the channel between the resident program and its window
// process: frames over a stream socket (a 4-byte little-endian length, then
// the message), written without blocking: what the socket does not take now
// waits in a queue that goes out when the socket turns writable, so a window
// that stops reading never stops the program. Typed on top: each side sends
// its own variant of messages.hpp and receives the other's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "window_channel/codec.hpp"
#include "window_channel/messages.hpp"

namespace hushlink::window_channel {

// A frame longer than this is refused on both sides: a Snapshot with a full
// log and history is well under a megabyte.
inline constexpr std::size_t kFrameLimit = 16 * 1024 * 1024;

// Two connected stream sockets, close-on-exec; the caller hands one on.
Result<std::pair<UniqueFd, UniqueFd>> socket_pair();

class Endpoint {
public:
    Endpoint() = default;
    // Takes the socket and makes it non-blocking.
    explicit Endpoint(UniqueFd socket);

    int fd() const { return socket_.get(); }
    bool open() const { return static_cast<bool>(socket_); }
    // The socket should be watched for writing: frames wait in the queue.
    bool wants_write() const { return written_ < out_.size(); }
    std::size_t queued() const { return out_.size() - written_; }

    // Queues one frame and writes what the socket takes now.
    Result<void> send_frame(std::string_view bytes);
    // Writes what the socket takes of the queue now.
    Result<void> flush();
    // Writes the whole queue, waiting up to `timeout` for the socket.
    Result<void> flush_within(std::chrono::milliseconds timeout);
    // Reads what has come and gives every whole frame; an error when the
    // other end closed (ErrorKind::ConnectionReset) or sent a frame that is too long.
    Result<std::vector<std::string>> receive_frames();
    void close() { socket_.reset(); }

private:
    UniqueFd socket_;
    std::string out_;
    std::size_t written_ = 0;
    std::string in_;
};

// An endpoint that sends `Out` messages and receives `In` ones.
template <class Out, class In>
class Channel {
public:
    Channel() = default;
    explicit Channel(UniqueFd socket) : endpoint_(std::move(socket)) {}

    Endpoint& endpoint() { return endpoint_; }
    const Endpoint& endpoint() const { return endpoint_; }

    Result<void> send(const Out& message) { return endpoint_.send_frame(encode(message)); }
    Result<std::vector<In>> receive() {
        auto frames = endpoint_.receive_frames();
        if (!frames) return std::unexpected(frames.error());
        std::vector<In> messages;
        for (const std::string& frame : *frames) {
            auto message = decode(frame);
            if (!message) return std::unexpected(message.error());
            messages.push_back(std::move(*message));
        }
        return messages;
    }

private:
    static Result<In> decode(std::string_view frame) {
        if constexpr (std::is_same_v<In, ToWindow>) {
            return decode_to_window(frame);
        } else {
            return decode_to_resident(frame);
        }
    }

    Endpoint endpoint_;
};

// The resident program's end and the window process's end.
using ResidentEnd = Channel<ToWindow, ToResident>;
using WindowEnd = Channel<ToResident, ToWindow>;

}  // namespace hushlink::window_channel
