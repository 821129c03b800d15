// Kept apart from the window's code: Xlib's header defines macros (None,
// Status, Bool) that clash with ordinary names.

#include "ui/event_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <wayland-client-core.h>

namespace hushlink::ui {

namespace {

// Longest sleep for a driver with no window-system descriptor (Kind::Other): even with no
// time-out, wait() comes back this often so SDL's queue still gets looked at.
constexpr std::chrono::milliseconds kFallback{200};
// SDL repeats a held key on Wayland itself, when it looks at its events.
constexpr std::chrono::milliseconds kKeyRepeatCheck{10};

// True when any entry of SDL's keyboard state array is nonzero; a null array counts as no key
// held.
bool key_held() {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    return keys != nullptr && std::any_of(keys, keys + count, [](Uint8 down) { return down != 0; });
}

// The time-out is clamped to 0..60000 ms before it becomes poll's int, so a negative duration
// polls without blocking and 90 s sleeps one minute; no time-out gives -1, which blocks until a
// descriptor is ready.
void poll_on(std::vector<pollfd>& watched, std::optional<std::chrono::milliseconds> timeout) {
    const int ms =
        timeout ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, 60'000)) : -1;
    // Only an interrupted poll is retried, and it restarts with the full time-out; any other
    // return, ready or failed, ends the wait the same way.
    while (::poll(watched.data(), watched.size(), ms) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<std::optional<std::string>> video_driver_order(const char* display, const char* wayland_display,
                                                      const char* user_choice) {
    // Null and empty strings count alike, so WAYLAND_DISPLAY="" is treated as unset.
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    // The user's choice is checked first, so it wins even when both sessions are set. Example:
    // display ":0", wayland "wayland-0", no choice gives "wayland,x11".
    if (set(user_choice)) return std::nullopt;
    if (set(wayland_display)) return "wayland,x11";
    if (set(display)) return "x11";
    return std::unexpected(Error("нет графического сеанса (не заданы DISPLAY и WAYLAND_DISPLAY); для терминала — --cli"));
}

NativeDisplay::NativeDisplay(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // When SDL cannot report the window system, the object stays Kind::Other with a null display,
    // and every other method takes its fallback path.
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return;
    switch (info.subsystem) {
        case SDL_SYSWM_X11:
            kind_ = Kind::X11;
            display_ = info.info.x11.display;
            x11_window_ = info.info.x11.window;
            break;
        case SDL_SYSWM_WAYLAND:
            kind_ = Kind::Wayland;
            display_ = info.info.wl.display;
            break;
        default:
            break;
    }
}

float NativeDisplay::resource_scale() const {
    if (kind_ != Kind::X11) return 1.0f;
    // The database the server held when SDL opened the connection.
    const char* resources = XResourceManagerString(static_cast<Display*>(display_));
    if (resources == nullptr) return 1.0f;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (database == nullptr) return 1.0f;
    float scale = 1.0f;
    char* type = nullptr;
    XrmValue value{};
    // Only a value typed "String" is parsed; strtof reads its leading number.
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) == True && type != nullptr &&
        std::strcmp(type, "String") == 0 && value.addr != nullptr) {
        const float dpi = std::strtof(value.addr, nullptr);
        // Example: Xft.dpi of 144 gives 1.5; a value of 0 or one that does not parse leaves 1.
        if (dpi > 0.0f) scale = dpi / 96.0f;
    }
    XrmDestroyDatabase(database);
    return scale;
}

void NativeDisplay::set_icon(const std::vector<IconPixels>& icons) const {
    if (kind_ != Kind::X11 || icons.empty()) return;
    auto* display = static_cast<Display*>(display_);
    // Width, height, then the pixels as ARGB, each in a long (Xlib's format 32).
    std::vector<unsigned long> data;
    for (const IconPixels& icon : icons) {
        data.push_back(static_cast<unsigned long>(icon.width));
        data.push_back(static_cast<unsigned long>(icon.height));
        // Bytes left over after the last full group of four are skipped. A 16×16 icon adds 2 + 256
        // longs.
        for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
            const unsigned long r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2], a = icon.rgba[i + 3];
            // RGBA bytes repacked as ARGB: r=0xFF, g=0, b=0, a=0x80 gives 0x80FF0000.
            data.push_back(a << 24 | r << 16 | g << 8 | b);
        }
    }
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    const Atom cardinal = XInternAtom(display, "CARDINAL", False);
    // PropModeReplace swaps out the whole property, so every size has to go in this one call. The
    // count is in 32-bit items, one per long.
    XChangeProperty(display, x11_window_, property, cardinal, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(display);
}

namespace {

// A window's CARDINAL[] property, empty when it has none.
std::vector<long> cardinals(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // Up to 64 values are requested from offset 0; the result stays empty unless Xlib returns
    // format 32 data.
    if (XGetWindowProperty(display, window, property, 0, 64, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);  // Xlib hands format 32 as longs
        out.assign(values, values + count);
    }
    // Freed whether or not the data was used.
    if (data != nullptr) XFree(data);
    return out;
}

}  // namespace

std::optional<NativeDisplay::DockRoom> NativeDisplay::dock_room() const {
    if (kind_ != Kind::X11) return std::nullopt;
    auto* display = static_cast<Display*>(display_);
    const Window root = DefaultRootWindow(display);
    // A window manager that publishes any work area makes this a no-op.
    if (!cardinals(display, root, XInternAtom(display, "_NET_WORKAREA", False)).empty()) return std::nullopt;
    const Atom partial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
    const Atom plain = XInternAtom(display, "_NET_WM_STRUT", False);
    const int screen = DefaultScreen(display);
    // The room starts as the default screen's size with no struts; if the tree query fails, that
    // is what is returned.
    DockRoom room{Size{DisplayWidth(display, screen), DisplayHeight(display, screen)}, {}};

    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) return room;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Unmapped or unviewable windows reserve nothing.
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        // left, right, top, bottom, then each one's start and end along its edge.
        std::vector<long> v = cardinals(display, children[i], partial);
        // A partial strut needs all 12 values. Otherwise the plain 4 are padded out so that each
        // edge spans the whole screen: left and right run 0..height-1, top and bottom 0..width-1.
        if (v.size() < 12) {
            v = cardinals(display, children[i], plain);
            if (v.size() < 4) continue;
            // Extras are dropped first so that the appended spans land at indexes 4..11.
            v.resize(4);
            // Example: on a 1920×1080 screen, _NET_WM_STRUT {0,0,30,0} becomes a Top strut 30
            // thick running from 0 to 1919.
            for (const long end : {room.screen.height, room.screen.height, room.screen.width, room.screen.width}) {
                v.push_back(0);
                v.push_back(end - 1);
            }
        }
        constexpr Edge kEdges[] = {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom};
        for (std::size_t e = 0; e < 4; ++e) {
            // Edges of zero or negative width are skipped. Edge e takes its span from v[4+2e] and
            // v[5+2e], so Top (e=2) reads v[8] and v[9].
            if (v[e] <= 0) continue;
            room.struts.push_back(Strut{kEdges[e], static_cast<int>(v[e]), static_cast<int>(v[4 + 2 * e]),
                                        static_cast<int>(v[5 + 2 * e])});
        }
    }
    if (children != nullptr) XFree(children);
    return room;
}

