/*
 * Opens and drives the RFCOMM link to one device. open_link parses the address and lets search try
 * channels through the dialer with attempt and finish_connect. classify turns the first decisive
 * error into a message for the user. open_link then sends the state request and repeats
 * receive_step until dispatch has stored a state in the connection. After that the worker calls
 * send_all, receive_step and request_state on the same RfcommLink, whose socket, buffer and
 * connection these functions share; receive_step is where received bytes become Log and State
 * events.
 */
#include "transport/link.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <vector>

#include "common/bluetooth_advice.hpp"

namespace hushlink::transport {

namespace {

// Shared by the channel search and the first-state wait, so both ways of cancelling end with the
// same message.
Error cancelled_error() { return Error("подключение отменено"); }

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The result of send is ignored: an event that cannot be delivered does not stop the opening or
// the link.
void emit(const Sender<WorkerEvent>& events, WorkerEvent event) { (void)events.send(std::move(event)); }
void log(const Sender<WorkerEvent>& events, std::string line) { emit(events, ev::Log{std::move(line)}); }

// Waits for the connect started by the dialer to finish.
Result<void> finish_connect(int fd) {
    // A writable socket only means the connect has finished; its outcome is read from SO_ERROR. No
    // readiness within 1200 ms becomes a timeout, and a negative result carries the errno of poll.
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kConnectAttemptTimeout.count()));
    if (ready == 0) return std::unexpected(Error::timeout("таймаут подключения"));
    if (ready < 0) return std::unexpected(Error::os(errno));
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) < 0) return std::unexpected(Error::os(errno));
    if (so_error != 0) return std::unexpected(Error::os(so_error));
    return {};
}

// Returns the socket either when connect succeeded at once or after finish_connect has confirmed
// it; otherwise it returns the dialer's error or the wait's error.
Result<UniqueFd> attempt(Dialer& dialer, const MacAddress& address, std::uint8_t channel) {
    auto dialed = dialer.dial(address, channel);
    if (!dialed) return std::unexpected(std::move(dialed.error()));
    if (dialed->in_progress) {
        if (auto done = finish_connect(dialed->socket.get()); !done) return std::unexpected(std::move(done.error()));
    }
    return std::move(dialed->socket);
}

// How search reacts to one attempt's error. The first three verdicts end the search, since every
// other channel would fail the same way; TryNext moves on to the next channel.
enum class Verdict { NoKernelSupport, NotAnswering, NoAccess, TryNext };

// Only operating-system errors are told apart. Errors of any other kind, and any errno not listed
// (ECONNREFUSED, EBUSY), count as TryNext.
Verdict classify(const Error& error) {
    if (error.kind() != ErrorKind::Os) return Verdict::TryNext;
    switch (error.os_code()) {
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            return Verdict::NoKernelSupport;
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return Verdict::NotAnswering;
        case EPERM:
        case EACCES:
            return Verdict::NoAccess;
        default:
            return Verdict::TryNext;
    }
}

// The socket family or protocol is unknown to the kernel: Bluetooth (or its
// RFCOMM part) is not built in and its module could not be loaded.
Error no_kernel_support(Error cause) {
    // EPROTONOSUPPORT means the Bluetooth family exists but RFCOMM does not, so only the rfcomm
    // module is named; EAFNOSUPPORT names the bluetooth module.
    const bool rfcomm_only = cause.os_code() == EPROTONOSUPPORT;
    return Error(rfcomm_only ? "в ядре нет поддержки RFCOMM (модуль rfcomm не загружен); "
                               "загрузите его: sudo modprobe rfcomm"
                             : "в ядре нет поддержки Bluetooth (модуль bluetooth не загружен); "
                               "загрузите его: sudo modprobe bluetooth")
        .caused_by(std::move(cause));
}

// A device out of reach because there is nothing to reach it with.
std::optional<Error> adapter_error(AdapterState state) {
    // Only a missing or powered-off adapter explains a silent device. Unknown and On give no
    // error, so search falls back to saying the headphones do not answer.
    switch (state) {
        case AdapterState::None:
            return Error(std::string(advice::kNoAdapter));
        case AdapterState::Off:
            return Error(std::string(advice::kAdapterOff));
        case AdapterState::Unknown:
        case AdapterState::On:
            return std::nullopt;
    }
    // Reached only with a value outside the four enumerators.
    return std::nullopt;
}

