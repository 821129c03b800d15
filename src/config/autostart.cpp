#include "config/autostart.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/text.hpp"
#include "config/config.hpp"
#include "config/file.hpp"

namespace hushlink::config {

namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;
constexpr std::string_view kDefaultConfigDirs = "/etc/xdg";

// The entry at `path`: none when there is no file at all, else whether it starts the program.
std::optional<bool> entry_at(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    const auto text = read_regular_file(path, kMaxEntryBytes);
    return text && entry_starts(*text);
}

bool system_entry_starts(const AutostartPlaces& places) {
    for (const auto& path : places.system) {
        if (auto starts = entry_at(path)) return *starts;
    }
    return false;
}

std::string_view command_of(const AutostartPlaces& places) {
    return places.command.empty() ? std::string_view(places.program) : std::string_view(places.command);
}

std::string hidden_entry(std::string_view program, std::string_view command) {
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={} --hidden\nHidden=true\n", program,
                       command);
}

// One argument of an Exec key: as it is when it holds none of the reserved
// characters, else in double quotes with ", `, $ and \ escaped by a
// backslash. The key's value is a string, whose own escape doubles every
// backslash once more and writes control characters as \n, \t, \r; a
// literal percent sign is written %%.
std::string exec_argument(std::string_view arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    const bool quote = arg.find_first_of(kReserved) != std::string_view::npos;
    if (quote) quoted += '"';
    for (const char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$')) quoted += '\\';
        if (quote && c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        if (c == '\n' || c == '\t' || c == '\r') {  // no control characters in a key's value
            quoted += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            continue;
        }
        quoted += c;
    }
    if (quote) quoted += '"';
    return quoted;
}

// The executable file named `program` that an exec*p() search of `path_list`
// would start, its links resolved; none when no directory has one.
std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view path_list) {
    while (true) {
        const std::size_t colon = path_list.find(':');
        const std::filesystem::path dir(path_list.substr(0, colon));
        if (dir.is_absolute()) {
            const std::filesystem::path candidate = dir / program;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                auto resolved = std::filesystem::canonical(candidate, error);
                if (!error) return resolved;
            }
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path_list = path_list.substr(colon + 1);
    }
}

// The text of the user's entry when there is one that can be read.
std::optional<std::string> entry_text(const std::filesystem::path& path) {
    auto text = read_regular_file(path, kMaxEntryBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A UTF-8 byte order mark at the start is not part of the first line.
std::string_view without_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// `text` with `key` set to `value` in its [Desktop Entry] group: the key's
// lines replaced by one, or one added after the group's header. Every other
// line stays as it was. None without the group.
std::optional<std::string> with_key(std::string_view text, std::string_view key, std::string_view value) {
    text = without_bom(text);
    std::string out;
    bool in_entry_group = false;
    bool found_group = false;
    bool written = false;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view raw = text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
        text.remove_prefix(raw.size());
        const std::string_view line = text::trim_ascii(raw);
        if (!line.empty() && line.front() == '[') {
            if (in_entry_group && !written) {
                out += fmt::format("{}={}\n", key, value);
                written = true;
            }
            in_entry_group = line == "[Desktop Entry]";
            found_group = found_group || in_entry_group;
            out += raw;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (in_entry_group && equals != std::string_view::npos && text::trim_ascii(line.substr(0, equals)) == key) {
            if (!written) out += fmt::format("{}={}\n", key, value);
            written = true;
            continue;
        }
        out += raw;
    }
    if (!found_group) return std::nullopt;
    if (!written) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += fmt::format("{}={}\n", key, value);
    }
    return out;
}

Result<void> write_entry(const std::filesystem::path& path, const std::string& text) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (auto written = write_file_atomically(path, text); !written) {
        return std::unexpected(Error(fmt::format("не удалось записать {}", path.string())).caused_by(written.error()));
    }
    return {};
}

// Calls `key_value` for every key of the [Desktop Entry] group, in order;
// false when the text has no such group.
template <class F>
bool visit_entry_keys(std::string_view text, F&& key_value) {
    text = without_bom(text);
    bool in_entry_group = false;
    bool found_group = false;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text::trim_ascii(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry_group = line == "[Desktop Entry]";
            found_group = found_group || in_entry_group;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_entry_group || equals == std::string_view::npos) continue;
        key_value(text::trim_ascii(line.substr(0, equals)), text::trim_ascii(line.substr(equals + 1)));
    }
    return found_group;
}

}  // namespace