void NativeDisplay::wait(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) const {
    // What the window system already sent goes into SDL's queue (this also
    // sends what the last frame asked of the server): then nothing to wait for.
    SDL_PumpEvents();
    // Events already in SDL's queue mean no poll at all.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return;

    std::vector<pollfd> watched;
    watched.reserve(fds.size() + 1);
    switch (kind_) {
        case Kind::X11: {
            auto* display = static_cast<Display*>(display_);
            // Events Xlib has read already would not make the connection readable again.
            if (XPending(display) != 0) return;
            // The connection's socket is watched alongside the caller's descriptors, all for
            // readability.
            watched.push_back(pollfd{ConnectionNumber(display), POLLIN, 0});
            for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
            poll_on(watched, timeout);
            return;
        }
        case Kind::Wayland: {
            auto* display = static_cast<wl_display*>(display_);
            // Events already queued are SDL's to dispatch; otherwise sleep on
            // the socket and leave the reading to SDL.
            if (wl_display_prepare_read(display) != 0) return;
            // Queued requests are sent before sleeping; a reply to a request still sitting in the
            // buffer could never wake the poll.
            wl_display_flush(display);
            watched.push_back(pollfd{wl_display_get_fd(display), POLLIN, 0});
            for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
            // Example: a 500 ms time-out with a key held becomes 10 ms, and no time-out becomes 10
            // ms too.
            if (key_held()) timeout = timeout ? std::min(*timeout, kKeyRepeatCheck) : kKeyRepeatCheck;
            poll_on(watched, timeout);
            // The successful prepare_read is balanced here with nothing read, leaving the socket's
            // data for SDL's next dispatch.
            wl_display_cancel_read(display);
            return;
        }
        case Kind::Other:
            for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
            // Example: 1 s becomes 200 ms, no time-out becomes 200 ms, and 50 ms stays 50 ms.
            poll_on(watched, timeout ? std::min(*timeout, kFallback) : kFallback);
            return;
    }
}

}  // namespace hushlink::ui