// Tries the channels in order, one attempt each, and returns the first open socket with its
// channel. No attempt starts once 14 s have passed, but one started just before that may still
// take its full 1200 ms. Cancellation is asked before every attempt, so it never interrupts a
// connect in progress.
Result<std::pair<UniqueFd, std::uint8_t>> search(Dialer& dialer, const MacAddress& address,
                                                 std::span<const std::uint8_t> channels,
                                                 const OpenCancel& cancelled) {
    const std::string mac = address.text();
    const auto start = Clock::now();
    std::optional<Error> last_error;
    for (std::uint8_t channel : channels) {
        if (Clock::now() - start > kChannelSearchLimit) break;
        if (cancelled && cancelled()) return std::unexpected(cancelled_error());
        auto socket = attempt(dialer, address, channel);
        if (socket) return std::pair{std::move(*socket), channel};
        switch (classify(socket.error())) {
            case Verdict::NoKernelSupport:
                return std::unexpected(no_kernel_support(std::move(socket.error())));
            case Verdict::NotAnswering:
                if (auto adapter = adapter_error(dialer.adapter_state())) {
                    return std::unexpected(std::move(*adapter).caused_by(std::move(socket.error())));
                }
                return std::unexpected(
                    Error(fmt::format("наушники {} не отвечают; включите их и проверьте сопряжение", mac))
                        .caused_by(std::move(socket.error())));
            case Verdict::NoAccess:
                return std::unexpected(
                    Error(fmt::format("нет доступа к RFCOMM для {}; спарьте наушники один раз: "
                                      "bluetoothctl --agent NoInputNoOutput pair {}",
                                      mac, mac))
                        .caused_by(std::move(socket.error())));
            case Verdict::TryNext:
                // Only the last TryNext error is kept; it decides the final message and whether
                // the kind is Refused. Example: if every channel answers ECONNREFUSED, the loop
                // runs through all fifteen channels (time permitting) and the final error has kind
                // Refused.
                last_error = std::move(socket.error());
                break;
        }
    }
    // Refused, or busy: the device answers, but its one control channel has
    // another client (the phone app, usually).
    const bool refused = last_error && last_error->kind() == ErrorKind::Os &&
                         (last_error->os_code() == ECONNREFUSED || last_error->os_code() == EBUSY);
    // When no error was recorded, the message says the channel was not found, and the kind is
    // Other.
    return std::unexpected(Error(
        fmt::format("не удалось открыть RFCOMM-канал к {} ({}); проверьте, что наушники включены и сопряжены", mac,
                    last_error ? last_error->full_text() : std::string("канал не найден")),
        refused ? ErrorKind::Refused : ErrorKind::Other));
}

}  // namespace

Result<RfcommLink> open_link(Dialer& dialer, std::string_view mac_text, std::optional<std::uint8_t> channel,
                             std::optional<protocol::Model> model, const Sender<WorkerEvent>& events,
                             const OpenCancel& cancelled, int wake_fd) {
    // The address is parsed before Connecting is sent, so a malformed address emits no event, and
    // Connecting carries the normalized text.
    auto address = parse_mac(mac_text);
    if (!address) return std::unexpected(std::move(address.error()));
    emit(events, ev::Connecting{address->text()});

    std::span<const std::uint8_t> channels = kChannelSearchOrder;
    // A given channel replaces the search order with a one-element span over the optional's value,
    // which lives until open_link returns.
    if (channel) channels = std::span<const std::uint8_t>(&*channel, 1);
    auto connected = search(dialer, *address, channels, cancelled);
    if (!connected) return std::unexpected(std::move(connected.error()));

    log(events, fmt::format("RFCOMM-канал {} открыт", connected->second));
    RfcommLink link;
    // The connection keeps the given model, if any, and request_state chooses its frames from it.
    link.connection.model = model;
    link.last_request = Clock::now();
    link.socket = std::move(connected->first);
    link.address = *address;
    link.channel = connected->second;

    // The state is requested before the wait, because the loop below ends only once dispatch has
    // stored a state.
    if (auto sent = request_state(link, events); !sent) return std::unexpected(std::move(sent.error()));

    // The wait lasts up to 5 s in 200 ms steps, about 25 receive steps. The deadline is checked
    // before each step, so the wait can overrun by one step. Cancellation is asked only while no
    // state has arrived, so a state that comes alongside a cancel still completes the opening.
    const auto deadline = Clock::now() + kFirstStateTimeout;
    while (!link.connection.state) {
        if (Clock::now() > deadline) {
            return std::unexpected(Error::timeout("наушники не прислали пакет состояния (модель не определена)"));
        }
        if (auto step = receive_step(link, kFirstStateStep, events, wake_fd); !step) {
            return std::unexpected(std::move(step.error()));
        }
        if (!link.connection.state && cancelled && cancelled()) return std::unexpected(cancelled_error());
    }
    return link;
}

