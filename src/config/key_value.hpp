#pragma once
// The "key=value" text files the program keeps: the configuration file and
// the preferences. One line each: blanks around key and value dropped, "#"
// lines and lines without "=" skipped, a line that is not UTF-8 skipped. In
// memory one entry per key, where its first line was, holding its last value.
// Written whole (temporary file + rename) after a header line; a failure to
// write is returned, and a file that could not be read is never written over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace hushlink::config {

class KeyValueFile {
public:
    // Every "key=value" line in file order, duplicates included.
    static void scan(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& entry);
    static KeyValueFile parse(std::string_view text);
    // The header line, then one line per entry.
    std::string format(std::string_view header) const;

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
    friend bool operator==(const KeyValueFile&, const KeyValueFile&) = default;

    // Why the file that is there could not be read; such contents are never
    // saved over it.
    const std::optional<std::string>& unreadable() const { return unreadable_; }
    void set_unreadable(std::string why) { unreadable_ = std::move(why); }

    // Never fails: a missing file reads as empty; a file that is there but
    // cannot be read (not a regular file, over `max_bytes`, no permission)
    // reads as empty and marked unreadable().
    static KeyValueFile load(const std::filesystem::path& path, std::size_t max_bytes);
    // Creates the directory when needed and replaces the file whole; contents
    // marked unreadable() are refused.
    Result<void> save(const std::filesystem::path& path, std::string_view header) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // file order, one per key
    std::optional<std::string> unreadable_;
};

// The text of such a file: empty when there is none; an error, why it could
// not be read, when it is there but is not a regular file, is over
// `max_bytes`, or gives no permission.
Result<std::string> read_key_value_text(const std::filesystem::path& path, std::size_t max_bytes);

// "не задан каталог настроек: …": neither XDG_CONFIG_HOME nor HOME is set.
Error no_config_home();

}  // namespace hushlink::config
