#pragma once
// The RFCOMM link: one connected stream socket to one device, the bytes
// received and not yet framed, the device's model and its last state.
//
// Used only by the I/O worker's thread; no thread or lock of its own.
// Every wait is bounded:
//   connect attempt   1200 ms (poll for POLLOUT, then SO_ERROR)
//   channel search    no new attempt after 14 s
//   first state       5 s, in receive steps of 200 ms
//   send              1 s per frame
// Dropping the link closes the socket; there is no goodbye exchange.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/frame.hpp"
#include "protocol/state.hpp"
#include "transport/events.hpp"
#include "transport/dialer.hpp"
#include "transport/mac.hpp"

namespace hushlink::transport {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kConnectAttemptTimeout{1200};
inline constexpr std::chrono::seconds kChannelSearchLimit{14};
inline constexpr std::chrono::seconds kFirstStateTimeout{5};
inline constexpr std::chrono::milliseconds kFirstStateStep{200};
inline constexpr std::chrono::seconds kSendTimeout{1};
inline constexpr std::size_t kReadChunk = 2048;

// Channel 10 first, then 1 to 15 without 10.
inline constexpr std::array<std::uint8_t, 15> kChannelSearchOrder = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15};

struct RfcommLink {
    protocol::Connection connection;  // model (given or detected) and the last state
    protocol::ReceiveBuffer buffer;   // received, not yet framed
    Clock::time_point last_request{};  // last complete state request
    std::uint64_t reports = 0;         // states published from this link
    UniqueFd socket;                  // connected, non-blocking
    MacAddress address;
    std::uint8_t channel = 0;
};

// Asked by open_link wherever the opening may stop: before each connect
// attempt and after each receive step of the first-state wait. True cancels
// the opening with "подключение отменено". The worker looks at its queued
// commands here.
using OpenCancel = std::function<bool()>;

// Parses the address, sends Connecting, searches the channels (only `channel`
// when given), requests the state and waits for the first state packet.
// `wake_fd`, when given, ends a receive wait of the first-state wait early, so
// `cancelled` is asked as soon as a command arrives.
Result<RfcommLink> open_link(Dialer& dialer, std::string_view mac_text, std::optional<std::uint8_t> channel,
                             std::optional<protocol::Model> model, const Sender<WorkerEvent>& events,
                             const OpenCancel& cancelled, int wake_fd = -1);

// Writes every byte within one second ("таймаут отправки" otherwise).
Result<void> send_all(RfcommLink& link, std::span<const std::uint8_t> bytes);

// At most one wait of `wait` and one read of up to 2048 bytes; every complete
// frame is logged and dispatched (State events, log lines). Fails on a socket
// error or with "наушники закрыли соединение" at end of stream.
// `wake_fd`, when given, ends the wait early (successfully, without reading)
// as soon as it polls readable: the worker passes its command channel's wake
// descriptor so a new command does not sit out the rest of the wait. The
// events of one read are queued quietly and the receiver is woken once, after
// the last; `emitted`, when given, is set when there was any.
Result<void> receive_step(RfcommLink& link, std::chrono::milliseconds wait, const Sender<WorkerEvent>& events,
                          int wake_fd = -1, bool* emitted = nullptr);

// Whether request_state's log lines wake the receiver.
enum class RequestLog : std::uint8_t {
    Wake,   // at once
    Quiet,  // with the answer's events (the caller wakes it if none comes)
};

// Sends 01 01 (and 01 04 for a speaker), logging "→ {}" after each frame,
// then notes the time of the request.
Result<void> request_state(RfcommLink& link, const Sender<WorkerEvent>& events, RequestLog log = RequestLog::Wake);

}  // namespace hushlink::transport
