/*
 * Finds a process's top-level window on the X display named by $DISPLAY and acts on it as a window
 * manager would: checks that it is mapped, asks it to close, or moves it. Every public call runs
 * window_of afresh, which lists the root window's children and keeps the first one whose
 * _NET_WM_PID is the process or its child and whose WM_CLASS class matches. The parent test reads
 * /proc/<pid>/stat. The constructor installs an error handler that ignores X errors for the whole
 * process, so a failed request shows up only in the return values these calls check.
 */
#include "desktop/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hushlink::test {

namespace {

// Windows come and go between listing them and asking about them (the panel's
// own, a program that just ended): such a request fails with BadWindow, which
// Xlib's default handler turns into an exit of the whole test. The calls
// report the failure themselves.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The parent of `pid` (from /proc/<pid>/stat), or 0.
pid_t parent_of(pid_t pid) {
    // A process that has ended has no stat file, so the line stays empty, rfind finds no ')' and
    // the function returns 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself hold spaces or ')', so the search is
    // from the end. For "123 (a b) S 45 ..." the rest is " S 45 ...", which gives state 'S' and
    // parent 45.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The window belongs to `pid` or to a process `pid` started (its window process).
bool belongs_to(pid_t owner, pid_t pid) { return owner == pid || parent_of(owner) == pid; }

}  // namespace

// The handler is installed even when XOpenDisplay fails. In that case display_ stays null, which
// open() reports and every method checks through window_of.
XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_error); }

XDisplay::~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<unsigned long> XDisplay::window_of(pid_t pid, const std::string& wm_class) {
    std::optional<unsigned long> found;
    if (display_ == nullptr) return found;
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the direct children of the root window are searched. When the query fails there is no
    // list to free, so the function returns at once.
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // Asks for a single 32-bit CARDINAL. A window without _NET_WM_PID leaves data null and is
        // skipped. A window that vanished fails quietly through ignore_x_error.
        if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &left, &data) != Success ||
            data == nullptr) {
            continue;
        }
        // Xlib returns format-32 items as unsigned long, whatever their width on the wire, hence
        // this cast. items must be exactly 1.
        const bool ours = items == 1 && belongs_to(static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)), pid);
        XFree(data);
        XClassHint hint{};
        if (ours && XGetClassHint(display_, children[i], &hint) != 0) {
            // Only the class half of WM_CLASS is compared, not the instance name. The first match
            // ends the loop through the !found condition.
            if (hint.res_class != nullptr && wm_class == hint.res_class) found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

bool XDisplay::viewable(pid_t pid, const std::string& wm_class) {
    const auto window = window_of(pid, wm_class);
    XWindowAttributes attributes{};
    // Short-circuiting matters here: with no window (which covers a null display_)
    // XGetWindowAttributes is never called. Being mapped but unviewable, e.g. under an unmapped
    // parent, counts as false.
    return window && XGetWindowAttributes(display_, *window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool XDisplay::request_close(pid_t pid, const std::string& wm_class) {
    const auto window = window_of(pid, wm_class);
    if (!window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // WM_PROTOCOLS messages carry the protocol atom in l[0] and a timestamp in l[1]. CurrentTime
    // is used here because no server time is at hand.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window. XFlush pushes it
    // out now, since nothing else in this class would flush the output buffer.
    XSendEvent(display_, *window, False, NoEventMask, &event);
    XFlush(display_);
    return true;
}

bool XDisplay::move(pid_t pid, const std::string& wm_class, int x, int y) {
    const auto window = window_of(pid, wm_class);
    if (!window) return false;
    // The request is only queued by Xlib. The flush sends it before returning; true means a window
    // was found, not that it moved.
    XMoveWindow(display_, *window, x, y);
    XFlush(display_);
    return true;
}

}  // namespace hushlink::test
