/*
 * Merges pending settings commands. settings_key gives each replaceable command a key.
 * SettingsQueue keeps at most one queued command per key, with a newer command replacing the older
 * one. SettingsBacklog counts admitted commands under a mutex, by key or as a plain count for
 * unkeyed ones, until each is settled, and refuses a batch that would take it over its limit.
 */
#include "transport/settings_queue.hpp"

#include <algorithm>
#include <set>
#include <variant>

namespace hushlink::transport {

std::optional<std::size_t> settings_key(const Command& command) {
    if (!is_settings_command(command) || std::holds_alternative<cmd::Raw>(command)) return std::nullopt;
    // A step to the next noise mode is no value a later one replaces: two
    // presses are two steps.
    if (std::holds_alternative<cmd::NextAmbient>(command)) return std::nullopt;
    // A button's assignment is its own setting for each side and press.
    if (const auto* button = std::get_if<cmd::SetButton>(&command)) {
        // Side and press are folded in so that each combination gets its own key: with an index of
        // 5, side 1 and press 2, the key is 5 * 256 + 16 + 2 = 1298.
        return command.index() * 256 + static_cast<std::size_t>(button->side) * 16 +
               static_cast<std::size_t>(button->press);
    }
    return command.index() * 256;
}

std::optional<Command> SettingsQueue::push(Command command) {
    std::optional<Command> replaced;
    if (const auto key = settings_key(command)) {
        // push keeps at most one entry per key, so the first match is the only one.
        const auto it = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const Command& queued) { return settings_key(queued) == key; });
        if (it != queue_.end()) {
            replaced = std::move(*it);
            queue_.erase(it);
        }
    }
    // The new command goes to the back, not into the replaced command's place, so it is sent after
    // everything queued before it.
    queue_.push_back(std::move(command));
    return replaced;
}

std::optional<Command> SettingsQueue::pop() {
    if (queue_.empty()) return std::nullopt;
    Command front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

// Swapping hands over the whole queue and leaves the member empty.
std::deque<Command> SettingsQueue::take_all() {
    std::deque<Command> all;
    all.swap(queue_);
    return all;
}

bool SettingsBacklog::admit(std::span<const Command> commands) {
    std::lock_guard lock(mutex_);
    std::set<std::size_t> fresh;
    std::size_t raw = 0;
    for (const Command& command : commands) {
        if (!is_settings_command(command)) continue;
        if (const auto key = settings_key(command)) {
            if (!keyed_.contains(*key)) fresh.insert(*key);
        } else {
            ++raw;
        }
    }
    // All or nothing: the batch is checked first and counted only if it fits. Keys repeated within
    // the batch, or already counted, add nothing to the check, while each unkeyed command adds
    // one.
    if (distinct_locked() + fresh.size() + raw > limit_) return false;
    for (const Command& command : commands) {
        if (!is_settings_command(command)) continue;
        if (const auto key = settings_key(command)) {
            // Every keyed command is counted, duplicates included, so each one must be settled
            // before its key is dropped.
            ++keyed_[*key];
        } else {
            ++raw_;
        }
    }
    return true;
}

void SettingsBacklog::settle(const Command& command) {
    if (!is_settings_command(command)) return;
    std::lock_guard lock(mutex_);
    if (const auto key = settings_key(command)) {
        const auto it = keyed_.find(*key);
        // A command that was never admitted, or has already been settled, changes nothing.
        if (it == keyed_.end()) return;
        if (--it->second == 0) keyed_.erase(it);
    } else if (raw_ > 0) {
        --raw_;
    }
}

std::size_t SettingsBacklog::waiting() const {
    std::lock_guard lock(mutex_);
    return distinct_locked();
}

}  // namespace hushlink::transport
