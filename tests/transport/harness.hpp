/*
 * Helpers shared by the transport tests. bytes_of turns spaced hex fixtures into frame bytes, and
 * describe renders any worker event as one short line for comparisons and transcripts. EventReader
 * takes events from the worker's receiver against deadlines and keeps every event it took in
 * seen(), whether or not a caller wanted it. The /proc helpers list the process's descriptors and
 * count its threads by name, eventually polls a condition, and PrintTo prints a failed DeviceState
 * comparison field by field.
 */
#pragma once
// Test helpers: hex fixtures, the worker's events read from its real
// channel, and the process's open descriptors and threads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ostream>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/text.hpp"
#include "protocol/frame.hpp"
#include "transport/events.hpp"

namespace hushlink::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline protocol::Bytes bytes_of(std::string_view hex) {
    protocol::Bytes out;
    // high holds the first digit of a pair, or -1 while none waits. For "a 5", 'a' sets high to
    // 10, the blank is skipped, and '5' pushes 10*16+5 = 0xA5. A lone trailing digit is dropped,
    // so "abc" yields the single byte 0xAB.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;  // blanks and separators are for the reader
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string hex_of(std::span<const std::uint8_t> bytes) { return text::hex(bytes); }

inline std::string describe(const WorkerEvent& event) {
    // The visitor needs an overload for every WorkerEvent alternative, or std::visit will not
    // compile. A Closed event without an error prints a dash.
    struct V {
        std::string operator()(const ev::Connecting& e) const { return "Connecting(" + e.mac + ")"; }
        std::string operator()(const ev::Connected& e) const {
            return "Connected(" + e.mac + ", " + std::to_string(e.channel) + ")";
        }
        std::string operator()(const ev::State&) const { return "State"; }
        std::string operator()(const ev::Closed& e) const { return "Closed(" + e.error.value_or("—") + ")"; }
        std::string operator()(const ev::Log& e) const { return "Log(" + e.line + ")"; }
        std::string operator()(const ev::Refused& e) const {
            return "Refused(" + debug_text(e.command) + ", " + std::string(protocol::refusal_text(e.reason)) + ")";
        }
    };
    return std::visit(V{}, event);
}

// Reads events from a receiver and keeps every one it has seen.
class EventReader {
public:
    // Only a reference is kept, so the receiver must outlive the reader.
    explicit EventReader(Receiver<WorkerEvent>& rx) : rx_(rx) {}

    // The next event, or nothing when none comes within `timeout`.
    std::optional<WorkerEvent> next(std::chrono::milliseconds timeout = 3000ms) {
        auto e = rx_.recv_for(timeout);
        if (!e) {
            // Each failed receive overwrites the flag, so it describes only the most recent
            // failure; a later timeout would clear an earlier disconnect.
            disconnected_ = e.error() == RecvError::Disconnected;
            return std::nullopt;
        }
        // Every received event is copied into seen_ before it is returned, so transcript() also
        // covers events that wait_for skipped.
        seen_.push_back(*e);
        return std::move(*e);
    }

    // Skips events until one of type T satisfying `pred` arrives.
    template <class T>
    std::optional<T> wait_for(std::chrono::milliseconds timeout = 3000ms,
                              std::function<bool(const T&)> pred = nullptr) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            // The remaining time is recomputed on each pass, so the whole call stays within
            // timeout. The cast truncates, so less than a millisecond left counts as none.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) return std::nullopt;
            auto e = next(left);
            if (!e) {
                // A disconnected channel will deliver nothing more. Any other empty result loops
                // back to the deadline check.
                if (disconnected_) return std::nullopt;
                continue;
            }
            // Events of other types, or ones pred rejects, are dropped here but stay in seen_. A
            // null pred accepts the first T that arrives.
            if (auto* t = std::get_if<T>(&*e); t && (!pred || pred(*t))) return *t;
        }
    }

    std::optional<ev::Log> wait_for_log(std::string_view line, std::chrono::milliseconds timeout = 3000ms) {
        // The whole line must match exactly, not just a prefix.
        return wait_for<ev::Log>(timeout, [line](const ev::Log& l) { return l.line == line; });
    }

    // Reads everything that arrives within `window`.
    std::vector<WorkerEvent> drain(std::chrono::milliseconds window) {
        std::vector<WorkerEvent> out;
        const auto deadline = Clock::now() + window;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) break;
            auto e = next(left);
            if (!e) {
                if (disconnected_) break;
                continue;
            }
            // drain keeps events of every type, in arrival order, until the window ends or the
            // channel disconnects.
            out.push_back(std::move(*e));
        }
        return out;
    }

    // True once the channel reported that the worker is gone.
    bool wait_disconnected(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // Events read while waiting are recorded in seen_ and otherwise discarded.
        while (!disconnected_ && Clock::now() < deadline) {
            (void)next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        }
        return disconnected_;
    }

    const std::vector<WorkerEvent>& seen() const { return seen_; }
    std::string transcript() const {
        std::string out;
        for (const auto& e : seen_) out += describe(e) + "\n";
        return out;
    }

