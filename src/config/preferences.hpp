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
#include "config/key_value.hpp"

namespace hushlink::config {

inline constexpr std::size_t max_preferences_bytes = 64 * 1024;

// The preferences file's contents: a key=value file under its own header.
class Preferences : public KeyValueFile {
public:
    static constexpr std::string_view kHeader = "# hushlink: preferences";

    Preferences() = default;
    explicit Preferences(KeyValueFile file) : KeyValueFile(std::move(file)) {}
    // The text rules, without the file system.
    static Preferences parse(std::string_view text) { return Preferences(KeyValueFile::parse(text)); }
    std::string format() const { return KeyValueFile::format(kHeader); }
    friend bool operator==(const Preferences&, const Preferences&) = default;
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
