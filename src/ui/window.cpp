// The window shell on GLFW with the OpenGL 3 renderer, and the frame loop.

#include "ui/window.hpp"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <malloc.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "transport/worker.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/geometry.hpp"
#include "ui/scale.hpp"
#include "ui/theme.hpp"
#include "ui/window_icon.hpp"

namespace hushlink::ui {

namespace {

constexpr double kFramePeriod = 0.2;  // seconds

// GLFW reports errors through a callback; the last one explains a failure.
std::string& last_glfw_error() {
    thread_local std::string text;
    return text;
}

void on_glfw_error(int code, const char* description) {
    last_glfw_error() = description != nullptr ? description : fmt::format("GLFW error {:#x}", code);
}

// What the window system reported since the frame loop last looked: GLFW's
// callbacks set these while the loop polls or waits for events.
struct WindowEvents {
    bool input = false;      // keys, text, pointer, buttons, wheel, focus, size, minimize
    bool damaged = true;     // the picture was lost: present the next frame even if unchanged
    bool iconified = false;  // the window manager's minimized state
    bool focused = false;    // the window has the keyboard focus
    bool moved = false;      // moved or resized: the preferences keep where it is
    bool rescaled = false;   // the content scale changed (another monitor, another dpi)

    // Installed before ImGui's backend, which then calls them from its own.
    void listen(GLFWwindow* window) {
        glfwSetWindowUserPointer(window, this);
        glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { of(w).input = true; });
        glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { of(w).input = true; });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { of(w).input = true; });
        glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { of(w).input = true; });
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { of(w).input = true; });
        glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { of(w).input = true; });
        glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
            of(w).input = true;
            of(w).focused = focused == GLFW_TRUE;
        });
        glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) {
            of(w).rescaled = true;
            of(w).reshaped();
        });
        glfwSetWindowPosCallback(window, [](GLFWwindow* w, int, int) { of(w).moved = true; });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { of(w).reshaped(); });
        glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) {
            of(w).moved = true;
            of(w).reshaped();
        });
        glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { of(w).damaged = true; });
        glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int iconified) {
            of(w).iconified = iconified == GLFW_TRUE;
            of(w).reshaped();
        });
    }

private:
    static WindowEvents& of(GLFWwindow* window) {
        return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(window));
    }
    // Resized, rescaled, minimized or restored: ImGui sees the new size in
    // the next frame, which is presented whatever it holds.
    void reshaped() {
        input = true;
        damaged = true;
    }
};

// Visibility is ours alone to change (show, hide); minimized and focused come
// from the window manager through callbacks. None of them asks the X server.
// A hidden window comes back where it was: a window manager would place it
// anew when it maps it again.
class GlfwShell final : public WindowShell {
public:
    GlfwShell(GLFWwindow* window, const WindowEvents& events, bool visible)
        : window_(window), events_(events), visible_(visible) {}

    void show() override {
        if (!visible_ && hidden_at_) glfwSetWindowPos(window_, hidden_at_->x, hidden_at_->y);
        glfwShowWindow(window_);
        visible_ = true;
    }
    void hide() override {
        if (visible_) {
            Point at;
            glfwGetWindowPos(window_, &at.x, &at.y);
            hidden_at_ = at;
        }
        glfwHideWindow(window_);
        visible_ = false;
    }
    void restore() override {
        if (minimized()) glfwRestoreWindow(window_);
    }
    void focus() override { glfwFocusWindow(window_); }
    bool focused() const override { return events_.focused; }
    void close() override {
        closing_ = true;
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    bool close_requested() const override { return !closing_ && glfwWindowShouldClose(window_) == GLFW_TRUE; }
    bool minimized() const override { return events_.iconified; }
    void set_clipboard(const std::string& text) override { glfwSetClipboardString(window_, text.c_str()); }

    bool drawable() const { return visible_ && !events_.iconified; }
    bool should_close() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

private:
    GLFWwindow* window_;
    const WindowEvents& events_;
    bool visible_;  // as the window was created (hidden for a start in the tray)
    bool closing_ = false;
    std::optional<Point> hidden_at_;
};

float gdk_scaled(float reported) { return content_scale(reported, std::getenv("GDK_SCALE")); }

// The monitors' work areas, the primary one first, and the window manager's frame.
Desktop desktop_of(GLFWwindow* window) {
    Desktop desktop;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        Rect area;
        glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
        if (area.width > 0 && area.height > 0) desktop.work_areas.push_back(area);
    }
    glfwGetWindowFrameSize(window, &desktop.frame_left, &desktop.frame_top, &desktop.frame_right,
                           &desktop.frame_bottom);
    return desktop;
}

