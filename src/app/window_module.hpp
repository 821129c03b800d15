#pragma once
// The window module (hushlink-window.so): loaded when the window is first
// shown, so that a start in the tray, the terminal mode, --help, --version and
// a start that hands over to a running instance load no window system,
// OpenGL or font library. It is looked for beside the executable (the build
// tree), then in the installed library directory relative to it.

#include "ui/surface.hpp"

namespace hushlink::app {

// Opens windows through the module, loading it at the first call; fails
// with "не удалось открыть окно: …" when it cannot be loaded, and tries the
// load again at the next call.
ui::WindowOpener window_module();

}  // namespace hushlink::app
