#include "config/config.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "common/text.hpp"
#include "config/file.hpp"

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
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        line = text::trim(line);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, equals));
        const std::string_view value = text::trim(line.substr(equals + 1));

        if (key == "mac") {
            if (!value.empty()) device.mac = std::string(value);
        } else if (key == "channel") {
            device.channel = parse_channel(value);
        } else if (key == "model") {
            device.model = protocol::parse_model(value);
        }
    }
    return device;
}

std::string format_config(const SavedDevice& device) {
    std::string text = "# hushlink\n";
    if (device.mac) text += fmt::format("mac={}\n", *device.mac);
    if (device.channel) text += fmt::format("channel={}\n", *device.channel);
    if (device.model) text += fmt::format("model={}\n", protocol::info(*device.model).id);
    return text;
}

SavedDevice load_config() {
    const auto path = config_path();
    if (!path) return {};
    const auto text = read_regular_file(*path, max_config_bytes);
    if (!text || !text::is_valid_utf8(*text)) return {};
    return parse_config(*text);
}

Result<void> save_config(const SavedDevice& device) {
    const auto path = config_path();
    if (!path) return std::unexpected(Error("не задан каталог настроек: нет ни XDG_CONFIG_HOME, ни HOME"));
    std::error_code error;
    if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), error);
    if (error) {
        return std::unexpected(Error(fmt::format("не удалось создать каталог {}", path->parent_path().string()))
                                   .caused_by(Error::os(error.value())));
    }
    // Replaced whole or not at all.
    return write_file_atomically(*path, format_config(device));
}

}  // namespace hushlink::config
