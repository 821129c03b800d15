#pragma once
// The resident program's main loop with the window in a process of its own:
// no window library is ever loaded here; the window process is started when
// the window is shown and ends when it hides.

#include "cli/options.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "resident/platform.hpp"

namespace hushlink::resident {

// Runs the program until it quits (platform.spawn_window starts the window).
// Fails with "не удалось открыть окно: {}" when the window, shown at start,
// cannot open.
Result<void> run_resident(const cli::CliOptions& options, const config::SavedDevice& saved, const Platform& platform);

}  // namespace hushlink::resident
