#pragma once
// The window's process (hushlink-window) as the resident program starts it:
// looked for beside the executable (the build tree), then in the installed
// module directory, checked as the modules are, and started with its end of
// the window channel as descriptor 3.

#include "resident/platform.hpp"

namespace hushlink::app {

resident::WindowSpawner window_process();

}  // namespace hushlink::app
