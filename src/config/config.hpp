#pragma once
// The configuration file that remembers the last device connected from the window:
// $XDG_CONFIG_HOME/hushlink/config, else $HOME/.config/hushlink/config.
// It is read line by line: a line that is not UTF-8 costs that line alone. A
// file that is there but cannot be read (larger than max_config_bytes, not a
// regular file, no permission) reads as empty and is never written over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

#include "protocol/catalogue.hpp"

namespace hushlink::config {

inline constexpr std::size_t max_config_bytes = 64 * 1024;

struct SavedDevice {
    std::optional<protocol::Model> model;
    std::optional<std::string> mac;
    std::optional<std::uint8_t> channel;
    // Why the file that is there could not be read: save_config refuses to
    // write over it.
    std::optional<std::string> unreadable = std::nullopt;
    friend bool operator==(const SavedDevice&, const SavedDevice&) = default;
};

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; none without either.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> config_path();
SavedDevice load_config();                   // never fails; problems give missing fields
// Creates the directory when needed and replaces the file whole; a failure is
// returned, as is a refusal for a record read from an unreadable file.
Result<void> save_config(const SavedDevice& device);

// The text rules, without the file system.
SavedDevice parse_config(std::string_view text);
std::string format_config(const SavedDevice& device);

}  // namespace hushlink::config
