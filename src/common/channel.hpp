#pragma once
// Unbounded multi-producer, single-consumer channel.
//
// Keeps order and never blocks the sender. The receiver can tell an empty
// channel from one whose senders are all gone; a sender learns from send()
// when the receiver is gone.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace hushlink {

enum class RecvError {
    Empty,         // nothing queued right now (try_recv) or within the time-out (recv_for)
    Disconnected,  // nothing queued and every sender is gone
};

// The text a failed send reports.
inline constexpr const char* kSendOnClosedChannel = "sending on a closed channel";

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    int wake_fd = -1;  // eventfd made readable by every send, once the receiver asked for it

    ~ChannelState() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            swap(copy);
        }
        return *this;
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    void swap(Sender& other) noexcept { state_.swap(other.state_); }

    // Queues the value; false (and the value dropped) when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        int wake_fd;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
            wake_fd = state_->wake_fd;
        }
        state_->ready.notify_one();
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            // The fd lives as long as the shared state, which this sender keeps alive.
            [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
        }
        return true;
    }

    // Queues the value without making the wake descriptor readable: for a
    // value another follows soon, sent with send() or closed by wake(), so
    // that a receiver asleep on the descriptor wakes once for all of them. A
    // receiver blocked in recv() or recv_for() takes it at once.
    bool send_quietly(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    // Makes the wake descriptor readable: what was sent quietly is taken.
    void wake() const {
        if (!state_) return;
        int wake_fd;
        {
            std::lock_guard lock(state_->mutex);
            wake_fd = state_->wake_fd;
        }
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
        }
    }

    bool valid() const { return static_cast<bool>(state_); }

    // How many values are queued and not yet taken: lets a producer that can
    // choose its pace hold back while the receiver lags.
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

private:
    void release() {
        if (!state_) return;
        int wake_fd = -1;
        {
            std::lock_guard lock(state_->mutex);
            // The last sender's end wakes a receiver waiting on its descriptor too.
            if (--state_->senders == 0) wake_fd = state_->wake_fd;
        }
        state_->ready.notify_all();
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Waits without a time-out; fails only with Disconnected.
    std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take_locked();
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take_locked();
    }

    bool valid() const { return static_cast<bool>(state_); }

    // A descriptor that polls readable after a send, so a thread waiting in
    // poll() on other descriptors can also wake for new values. Created on the
    // first call; -1 when it cannot be created. Call clear_wake() before
    // draining the channel.
    int wake_fd() {
        if (!state_) return -1;
        std::lock_guard lock(state_->mutex);
        if (state_->wake_fd < 0) {
            state_->wake_fd = ::eventfd(state_->queue.empty() ? 0 : 1, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        return state_->wake_fd;
    }

    void clear_wake() {
        if (!state_) return;
        int fd;
        {
            std::lock_guard lock(state_->mutex);
            fd = state_->wake_fd;
        }
        if (fd >= 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
        }
    }

private:
    std::expected<T, RecvError> take_locked() {
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }
        return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace hushlink
