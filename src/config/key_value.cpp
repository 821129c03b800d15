/*
 * Parses "key=value" text into an ordered list of entries, one per key, and writes it back after a
 * header line. scan splits the text into lines and hands each usable pair to a callback. parse
 * feeds those pairs through set, so a repeated key keeps the position of its first line and the
 * value of its last. load reads through read_key_value_text: a missing file becomes empty text,
 * and any other read error becomes an empty file marked unreadable, which save then refuses to
 * write over.
 */
#include "config/key_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/text.hpp"
#include "config/file.hpp"

namespace hushlink::config {

namespace {

bool valid_key(std::string_view key) {
    // A key with outer blanks, a leading "#", an "=" or a line break would not read back as the
    // same key from its written line, so it is refused.
    return !key.empty() && key == text::trim(key) && key.front() != '#' &&
           key.find_first_of("=\n\r") == std::string_view::npos;
}

bool valid_value(std::string_view value) { return value.find_first_of("\n\r") == std::string_view::npos; }

}  // namespace

void KeyValueFile::scan(std::string_view text,
                        const std::function<void(std::string_view key, std::string_view value)>& entry) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a trailing newline is still scanned; after it, text is empty and the
        // loop stops.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        if (!text::is_valid_utf8(line)) continue;  // a bad byte costs its line, not the file
        line = text::trim(line);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, equals));
        // A line such as "=x" has an empty key and is skipped, while "k=" is kept with an empty
        // value.
        if (key.empty()) continue;
        entry(key, text::trim(line.substr(equals + 1)));
    }
}

KeyValueFile KeyValueFile::parse(std::string_view text) {
    KeyValueFile file;
    // For the lines "a=1", "b=2", "a=3" the result is a=3 then b=2, because set overwrites the
    // existing entry in place.
    scan(text, [&file](std::string_view key, std::string_view value) { file.set(key, value); });
    return file;
}

std::string KeyValueFile::format(std::string_view header) const {
    std::string out = fmt::format("{}\n", header);
    for (const auto& [key, value] : entries_) out += fmt::format("{}={}\n", key, value);
    return out;
}

std::optional<std::string> KeyValueFile::get(std::string_view key) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

bool KeyValueFile::get_bool(std::string_view key, bool fallback) const {
    const auto value = get(key);
    if (!value) return fallback;
    const std::string lowered = text::to_lower_ascii(*value);
    // Matching uses the ASCII-lowercased value, so "YES" and "True" count; "2" or an empty value
    // gives fallback.
    for (std::string_view on : {"1", "on", "yes", "true"}) {
        if (lowered == on) return true;
    }
    for (std::string_view off : {"0", "off", "no", "false"}) {
        if (lowered == off) return false;
    }
    return fallback;
}

std::optional<std::int64_t> KeyValueFile::get_int(std::string_view key) const {
    const auto value = get(key);
    if (!value || value->empty()) return std::nullopt;
    std::string_view digits = *value;
    // from_chars accepts '-' but not '+', so one leading '+' is removed first. Trailing characters
    // such as "12a", or a value out of range, give none.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

void KeyValueFile::set(std::string_view key, std::string_view value) {
    if (!valid_key(key) || !valid_value(value)) return;
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (it != entries_.end()) {
        it->second = std::string(value);
    } else {
        entries_.emplace_back(std::string(key), std::string(value));
    }
}

void KeyValueFile::set_int(std::string_view key, std::int64_t value) { set(key, fmt::format("{}", value)); }

void KeyValueFile::erase(std::string_view key) {
    // Every entry with the key is removed; set keeps keys unique, so there is at most one.
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
}

Result<std::string> read_key_value_text(const std::filesystem::path& path, std::size_t max_bytes) {
    auto text = read_regular_file(path, max_bytes);
    if (!text) {
        const Error* cause = text.error().cause();
        // read_regular_file attaches the errno as the cause, so only an ENOENT cause means no
        // file, which reads as empty text; every other error is passed on.
        if (cause != nullptr && cause->kind() == ErrorKind::Os && cause->os_code() == ENOENT) return std::string();
    }
    return text;
}

KeyValueFile KeyValueFile::load(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto text = read_key_value_text(path, max_bytes);
    if (!text) {
        KeyValueFile unread;
        unread.set_unreadable(text.error().full_text());
        return unread;
    }
    return parse(*text);
}

Result<void> KeyValueFile::save(const std::filesystem::path& path, std::string_view header) const {
    if (unreadable_) {
        // The read failure is kept as the cause, so the caller learns why nothing was written.
        return std::unexpected(
            Error(fmt::format("файл {} не прочитан и не перезаписан", path.string())).caused_by(Error(*unreadable_)));
    }
    std::error_code error;
    // With the error_code overload, a failure is reported in error and not thrown; a directory
    // that already exists is no error.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return std::unexpected(Error(fmt::format("не удалось создать каталог {}", path.parent_path().string()))
                                   .caused_by(Error::os(error.value())));
    }
    // Replaced whole or not at all.
    return write_file_atomically(path, format(header));
}

Error no_config_home() { return Error("не задан каталог настроек: нет ни XDG_CONFIG_HOME, ни HOME"); }

}  // namespace hushlink::config