private:
    Receiver<WorkerEvent>& rx_;
    std::vector<WorkerEvent> seen_;
    bool disconnected_ = false;
};

// Keeps only Log lines, in their original order.
inline std::vector<std::string> log_lines(const std::vector<WorkerEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (auto* l = std::get_if<ev::Log>(&e)) out.push_back(l->line);
    }
    return out;
}

// Entries of a /proc directory (descriptors or threads).
inline std::set<std::string> proc_entries(const char* dir) {
    std::set<std::string> out;
    // A directory that cannot be opened gives an empty set.
    if (DIR* d = ::opendir(dir)) {
        while (auto* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") out.insert(name);
        }
        ::closedir(d);
    }
    return out;
}

inline std::set<std::string> open_fds() {
    // The listing also contains the descriptor that opendir holds while reading, so compare it
    // only with another listing taken the same way.
    auto fds = proc_entries("/proc/self/fd");
    return fds;
}

inline int threads_named(std::string_view name) {
    int count = 0;
    for (const auto& tid : proc_entries("/proc/self/task")) {
        // comm holds the thread's name, which the kernel limits to 15 characters, so a longer name
        // never matches.
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

// Polls `condition` for up to `timeout`.
inline bool eventually(std::function<bool()> condition, std::chrono::milliseconds timeout = 2000ms) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

}  // namespace hushlink::testing

namespace hushlink::protocol {
// Readable failure output for state comparisons.
inline void PrintTo(const DeviceState& s, std::ostream* os) {
    // gtest finds this PrintTo by argument-dependent lookup because it is in DeviceState's
    // namespace. Absent optionals print as a dash and present ones go through fmt.
    auto opt = [](const auto& o) {
        if (!o) return std::string("—");
        return fmt::format("{}", *o);
    };
    *os << fmt::format(
        "{{id {} serial '{}' fw {}/{} bat {}/{} chg {}/{} both {} left {} preset {:#x} bands {} buttons [",
        info(s.model).id, s.serial, opt(s.firmware1), opt(s.firmware2),
        s.battery1 ? std::to_string(*s.battery1) : "—", s.battery2 ? std::to_string(*s.battery2) : "—",
        s.charging1, s.charging2, s.tws_both, s.host_left, s.eq_preset,
        s.eq_bands ? fmt::format("{}", fmt::join(*s.eq_bands, ",")) : "—");
    // Each button prints as side, press and action, then high and low in hex run together.
    for (const auto& b : s.buttons) {
        *os << fmt::format("({},{},{},{:x}{:x}) ", static_cast<int>(b.side), static_cast<int>(b.press), b.action,
                           b.high, b.low);
    }
    *os << fmt::format("] noise {} cycle {} apo {} gaming {} tone {} surround {} lowbat {} dual {} vol {} raw {}}}",
                       s.noise ? fmt::format("amb{} anc{} sc{} m{} a{} s{} w{}{}", static_cast<int>(s.noise->ambient),
                                             static_cast<int>(s.noise->anc_mode), static_cast<int>(s.noise->scene),
                                             s.noise->manual, s.noise->adaptive, s.noise->sensitivity,
                                             s.noise->wind, s.noise->wind_detected)
                               : "—",
                       s.ambient_cycle ? std::to_string(*s.ambient_cycle) : "—",
                       s.auto_power_off ? fmt::format("{}/{}", s.auto_power_off->enabled, s.auto_power_off->index)
                                        : "—",
                       s.gaming, s.touch_tone, opt(s.surround), opt(s.low_battery_prompt), opt(s.dual_connections),
                       s.volume ? std::to_string(*s.volume) : "—", text::hex(s.raw));
}
}  // namespace hushlink::protocol
