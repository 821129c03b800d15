#pragma once
// Starting at login, by the XDG Autostart rules: a desktop entry named
// <program>.desktop in $XDG_CONFIG_HOME/autostart starts the program when the
// user logs in, unless its [Desktop Entry] group says Hidden=true (or, as
// GNOME's session writes it, X-GNOME-Autostart-enabled=false). A user entry
// overrides the system's entry of the same name in $XDG_CONFIG_DIRS/autostart
// (/etc/xdg/autostart by default); without a user entry the first system
// entry found decides.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace hushlink::config {

struct AutostartPlaces {
    std::string program;                        // "hushlink": hushlink.desktop, Exec=hushlink --hidden
    std::optional<std::filesystem::path> user;  // none without XDG_CONFIG_HOME and HOME
    std::vector<std::filesystem::path> system;  // in the order of XDG_CONFIG_DIRS
    std::string command;                        // the Exec program, quoted; empty: `program`
};

// The places of `program`'s entry, from XDG_CONFIG_HOME, HOME and XDG_CONFIG_DIRS
// (whose empty or relative parts are ignored), and the command that starts the
// running executable (/proc/self/exe) at login, by autostart_command.
AutostartPlaces autostart_places(std::string_view program);

// How the entry names the executable `self`: the bare `program` when looking
// `program` up in `path_list` (PATH; empty and relative parts are skipped, as
// they mean nothing at login) finds `self` itself, symbolic links resolved;
// otherwise `self`'s absolute path, quoted for the Exec key where it needs it.
// A build folder's executable that is not on PATH is thus still found at login.
std::string autostart_command(std::string_view program, const std::filesystem::path& self,
                              std::string_view path_list);

// Whether a desktop entry's text starts its program at login.
bool entry_starts(std::string_view text);

// The user entry that starts `program` hidden in the tray at login, by
// `command` (autostart_command's result; empty: the bare program name).
std::string autostart_entry(std::string_view program, std::string_view command = {});

// Whether the program starts at login. An unreadable user entry (a directory,
// a FIFO, a file over 64 KiB) starts nothing.
bool autostart_enabled(const AutostartPlaces& places);

// On: writes the user entry (atomically, creating the directory). Off: removes
// the user entry, or, when a system entry would still start the program,
// writes a user entry with Hidden=true over it.
Result<void> set_autostart(const AutostartPlaces& places, bool on);

}  // namespace hushlink::config
