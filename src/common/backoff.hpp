#pragma once
// When to try again after a failure: `first` after the first one, twice as
// long after each further one, never longer than `limit`; a success starts
// over. For work that may fail for a while (a full disk, a bus connection
// that keeps dropping) and must neither be given up nor retried in a loop.

#include <algorithm>
#include <chrono>
#include <optional>

namespace hushlink {

class Backoff {
public:
    using Clock = std::chrono::steady_clock;

    constexpr Backoff(std::chrono::milliseconds first, std::chrono::milliseconds limit)
        : first_(first), limit_(limit), next_delay_(first) {}

    // A failure at `now`: the next try is due later, and the wait grows.
    void failed(Clock::time_point now) {
        due_ = now + next_delay_;
        next_delay_ = std::min(next_delay_ * 2, limit_);
    }
    void succeeded() {
        due_.reset();
        next_delay_ = first_;
    }
    // When the next try is due; none before a failure, or after a success.
    std::optional<Clock::time_point> due() const { return due_; }
    bool is_due(Clock::time_point now) const { return !due_ || now >= *due_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds next_delay_;
    std::optional<Clock::time_point> due_;
};

}  // namespace hushlink
