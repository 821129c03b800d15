#include "config/config.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "config/key_value.hpp"

namespace hushlink::config {

namespace {

// Unsigned 8-bit decimal with an optional leading "+".
std::optional<std::uint8_t> parse_channel(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::filesystem::path> config_home() {
    // An empty or relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say:
    // it would put the file wherever the program happened to be started.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> config_path() {
    const auto base = config_home();
    if (!base) return std::nullopt;
    return *base / "hushlink" / "config";
}

SavedDevice parse_config(std::string_view text) {
    SavedDevice device;
    KeyValueFile::scan(text, [&device](std::string_view key, std::string_view value) {
        if (key == "mac") {
            if (!value.empty()) device.mac = std::string(value);
        } else if (key == "channel") {
            device.channel = parse_channel(value);
        } else if (key == "model") {
            device.model = protocol::parse_model(value);
        }
    });
    return device;
}

namespace {

constexpr std::string_view kHeader = "# hushlink";

KeyValueFile config_file(const SavedDevice& device) {
    KeyValueFile file;
    if (device.mac) file.set("mac", *device.mac);
    if (device.channel) file.set_int("channel", *device.channel);
    if (device.model) file.set("model", protocol::info(*device.model).id);
    return file;
}

}  // namespace

std::string format_config(const SavedDevice& device) { return config_file(device).format(kHeader); }

SavedDevice load_config() {
    const auto path = config_path();
    if (!path) return {};
    // The preferences' rules: a missing file is empty, one that cannot be
    // read is kept as it is.
    const auto text = read_key_value_text(*path, max_config_bytes);
    if (!text) {
        SavedDevice device;
        device.unreadable = text.error().full_text();
        return device;
    }
    return parse_config(*text);
}

Result<void> save_config(const SavedDevice& device) {
    const auto path = config_path();
    if (!path) return std::unexpected(no_config_home());
    KeyValueFile file = config_file(device);
    if (device.unreadable) file.set_unreadable(*device.unreadable);
    return file.save(*path, kHeader);
}

}  // namespace hushlink::config