// Owns GLFW, the window and the ImGui context with its backends.
class WindowResources {
public:
    WindowResources() = default;
    WindowResources(const WindowResources&) = delete;
    WindowResources& operator=(const WindowResources&) = delete;
    ~WindowResources() {
        if (backends_) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
        }
        if (context_ != nullptr) ImGui::DestroyContext(context_);
        if (window_ != nullptr) glfwDestroyWindow(window_);
        if (glfw_) glfwTerminate();
        set_scale(1.0f);
    }

    // The program's icon for the task bar, Alt+Tab and the title bar. The
    // sizes are built in (a test decodes them); Wayland has no such request
    // and GLFW only records an error there.
    void set_icon() {
        const auto icons = window_icons();
        if (!icons) return;
        std::vector<GLFWimage> images;
        for (const IconPixels& icon : *icons) {
            images.push_back(GLFWimage{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())});
        }
        glfwSetWindowIcon(window_, static_cast<int>(images.size()), images.data());
    }

    // A window started hidden in the tray is placed but not shown.
    Result<void> open(const WindowPrefs& prefs, bool visible) {
        glfwSetErrorCallback(on_glfw_error);
        last_glfw_error().clear();
        if (glfwInit() != GLFW_TRUE) return std::unexpected(window_open_error(last_glfw_error()));
        glfw_ = true;
        // The font atlas is rasterized, for the primary monitor's scale, while
        // the window and its OpenGL context come up (the slowest part of the start).
        float reported = 1.0f, unused = 1.0f;
        if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &reported, &unused);
        std::jthread font_builder([this, pixels = gdk_scaled(reported)] {
            load_fonts(*atlas_, fonts, pixels);
            unsigned char* data = nullptr;
            int width = 0, height = 0;
            atlas_->GetTexDataAsRGBA32(&data, &width, &height);
        });

        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once placed
        glfwWindowHintString(GLFW_X11_CLASS_NAME, "hushlink");
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "hushlink");
        window_ = glfwCreateWindow(kDefaultSize.width, kDefaultSize.height, "hushlink", nullptr, nullptr);
        if (window_ == nullptr) return std::unexpected(window_open_error(last_glfw_error()));
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
        events.listen(window_);
        set_icon();

        // The size in points at this window's scale, fitted to the desktop.
        measure_scale();
        placement = place_window(prefs, desktop_of(window_), units_);
        glfwSetWindowSizeLimits(window_, placement.minimum.width, placement.minimum.height, GLFW_DONT_CARE,
                                GLFW_DONT_CARE);
        glfwSetWindowSize(window_, placement.size.width, placement.size.height);
        if (placement.position) glfwSetWindowPos(window_, placement.position->x, placement.position->y);
        if (visible) glfwShowWindow(window_);

        font_builder.join();
        if (fonts.pixel_scale != pixels_) build_fonts(*atlas_, fonts, pixels_);
        IMGUI_CHECKVERSION();
        context_ = ImGui::CreateContext(atlas_.get());
        configure_io(ImGui::GetIO());
        apply_scale();
        if (!ImGui_ImplGlfw_InitForOpenGL(window_, true) || !ImGui_ImplOpenGL3_Init("#version 150")) {
            return std::unexpected(window_open_error("OpenGL 3.2 недоступен"));
        }
        backends_ = true;
        return {};
    }

    // After the window's content scale changed: fonts rasterized anew at the
    // new size and the style's sizes scaled; false when nothing changed.
    // Called between frames.
    bool rescale() {
        const float old_pixels = pixels_;
        const float old_units = units_;
        measure_scale();
        if (pixels_ == old_pixels && units_ == old_units) return false;
        if (pixels_ != fonts.pixel_scale) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            build_fonts(*atlas_, fonts, pixels_);
            ImGui_ImplOpenGL3_CreateFontsTexture();
            atlas_->ClearTexData();
        }
        apply_scale();
        return true;
    }

    GLFWwindow* window() const { return window_; }
    float units_per_point() const { return units_; }
    float pixels_per_point() const { return pixels_; }

    FontSet fonts;
    WindowEvents events;
    Placement placement;