AutostartPlaces autostart_places(std::string_view program) {
    AutostartPlaces places;
    places.program = std::string(program);
    const std::string file = places.program + ".desktop";
    if (auto home = config_home()) places.user = *home / "autostart" / file;

    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view list = dirs != nullptr && *dirs != '\0' ? std::string_view(dirs) : kDefaultConfigDirs;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::filesystem::path dir(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (dir.is_absolute()) places.system.push_back(dir / "autostart" / file);
    }

    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const char* path = std::getenv("PATH");
    if (!error) places.command = autostart_command(program, self, path != nullptr ? path : "");
    return places;
}

std::string autostart_command(std::string_view program, const std::filesystem::path& self,
                              std::string_view path_list) {
    std::error_code error;
    const std::filesystem::path resolved_self = std::filesystem::canonical(self, error);
    const auto found = find_on_path(program, path_list);
    if (!error && found && *found == resolved_self) return std::string(program);
    return exec_argument((error ? std::filesystem::absolute(self, error) : resolved_self).string());
}

bool entry_starts(std::string_view text) {
    bool starts = true;
    const bool found_group = visit_entry_keys(text, [&](std::string_view key, std::string_view value) {
        if (key == "Hidden") starts = starts && value != "true";
        if (key == "X-GNOME-Autostart-enabled") starts = starts && value != "false";
    });
    // Without its group the file is no entry: it starts nothing.
    return found_group && starts;
}

std::string autostart_entry(std::string_view program, std::string_view command) {
    if (command.empty()) command = program;
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={0}\n"
        "Comment=Значок {0} в системном лотке после входа в систему\n"
        "Exec={1} --hidden\n"
        "Icon=io.github.hushlink\n"
        "Terminal=false\n"
        "StartupNotify=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        program, command);
}

namespace {

// The value of `key` in the [Desktop Entry] group; none without it.
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    visit_entry_keys(text, [&](std::string_view k, std::string_view value) {
        if (k == key) found = std::string(value);
    });
    return found;
}

// The entry is one this program wrote, maybe from another place or with an
// older icon: its Exec starts this program by name or by a path that ends in
// it, and apart from Exec and Icon it is the stock entry. Anything else is the
// user's own.
bool written_by_program(std::string_view text, const AutostartPlaces& places) {
    auto exec = entry_value(text, "Exec");
    constexpr std::string_view kSuffix = " --hidden";
    if (!exec || !exec->ends_with(kSuffix)) return false;
    std::string_view command = std::string_view(*exec).substr(0, exec->size() - kSuffix.size());
    if (command.size() >= 2 && command.front() == '"' && command.back() == '"') {
        command = command.substr(1, command.size() - 2);
    }
    const std::string_view program = places.program;
    if (command != program && !command.ends_with(fmt::format("/{}", program))) return false;
    const std::string ours = fmt::format("{}{}", command_of(places), kSuffix);
    auto normal = with_key(text, "Exec", ours);
    if (normal) normal = with_key(*normal, "Icon", "io.github.hushlink");
    if (!normal) return false;
    for (const std::string& stock :
         {autostart_entry(places.program, command_of(places)), hidden_entry(places.program, command_of(places))}) {
        if (*with_key(stock, "Icon", "io.github.hushlink") == *normal) return true;
    }
    return false;
}

}  // namespace

bool autostart_enabled(const AutostartPlaces& places) {
    if (places.user) {
        if (auto starts = entry_at(*places.user)) return *starts;
    }
    return system_entry_starts(places);
}

Result<void> set_autostart(const AutostartPlaces& places, bool on) {
    if (!places.user) return std::unexpected(Error("не задан ни XDG_CONFIG_HOME, ни HOME"));
    const std::filesystem::path& path = *places.user;
    // The user's own entry (another Exec, more keys) is theirs: an enabled one
    // is left alone, and on and off only change whether it starts.
    const std::optional<std::string> own = entry_text(path);
    const bool stock = own && written_by_program(*own, places);
    if (own && !stock) {
        if (on && entry_starts(*own)) return {};
        auto changed = with_key(*own, "Hidden", on ? "false" : "true");
        if (changed && on) changed = with_key(*changed, "X-GNOME-Autostart-enabled", "true");
        if (changed) return write_entry(path, *changed);
    }
    if (on) return write_entry(path, autostart_entry(places.program, command_of(places)));
    if (system_entry_starts(places)) return write_entry(path, hidden_entry(places.program, command_of(places)));
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        return std::unexpected(
            Error(fmt::format("не удалось удалить {}", path.string())).caused_by(Error::os(error.value())));
    }
    return {};
}

}  // namespace hushlink::config
