#pragma once
// The program's run-time modules (hushlink-window.so, hushlink-bus.so): each is
// looked for beside the executable (the build tree), then in the installed
// module directory relative to it, loaded once and kept for the whole run.

#include <expected>
#include <string>

namespace hushlink::app {

// The address of `entry` in the module file `name`, or why it could not be had:
// `missing` when no place holds the file, the loader's text when it would not
// load, "нет входа … в …" when the entry is absent.
std::expected<void*, std::string> load_module_entry(const char* name, const char* entry, const std::string& missing);

}  // namespace hushlink::app
