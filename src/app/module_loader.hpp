#pragma once
// The program's run-time files: the module hushlink-bus.so, loaded and kept
// for the whole run, and the window's program hushlink-window, started while
// the window is shown. Each is looked for beside the executable (the build
// tree), then in the installed module directory relative to it.
//
// A module runs as the user, so it is loaded only from a place no one else
// can change: the file and the directory holding it must belong to the user
// or to root and be writable by no one else (a group's write bit counts
// only for the user's own group). A copy of the executable in /tmp/x thus
// never runs /tmp/lib/…/hushlink-window that another user put there. A
// file shorter than its ELF headers say (an upgrade written half-way) is
// refused too, rather than mapped and failing at its first use with SIGBUS.
// The file is loaded by its real path (symbolic links and ".." resolved),
// the one whose directory was checked.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace hushlink::app {

// Where `name` is looked for, in order, for an executable in `exe_dir`.
std::vector<std::filesystem::path> module_places(const std::filesystem::path& exe_dir, const char* name);

// The address of `entry` in the module at `place`, or why it is not loaded:
// the checks above, the loader's own text, or "нет входа … в …". A place
// that holds no file gives `missing`.
std::expected<void*, std::string> load_module_at(const std::filesystem::path& place, const char* entry,
                                                 const std::string& missing);

// The real path of the program file `name` (the window's process), looked
// for and checked as a module is; `missing` when no place holds it.
std::expected<std::filesystem::path, std::string> find_program_file(const char* name, const std::string& missing);

// The address of `entry` in the module file `name`, or why it could not be had:
// `missing` when no place holds the file, else why the last place that holds
// it was not loaded.
std::expected<void*, std::string> load_module_entry(const char* name, const char* entry, const std::string& missing);

}  // namespace hushlink::app