private:
    // Pixels per point from the window's content scale; ImGui's units per
    // point less the framebuffer's own scale (Wayland draws a window of
    // scale 2 into a framebuffer twice its size in window units).
    void measure_scale() {
        float x = 1.0f, y = 1.0f;
        glfwGetWindowContentScale(window_, &x, &y);
        pixels_ = gdk_scaled(x);
        int width = 0, height = 0, fb_width = 0, fb_height = 0;
        glfwGetWindowSize(window_, &width, &height);
        glfwGetFramebufferSize(window_, &fb_width, &fb_height);
        const float framebuffer = width > 0 && fb_width > 0 ? static_cast<float>(fb_width) / static_cast<float>(width) : 1.0f;
        framebuffer_ = std::max(1.0f, framebuffer);
        units_ = pixels_ / framebuffer_;
    }

    void apply_scale() {
        ImGuiStyle& style = ImGui::GetStyle();
        style = window_style();
        style.ScaleAllSizes(units_);
        // Glyphs rasterized for the framebuffer's pixels, laid out in window units.
        ImGui::GetIO().FontGlobalScale = 1.0f / framebuffer_;
        set_scale(units_);
    }

    bool glfw_ = false;
    bool backends_ = false;
    GLFWwindow* window_ = nullptr;
    std::unique_ptr<ImFontAtlas> atlas_ = std::make_unique<ImFontAtlas>();  // outlives the context
    ImGuiContext* context_ = nullptr;
    float pixels_ = 1.0f;
    float units_ = 1.0f;
    float framebuffer_ = 1.0f;
};

}  // namespace

float content_scale(float reported, const char* gdk_scale) {
    if (!(reported > 0.0f)) reported = 1.0f;
    if (reported != 1.0f || gdk_scale == nullptr) return reported;
    int value = 0;
    const std::string_view text(gdk_scale);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 2 || value > 8) return reported;
    return static_cast<float>(value);
}

