#pragma once
// The preferences file: what the program remembers beyond the saved device
// (window geometry, notifications, reconnecting, ...). It lives beside the
// configuration file, as `preferences` in the same directory, and uses the
// configuration file's syntax: "key=value" lines, blanks around both dropped,
// "#" lines and lines without "=" skipped, the last line of a key winning.
// The configuration file itself keeps its exact format.
//
// Keys this version does not know are kept, in their order, when the file is
// rewritten, so an older and a newer program can share it. The file is
// replaced whole (temporary file + rename), never left half-written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace hushlink::config {

inline constexpr std::size_t max_preferences_bytes = 64 * 1024;

class Preferences {
public:
    // The text rules, without the file system.
    static Preferences parse(std::string_view text);
    std::string format() const;

    std::optional<std::string> get(std::string_view key) const;
    // "1", "on", "yes", "true" and "0", "off", "no", "false"; anything else is `fallback`.
    bool get_bool(std::string_view key, bool fallback) const;
    // A decimal integer with an optional sign; anything else (or out of range) is none.
    std::optional<std::int64_t> get_int(std::string_view key) const;

    // Sets a value in place (keeping the key's position) or appends the key.
    // A key must not be empty nor contain "=", "#" at its start, or a line break;
    // a value must not contain a line break; such a call is ignored.
    void set(std::string_view key, std::string_view value);
    void set_bool(std::string_view key, bool value) { set(key, value ? "true" : "false"); }
    void set_int(std::string_view key, std::int64_t value);
    void erase(std::string_view key);

    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    friend bool operator==(const Preferences&, const Preferences&) = default;

    // Why the file that is there could not be read; such preferences are
    // never saved over it.
    const std::optional<std::string>& unreadable() const { return unreadable_; }
    void set_unreadable(std::string why) { unreadable_ = std::move(why); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // file order, one per key
    std::optional<std::string> unreadable_;
};

// `preferences` beside the configuration file; none without a location.
std::optional<std::filesystem::path> preferences_path();
// Never fails: a missing file gives empty preferences; lines that are not
// UTF-8 are skipped; a file that is there but cannot be read (not a regular
// file, over 64 KiB, no permission) gives empty preferences marked unreadable().
Preferences load_preferences();
// Creates the directory when needed and replaces the file whole; preferences
// marked unreadable() are refused, so the file that could not be read stays.
Result<void> save_preferences(const Preferences& preferences);

}  // namespace hushlink::config
