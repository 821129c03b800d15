#pragma once
// The resident program with its window in the same process: the main loop
// sleeps on the window system too. The executables run the window as a
// process of its own (loop.hpp); this form lets the tests drive the real
// window, frame by frame, against the real program.

#include <functional>

#include "cli/options.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "resident/platform.hpp"
#include "ui/app.hpp"

namespace hushlink::resident {

class Resident;

// Seen by an observer (the smoke test) after every drawn frame, and while
// hidden (no window) after every wake that changed something; return false
// to quit the way the tray's "Выход" does.
struct FrameReport {
    const Resident& resident;
    const ui::GuiApp& app;
    int index = 0;           // 0 for the first frame
    int wakes = 0;           // wakes of the main loop so far, this one included, drawn or not
    bool presented = false;  // rendered and swapped (not skipped as unchanged or hidden)
    int width = 0;           // the window's inner size in pixels (its framebuffer)
    int height = 0;
    float scale = 1.0f;      // pixels per point
};
using FrameObserver = std::function<bool(const FrameReport&)>;

// The window's requests, answered by `resident`.
ui::WindowRequests window_requests(Resident& resident);

// Runs the program until it quits. Fails with "не удалось открыть окно: {}"
// when the window, shown at start, cannot open, and likewise when it cannot
// open later while no tray host shows the icon (a start in the tray that
// found none within its grace, a host gone).
Result<void> run_window(const cli::CliOptions& options, const config::SavedDevice& saved, const Platform& platform,
                        FrameObserver observer = {});

}  // namespace hushlink::resident