std::uint64_t hash_draw_data(const ImDrawData& data) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint64_t word) {
        h ^= word;
        h *= 0x100000001b3ull;
        h ^= h >> 29;
    };
    auto bytes = [&mix](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, b + i, 8);
            mix(word);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, b + i, n - i);
        mix(tail ^ (static_cast<std::uint64_t>(n) << 56));
    };
    auto floats = [&bytes](const auto& value) { bytes(&value, sizeof value); };
    floats(data.DisplayPos);
    floats(data.DisplaySize);
    floats(data.FramebufferScale);
    mix(static_cast<std::uint64_t>(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        bytes(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        bytes(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            floats(cmd.ClipRect);
            mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            mix(cmd.VtxOffset);
            mix(cmd.IdxOffset);
            mix(cmd.ElemCount);
            mix(reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
        }
    }
    return h;
}

Error window_open_error(const std::string& shell_error) {
    std::string message = fmt::format("не удалось открыть окно: {}", shell_error);
    if (shell_error.find("xlib's shared libraries") != std::string::npos) {
        message +=
            "\nстатически собранная программа не может загрузить библиотеки X11 и OpenGL во время работы; "
            "используйте динамически собранную версию или терминальный режим --cli";
    }
    return Error(std::move(message));
}

bool FramePacer::draw(const Wake& wake) const {
    return next_ != Next::Idle || wake.messages || wake.input || wake.damaged;
}

void FramePacer::drawn(const Wake& wake, bool changed, Activity activity, bool repaint) {
    if (wake.input || repaint || (wake.messages && (changed || activity.scroll_pending))) {
        // Input settles a frame later in ImGui (hover, focus, the release of
        // a click); new content a frame later in a view that follows it.
        next_ = Next::Now;
    } else if (changed || activity.running) {
        // Still moving (the scan spinner, a scroll) or timed by ImGui.
        next_ = Next::Timer;
    } else {
        next_ = Next::Idle;
    }
}

FramePacer::Activity imgui_activity(const ImGuiContext& g) {
    constexpr float kHoverDelays = 1.0f;  // seconds; ImGui's slow tooltips wait 0.5 s
    FramePacer::Activity activity;
    const bool mouse_held = std::any_of(std::begin(g.IO.MouseDown), std::end(g.IO.MouseDown), [](bool d) { return d; });
    activity.running = g.IO.WantTextInput || g.ActiveId != 0 || mouse_held || g.NavWindowingTarget != nullptr ||
                       g.DragDropActive || (g.HoveredId != 0 && g.HoveredIdTimer < kHoverDelays);
    for (const ImGuiWindow* window : g.Windows) {
        if (!window->Active) continue;  // as of the frame just rendered
        activity.running = activity.running || window->HiddenFramesCanSkipItems > 0 ||
                           window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesForRenderOnly > 0 ||
                           window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0;
        activity.scroll_pending =
            activity.scroll_pending || window->ScrollTarget.x != FLT_MAX || window->ScrollTarget.y != FLT_MAX;
    }
    return activity;
}

Result<void> run_window(const cli::CliOptions& options, const config::SavedDevice& saved,
                        const WindowPlatform& platform, FrameObserver observer) {
    // Before anything else: a second start hands its request to the running
    // instance and ends here.
    InstanceStart instance = claim_instance(options, platform);
    if (instance.forwarded()) return {};

    config::Preferences preferences = platform.load_preferences ? platform.load_preferences() : config::Preferences{};
    WindowResources resources;
    if (auto opened = resources.open(read_window_prefs(preferences), !options.hidden); !opened) return opened;
    WindowEvents& events = resources.events;
    GlfwShell shell(resources.window(), events, !options.hidden);

    GuiApp app(options, saved, transport::start_worker(platform.dialer, instance.settings_backlog), platform);
    app.fonts = resources.fonts.fonts;
    app.use_preferences(std::move(preferences));
    // Where the window opened, as the window system has it.
    auto geometry = [&] {
        Point at;
        int width = 0, height = 0;
        glfwGetWindowPos(resources.window(), &at.x, &at.y);
        glfwGetWindowSize(resources.window(), &width, &height);
        const float units = resources.units_per_point();
        return std::pair{at, Size{static_cast<int>(std::lround(static_cast<float>(width) / units)),
                                  static_cast<int>(std::lround(static_cast<float>(height) / units))}};
    };
    {
        const auto [at, size] = geometry();
        app.window_opened(at, size);
    }
    if (resources.fonts.builtin) std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoCyrillicFont.size()), kNoCyrillicFont.data());
    app.start(std::move(instance));

    FramePacer pacer;
    std::optional<std::uint64_t> last_hash;
    for (int index = 0, wakes = 1;; ++wakes) {
        if (pacer.immediate()) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(kFramePeriod);
        }
        app.process_messages(shell);
        if (shell.should_close()) break;
        if (std::exchange(events.rescaled, false) && resources.rescale()) app.fonts = resources.fonts.fonts;
        // A move or a resize is kept once it settles; not while minimized or maximized.
        if (std::exchange(events.moved, false) && shell.drawable() &&
            glfwGetWindowAttrib(resources.window(), GLFW_MAXIMIZED) == GLFW_FALSE) {
            const auto [at, size] = geometry();
            app.window_moved(at, size, Clock::now());
        }
        app.save_preferences_when_settled(Clock::now());
        const FramePacer::Wake wake{
            .messages = app.take_repaint_request(),
            .input = std::exchange(events.input, false),
            .damaged = events.damaged && shell.drawable(),
        };
        if (!pacer.draw(wake)) continue;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app.layout(shell);
        ImGui::Render();
        if (index == 0) {
            // The texture is on the GPU now; give the start-up's scratch memory back.
            ImGui::GetIO().Fonts->ClearTexData();
            ::malloc_trim(0);
        }

        ImDrawData* data = ImGui::GetDrawData();
        const std::uint64_t hash = hash_draw_data(*data);
        const bool changed = hash != last_hash;
        last_hash = hash;
        bool presented = false;
        int width = 0, height = 0;
        glfwGetFramebufferSize(resources.window(), &width, &height);
        if (shell.drawable() && !shell.should_close()) {
            if (events.damaged || changed) {
                glViewport(0, 0, width, height);
                glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(data);
                glfwSwapBuffers(resources.window());
                events.damaged = false;
                presented = true;
            }
        } else {
            events.damaged = true;  // draw again when it shows up
        }
        pacer.drawn(wake, changed, imgui_activity(*ImGui::GetCurrentContext()), app.take_repaint_request());
        if (observer && !observer(FrameReport{app, index, wakes, presented, width, height,
                                              resources.pixels_per_point()})) {
            app.quit(shell);
        }
        ++index;
        if (shell.should_close()) break;
    }
    app.on_exit();
    return {};
}

}  // namespace hushlink::ui