// One deadline covers the whole buffer, so partial sends share the same second. The remaining time
// is truncated to whole milliseconds for poll: below 1 ms poll does not wait, and an unwritable
// socket then times out.
Result<void> send_all(RfcommLink& link, std::span<const std::uint8_t> bytes) {
    const auto deadline = Clock::now() + kSendTimeout;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) return std::unexpected(Error::timeout("таймаут отправки"));
        pollfd p{link.socket.get(), POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(duration_cast<milliseconds>(remaining).count()));
        if (ready == 0) return std::unexpected(Error::timeout("таймаут отправки"));
        if (ready < 0) {
            // An interrupted poll retries, with the time left recomputed from the deadline.
            if (errno == EINTR) continue;
            return std::unexpected(Error::os(errno));
        }
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(link.socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // A full send buffer or an interrupted call goes back to poll rather than failing.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return std::unexpected(Error::os(errno));
    }
    return {};
}

// With wake_fd below zero, only the socket is polled. A timeout, EINTR or a wake on wake_fd alone
// returns success without reading, and wake_fd itself is not read here.
Result<void> receive_step(RfcommLink& link, std::chrono::milliseconds wait, const Sender<WorkerEvent>& events,
                          int wake_fd, bool* emitted) {
    std::array<pollfd, 2> p{pollfd{link.socket.get(), POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
    const int ready = ::poll(p.data(), wake_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    if (ready == 0) return {};
    if (ready < 0) {
        if (errno == EINTR) return {};
        return std::unexpected(Error::os(errno));
    }
    // revents is also nonzero for POLLERR or POLLHUP; recv then reports the error or the end of
    // stream.
    if (p[0].revents == 0) return {};  // only woken for a new command

    std::array<std::uint8_t, kReadChunk> chunk{};
    const ssize_t n = ::recv(link.socket.get(), chunk.data(), chunk.size(), 0);
    if (n == 0) return std::unexpected(Error("наушники закрыли соединение", ErrorKind::ConnectionReset));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
        return std::unexpected(Error::os(errno));
    }

    // The chunk is appended to the link's buffer, and next_frame then takes complete frames from
    // it until none is left.
    protocol::feed(link.buffer, std::span(chunk.data(), static_cast<std::size_t>(n)));
    // One wake for the whole read: its log lines and its state.
    bool any = false;
    // send_quietly is called first in the expression so that every event is queued even after any
    // has become true; the reversed order would short-circuit and skip the later sends.
    const auto quietly = [&](WorkerEvent event) { any = events.send_quietly(std::move(event)) || any; };
    while (auto frame = protocol::next_frame(link.buffer)) {
        quietly(ev::Log{protocol::received_line(frame->wire)});
        // A frame with a bad checksum gets its received line and a checksum line, and is not
        // dispatched.
        if (!frame->checksum_ok) {
            quietly(ev::Log{protocol::bad_checksum_line(frame->command)});
            continue;
        }
        auto result = protocol::dispatch(link.connection, frame->command, frame->payload);
        if (result.log) quietly(ev::Log{std::move(*result.log)});
        // reports counts only published states; a dispatch that asks to publish before any state
        // exists publishes nothing.
        if (result.publish && link.connection.state) {
            ++link.reports;
            quietly(ev::State{*link.connection.state});
        }
    }
    // The receiver is woken once, after the whole read, and only if something was queued.
    if (any) events.wake();
    if (emitted != nullptr) *emitted = any;
    return {};
}

// The frames depend on the connection's model. A failed send returns at once, with earlier frames
// already sent and last_request unchanged, so last_request always marks the last request that went
// out complete.
Result<void> request_state(RfcommLink& link, const Sender<WorkerEvent>& events, RequestLog log_lines) {
    for (const auto& frame : protocol::state_request_frames(link.connection.model)) {
        if (auto sent = send_all(link, frame); !sent) return sent;
        switch (log_lines) {
            // Wake sends each log line with its own wake; Quiet queues it to be delivered with the
            // answer's events.
            case RequestLog::Wake: log(events, protocol::sent_line(frame)); break;
            case RequestLog::Quiet: (void)events.send_quietly(ev::Log{protocol::sent_line(frame)}); break;
        }
    }
    link.last_request = Clock::now();
    return {};
}

}  // namespace hushlink::transport
