#pragma once
// Settings on their way to the device.
//
// SettingsQueue is the I/O worker's own list of settings not yet sent: a newer
// setting of the same kind replaces the older one (the newest wins) and goes
// to the end, so the settings leave in the order they were last given. Raw
// frames and steps to the next noise mode are never merged.
//
// SettingsBacklog counts, across threads, the settings that producers have
// handed over and the worker has not yet sent or dropped, merged as the
// worker's queue merges them. A producer asks it for room first, all or
// nothing; beyond the limit the settings are refused, never taken and lost.
// The worker settles each setting once, when it leaves its hands.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "protocol/command.hpp"

namespace hushlink::transport {

// Distinct settings (after merging) that may wait at once.
inline constexpr std::size_t kSettingsBacklogLimit = 32;

// Settings with the same key replace each other; none for Raw and
// NextAmbient (and for commands that are not settings).
std::optional<std::size_t> settings_key(const Command& command);

class SettingsQueue {
public:
    // Queues a settings command; returns the one it replaced, if any.
    std::optional<Command> push(Command command);
    std::optional<Command> pop();
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    // Everything still queued, in order; the queue is left empty.
    std::deque<Command> take_all();

private:
    std::deque<Command> queue_;
};

class SettingsBacklog {
public:
    explicit SettingsBacklog(std::size_t limit = kSettingsBacklogLimit) : limit_(limit) {}

    // Room for all of `commands` (merged with those waiting): they are counted
    // and true; otherwise nothing is counted and false.
    bool admit(std::span<const Command> commands);
    // One setting left the worker (sent, refused, replaced or dropped). A
    // setting that was never admitted settles nothing.
    void settle(const Command& command);
    std::size_t waiting() const;

private:
    std::size_t distinct_locked() const { return keyed_.size() + raw_; }

    mutable std::mutex mutex_;
    std::map<std::size_t, std::size_t> keyed_;  // key → admitted and not settled
    std::size_t raw_ = 0;
    std::size_t limit_;
};

}  // namespace hushlink::transport
