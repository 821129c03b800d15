#pragma once
// The window's process. The resident program starts it with one end of a
// socketpair when the window is to be shown; it reads the snapshot, opens
// the window, draws the session's copy as it changes and sends the user's
// requests back, and ends when the resident program asks it to hide (after
// handing back its view state), to close, or is gone.

#include <cstdio>

#include "common/fd.hpp"
#include "ui/surface.hpp"

namespace hushlink::window_process {

// How a window process ends.
enum class Ended {
    Done,        // hidden or closed as asked, or the resident program went away
    NoSnapshot,  // the channel gave no snapshot: not started by the resident program
    OpenFailed,  // no window could be opened (told to the resident program first)
};

// Runs the window on `channel` until it ends; `open` opens the surface.
Ended run(UniqueFd channel, const ui::WindowOpener& open, std::FILE* err);

}  // namespace hushlink::window_process
