/*
 * Implements the framed, non-blocking stream end of the window channel. send_frame puts a 4-byte
 * little-endian length and the bytes on an outgoing queue, and flush writes as much of it as the
 * socket takes, with written_ marking how far it got. flush_within repeats flush and polls for
 * writability until the queue is empty or the time runs out. receive_frames drains the socket into
 * an input buffer, then cuts off every complete frame and keeps any partial tail for the next
 * call. The constructor's O_NONBLOCK is what lets these loops stop at EAGAIN instead of blocking.
 */
#include "window_channel/endpoint.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace hushlink::window_channel {

namespace {

using Clock = std::chrono::steady_clock;

Error closed() { return Error("канал окна закрыт", ErrorKind::ConnectionReset); }

}  // namespace

Result<std::pair<UniqueFd, UniqueFd>> socket_pair() {
    int fds[2] = {-1, -1};
    // SOCK_CLOEXEC keeps both descriptors out of programs started by exec, except the one the
    // caller deliberately hands on.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(Error::os(errno));
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Endpoint::Endpoint(UniqueFd socket) : socket_(std::move(socket)) {
    if (socket_) {
        const int flags = ::fcntl(socket_.get(), F_GETFL);
        // Reading the flags first keeps the socket's other status flags while O_NONBLOCK is added.
        if (flags >= 0) ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
    }
}

Result<void> Endpoint::send_frame(std::string_view bytes) {
    if (!socket_) return std::unexpected(closed());
    // The check comes before anything is queued, so a refused frame leaves out_ untouched, and the
    // limit keeps the size within the 32-bit length.
    if (bytes.size() > kFrameLimit) return std::unexpected(Error("сообщение окну слишком длинное"));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Low byte first: a 300-byte frame gets the header 0x2c 0x01 0x00 0x00.
    for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<char>((size >> shift) & 0xff));
    out_.append(bytes);
    return flush();
}

Result<void> Endpoint::flush() {
    while (socket_ && written_ < out_.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(socket_.get(), out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The socket is full: the rest stays queued and wants_write() reports it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return std::unexpected(closed());
        return std::unexpected(Error::os(errno));
    }
    // A drained queue is reset. A partly sent one is compacted only once more than 64 KiB has gone
    // out, so small partial writes do not shift the remaining bytes each time.
    if (written_ == out_.size()) {
        out_.clear();
        written_ = 0;
    } else if (written_ > 64 * 1024) {
        out_.erase(0, written_);
        written_ = 0;
    }
    return {};
}

Result<void> Endpoint::flush_within(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (auto sent = flush(); !sent) return sent;
        if (!wants_write()) return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The deadline is fixed once, so every retry after a partial write or EINTR shares the
        // same budget.
        if (left.count() <= 0) return std::unexpected(Error::timeout("канал окна не принимает сообщений"));
        pollfd p{socket_.get(), POLLOUT, 0};
        // Readiness is not inspected: the loop goes back to flush, which stops again at EAGAIN if
        // the socket is still full.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return std::unexpected(Error::os(errno));
        }
    }
}

Result<std::vector<std::string>> Endpoint::receive_frames() {
    if (!socket_) return std::unexpected(closed());
    bool ended = false;
    // Reading repeats until EAGAIN, so one call drains everything the socket holds into in_.
    char chunk[64 * 1024];
    while (true) {
        const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            in_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // recv gives 0 when the peer has shut down. This is remembered, but frames already
        // buffered are still cut out first.
        if (n == 0) {
            ended = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A reset peer is treated like an orderly end.
        if (errno == ECONNRESET) {
            ended = true;
            break;
        }
        return std::unexpected(Error::os(errno));
    }
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (in_.size() - at >= 4) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[at + i])) << (8 * i);
        // The length is checked before its body arrives, so a huge length fails at once instead of
        // buffering up to 4 GiB.
        if (size > kFrameLimit) return std::unexpected(Error("сообщение окна слишком длинное"));
        // A frame whose body has not fully arrived stays in in_ for the next read.
        if (in_.size() - at - 4 < size) break;
        frames.emplace_back(in_, at + 4, size);
        at += 4 + size;
    }
    // The consumed prefix is erased once: with a 4+5-byte frame and 3 bytes of the next header
    // buffered, at is 9 and 3 bytes remain.
    in_.erase(0, at);
    // Frames that came before the end still count; the end is told at the next read.
    if (ended && frames.empty()) return std::unexpected(closed());
    return frames;
}

}  // namespace hushlink::window_channel
