#pragma once
// The terminal mode's side of io.github.hushlink.Device1: finds a running
// window of the same user on the session bus and reads, follows and applies
// through it (cli::WindowLink). No thread of its own: the connection is
// served while the terminal mode waits for a change.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/window_link.hpp"

namespace hushlink::desktop {

// How long the look-up may take on a bus that does not answer; without a bus
// or without a window it ends at once.
inline constexpr std::chrono::milliseconds kWindowLookupTimeout{300};

// The window that owns `app_id` on the session bus (or on `bus_address`),
// with its device properties read; none without a bus, without such a
// window, or with a window that does not answer.
std::unique_ptr<cli::WindowLink> find_window(const std::string& app_id,
                                             const std::optional<std::string>& bus_address = std::nullopt);

// Watches for a window to take `app_id` on the session bus (or on
// `bus_address`); none without a bus.
std::unique_ptr<cli::WindowWaiter> watch_for_window(const std::string& app_id,
                                                    const std::optional<std::string>& bus_address = std::nullopt);

}  // namespace hushlink::desktop
