// The real window under a virtual X server (run through xvfb-run by ctest):
// it opens, connects to an emulated P30i found by the demo scanner, renders
// frames, stays idle for a second without drawing, hides and shows through
// the tray, and quits through the tray, with the program's icon on it (as
// xprop reads _NET_WM_ICON); at 192 dpi it opens twice as large
// with its text rasterized twice as tall.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <imgui.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "desktop/notifications.hpp"
#include "emulator/emulated_device.hpp"
#include "tray/tray.hpp"
#include "ui/app.hpp"
#include "emulator/demo_scan.hpp"
#include "support/captured_stream.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "resident/resident.hpp"
#include "resident/run.hpp"
#include "ui/surface.hpp"
#include "ui/window.hpp"

#include <SDL2/SDL_syswm.h>  // last: it brings Xlib and its macros
#include <X11/Xatom.h>

namespace hushlink::test {
namespace {

// Requests the window's X connection has sent so far (0 off X11).
unsigned long x_requests_sent() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    return XNextRequest(info.info.x11.display);
}

using namespace std::chrono_literals;

class SmokeTray final : public tray::TrayHandle {
public:
    void show(const tray::TrayShow&) override {}
    bool running() const override { return running_; }
    bool host_present() const override { return running_; }
    void shutdown() override { running_ = false; }

private:
    bool running_ = true;
};

// What a command prints on its standard output.
std::string output_of(const char* command) {
    std::string out;
    if (FILE* pipe = ::popen(command, "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST(RealWindow, OpensConnectsRendersHidesAndQuits) {
    auto device = std::make_shared<emulator::EmulatedDevice>(protocol::Model::p30i());
    resident::Platform platform;
    platform.dialer = std::make_shared<emulator::EmulatorDialer>(device, 10);
    platform.scan = emulator::demo_scan(protocol::Model::p30i(), 50ms);
    platform.open_window = ui::open_sdl_window;
    std::optional<Sender<tray::TrayRequest>> tray;
    platform.start_tray = [&](Sender<tray::TrayRequest> requests, std::string,
                              tray::TrayOptions) -> Result<std::unique_ptr<tray::TrayHandle>> {
        tray = std::move(requests);
        return std::make_unique<SmokeTray>();
    };

    const auto start = std::chrono::steady_clock::now();
    int presented = 0;
    int presented_while_hidden = 0;
    int frames = 0;
    bool connected = false;
    bool hid = false, shown_again = false;
    std::optional<double> first_frame_ms;
    // Connected, the window is left alone for a second before the tray hides it.
    int connect_index = 0, connect_wakes = 0;
    int idle_frames = -1, idle_wakes = -1;
    std::jthread later;
    // The window's icon as a task bar reads it (xprop draws each size it finds).
    const bool xprop = std::system("command -v xprop >/dev/null 2>&1") == 0;
    std::string icon;
    // An unchanged picture is neither presented nor anything else asked of
    // the X server (once, the pointer's shape went out with every frame).
    std::optional<unsigned long> requests_before;
    int unpresented_frames = 0;
    unsigned long unpresented_requests = 0;
    auto observer = [&](const resident::FrameReport& r) {
        const unsigned long requests = x_requests_sent();
        if (r.index >= 2 && !r.resident.hidden && !r.presented && requests_before) {
            ++unpresented_frames;
            unpresented_requests += requests - *requests_before;
        }
        requests_before = r.resident.hidden ? std::nullopt : std::optional(requests);
        if (r.index == 0) {
            // The pointer starts in the middle of the screen, over whatever the
            // window lays out there; an item under it keeps ImGui busy for its
            // hover delay. The idle second wants it off the window.
            SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), -50, -50);
            if (xprop) icon = output_of("xprop -name hushlink _NET_WM_ICON");
        }
        frames = r.index + 1;
        if (!first_frame_ms) {
            first_frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        if (r.presented) ++presented;
        if (r.resident.hidden && r.presented) ++presented_while_hidden;
        connected = connected || (r.app.device_state.has_value() && r.app.protocol_panel_shown == false);
        if (connected && !hid) {
            connect_index = r.index;
            connect_wakes = r.wakes;
            later = std::jthread([&] {
                std::this_thread::sleep_for(1s);
                tray->send(tray::TrayRequest::Toggle);  // hides
            });
            hid = true;
        } else if (hid && r.resident.hidden && !shown_again) {
            idle_frames = r.index - connect_index - 1;  // this frame is the hiding one
            idle_wakes = r.wakes - connect_wakes - 1;
            tray->send(tray::TrayRequest::Toggle);  // shows again
            shown_again = true;
        } else if (shown_again && !r.resident.hidden && r.presented) {
            tray->send(tray::TrayRequest::Quit);
        }
        return std::chrono::steady_clock::now() - start < 30s;
    };
    auto result = resident::run_window(cli::CliOptions{}, config::SavedDevice{}, platform, observer);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(shown_again);
    EXPECT_GE(presented, 2);
    EXPECT_EQ(presented_while_hidden, 0);
    EXPECT_LT(presented, frames) << "unchanged frames are not presented again";
    EXPECT_GT(unpresented_frames, 0);
    EXPECT_EQ(unpresented_requests, 0u) << "X requests over " << unpresented_frames << " unchanged frames";
    // Left alone, the loop sleeps: only the worker's state reports (every
    // 2 s) and the frames settling after them wake it, never a timer of its own.
    EXPECT_LE(idle_wakes, 4) << idle_frames << " frames drawn in " << idle_wakes << " idle wakes";
    std::printf("first frame after %.0f ms; %d frames, %d presented; idle second: %d wakes, %d frames\n",
                first_frame_ms.value_or(-1), frames, presented, idle_wakes, idle_frames);
    if (!xprop) std::printf("xprop not found (x11-utils): the window's icon is not checked\n");
    for (const int size : {16, 32, 48, 64, 128}) {
        if (!xprop) break;
        EXPECT_NE(icon.find(fmt::format("Icon ({} x {}):", size, size)), std::string::npos) << icon.substr(0, 200);
    }
}

class RecordingNotifier final : public desktop::Notifier {
public:
    explicit RecordingNotifier(std::vector<desktop::Notification>& shown) : shown_(shown) {}
    void show(desktop::Notification notification) override { shown_.push_back(std::move(notification)); }

private:
    std::vector<desktop::Notification>& shown_;
};

// Started in the tray with a window that cannot open (its module missing):
// standard error says why once, every show asked for gets a notification
// (the icon was clicked for nothing), and the window opens at the first show
// after it can (an upgrade finished).
TEST(RealWindow, AWindowThatCannotOpenSaysSoAndTheNextShowTriesAgain) {
    CapturedStream err;
    std::vector<desktop::Notification> notifications;
    bool module_there = false;
    int openings = 0;
    resident::Platform platform;
    platform.dialer = std::make_shared<emulator::EmulatorDialer>();
    platform.err = err.file();
    platform.open_window = [&](const ui::WindowPrefs& prefs,
                               ImGuiContext*& context) -> Result<std::unique_ptr<ui::WindowSurface>> {
        ++openings;
        if (!module_there) return std::unexpected(ui::window_open_error("модуль окна не найден"));
        return ui::open_sdl_window(prefs, context);
    };
    std::optional<Sender<tray::TrayRequest>> tray;
    std::mutex guard_mutex;
    Sender<tray::TrayRequest> guard_sender;  // the guard's own copy, under guard_mutex
    platform.start_tray = [&](Sender<tray::TrayRequest> requests, std::string,
                              tray::TrayOptions) -> Result<std::unique_ptr<tray::TrayHandle>> {
        requests.send(tray::TrayRequest::Show);  // "Показать окно", at once
        {
            std::lock_guard lock(guard_mutex);
            guard_sender = requests;
        }
        tray = std::move(requests);
        return std::make_unique<SmokeTray>();
    };
    platform.start_notifier = [&](Sender<std::string>,
                                  Sender<desktop::NotificationClicked>) -> Result<std::unique_ptr<desktop::Notifier>> {
        return std::make_unique<RecordingNotifier>(notifications);
    };
    cli::CliOptions options;
    options.hidden = true;
    bool opened = false;
    int answered = 0;  // the last failed opening the test has answered
    const auto start = std::chrono::steady_clock::now();
    auto observer = [&](const resident::FrameReport& r) {
        if (!r.resident.hidden && r.presented) {
            opened = true;
            return false;
        }
        if (r.resident.hidden && openings > answered) {
            answered = openings;
            if (openings == 1) {
                tray->send(tray::TrayRequest::Toggle);  // the icon clicked
            } else if (openings == 2) {
                module_there = true;
                tray->send(tray::TrayRequest::Show);
            }
        }
        return std::chrono::steady_clock::now() - start < 20s;
    };
    // A program that stops answering the tray is quit all the same, later.
    std::jthread guard([&](std::stop_token stop) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait_for(lock, stop, 20s, [] { return false; });
        if (stop.stop_requested()) return;
        std::lock_guard sender_lock(guard_mutex);
        if (guard_sender.valid()) guard_sender.send(tray::TrayRequest::Quit);
    });
    auto result = resident::run_window(options, config::SavedDevice{}, platform, observer);
    guard.request_stop();
    guard.join();
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_TRUE(opened);
    EXPECT_EQ(openings, 3);
    EXPECT_EQ(err.finish(), "ошибка: не удалось открыть окно: модуль окна не найден\n");
    ASSERT_EQ(notifications.size(), 2u);
    for (const desktop::Notification& shown : notifications) {
        EXPECT_EQ(shown.body, "не удалось открыть окно: модуль окна не найден");
    }
}

// The window reads Xft.dpi from the X server's resource database when it
// opens; ctest's server keeps it between clients (-noreset).
bool set_dpi(int dpi) {
    TempDir dir("hushlink-xrdb");
    std::ofstream(dir / "resources") << "Xft.dpi: " << dpi << "\n";
    const std::string command = "xrdb -nocpp -merge '" + (dir / "resources").string() + "'";
    return std::system(command.c_str()) == 0;
}

TEST(RealWindow, TwiceTheDpiTwiceThePixelsAndTheText) {
    if (std::system("command -v xrdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "xrdb not found (x11-xserver-utils)";
    struct Seen {
        int width = 0, height = 0;
        float scale = 0.0f, font = 0.0f, font_scale = 0.0f;
    };
    auto open_at = [](int dpi) {
        EXPECT_TRUE(set_dpi(dpi));
        resident::Platform platform;
        platform.dialer = std::make_shared<emulator::EmulatorDialer>();
        platform.open_window = ui::open_sdl_window;
        Seen seen;
        auto observer = [&](const resident::FrameReport& r) {
            if (!r.presented) return true;
            seen = Seen{r.width, r.height, r.scale, r.app.fonts.body != nullptr ? r.app.fonts.body->FontSize : 0.0f,
                        ImGui::GetIO().FontGlobalScale};
            return false;
        };
        auto result = resident::run_window(cli::CliOptions{}, config::SavedDevice{}, platform, observer);
        EXPECT_TRUE(result) << result.error().full_text();
        return seen;
    };
    const Seen one = open_at(96);
    const Seen two = open_at(192);
    EXPECT_EQ(std::system("xrdb -remove"), 0);
    std::printf("96 dpi: %dx%d, text %.0f px; 192 dpi: %dx%d, text %.0f px\n", one.width, one.height, one.font,
                two.width, two.height, two.font);
    EXPECT_EQ(one.scale, 1.0f);
    EXPECT_EQ(two.scale, 2.0f);
    EXPECT_EQ(one.width, 900);
    EXPECT_EQ(one.height, 940);
    EXPECT_EQ(two.width, 2 * one.width);
    EXPECT_EQ(two.height, 2 * one.height);
    if (one.font == 0.0f) GTEST_SKIP() << "no face with Cyrillic";
    EXPECT_EQ(two.font, 2 * one.font) << "rasterized at twice the size";
    EXPECT_EQ(two.font_scale, 1.0f) << "not stretched";
}

// A panel along the top of a screen whose X server has no window manager to
// publish the work area (no _NET_WORKAREA), as xfce4-panel under a bare
// server: the first window, at 192 dpi taller than the room left, opens
// below the panel and within the screen, not over the panel.
TEST(RealWindow, TheFirstSizeKeepsOutOfAPanelsRoom) {
    if (std::system("command -v xrdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "xrdb not found (x11-xserver-utils)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    constexpr int kPanel = 300;  // the 2000-line screen leaves 1700 lines, under the 1880 asked for
    const Window panel = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                             static_cast<unsigned>(screen_width), kPanel, 0, 0, 0);
    const long strut[12] = {0, 0, kPanel, 0, 0, 0, 0, 0, 0, screen_width - 1, 0, 0};
    XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(display, panel);
    XSync(display, False);

    ASSERT_TRUE(set_dpi(192));
    resident::Platform platform;  // no preferences: the first size
    platform.dialer = std::make_shared<emulator::EmulatorDialer>();
    platform.open_window = ui::open_sdl_window;
    int x = -1, y = -1, width = 0, height = 0;
    auto observer = [&](const resident::FrameReport& r) {
        if (!r.presented) return true;
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        SDL_GetWindowPosition(window, &x, &y);
        SDL_GetWindowSize(window, &width, &height);
        return false;
    };
    auto result = resident::run_window(cli::CliOptions{}, config::SavedDevice{}, platform, observer);
    EXPECT_EQ(std::system("xrdb -remove"), 0);
    XDestroyWindow(display, panel);
    XCloseDisplay(display);
    ASSERT_TRUE(result) << result.error().full_text();
    std::printf("a %d-line panel on a %dx%d screen: the window at %d,%d, %dx%d\n", kPanel, screen_width,
                screen_height, x, y, width, height);
    EXPECT_GE(y, kPanel);
    EXPECT_LE(y + height, screen_height);
    EXPECT_EQ(height, screen_height - kPanel) << "as tall as the room left";
    EXPECT_EQ(width, 1800) << "the width asked for fits";
}

// In a Wayland session whose compositor cannot be reached the window still
// opens, on X11 (Xwayland's place; here the virtual X server).
TEST(RealWindow, AnUnreachableWaylandFallsBackToX11) {
    TempDir runtime("hushlink-runtime");
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    ScopedEnv wayland("WAYLAND_DISPLAY", "hushlink-no-compositor");
    resident::Platform platform;
    platform.dialer = std::make_shared<emulator::EmulatorDialer>();
    platform.open_window = ui::open_sdl_window;
    std::string driver;
    auto observer = [&](const resident::FrameReport& r) {
        if (!r.presented) return true;
        driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
        return false;
    };
    auto result = resident::run_window(cli::CliOptions{}, config::SavedDevice{}, platform, observer);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(driver, "x11");
}

}  // namespace
}  // namespace hushlink::test
