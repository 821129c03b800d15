// The window shell on GLFW with the OpenGL 3 renderer, and one frame of the
// loop: the window module, loaded at run time when the window is shown.

#include "ui/surface.hpp"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/app.hpp"
#include "ui/event_wait.hpp"
#include "ui/fonts.hpp"
#include "ui/geometry.hpp"
#include "ui/scale.hpp"
#include "ui/theme.hpp"
#include "ui/window.hpp"
#include "ui/window_icon.hpp"

namespace hushlink::ui {

namespace {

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
        // The ImGui context stays with its owner, pointing at no atlas until the next opening.
        if (context_ != nullptr) ImGui::GetIO().Fonts = nullptr;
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

    Result<void> open(const WindowPrefs& prefs, ImGuiContext*& context) {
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
        glfwShowWindow(window_);

        font_builder.join();
        if (fonts.pixel_scale != pixels_) build_fonts(*atlas_, fonts, pixels_);
        IMGUI_CHECKVERSION();
        if (context == nullptr) {
            context = ImGui::CreateContext(atlas_.get());
        } else {
            ImGui::SetCurrentContext(context);
            ImGui::GetIO().Fonts = atlas_.get();
        }
        context_ = context;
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
    ImGuiContext* context_ = nullptr;  // the caller's
    float pixels_ = 1.0f;
    float units_ = 1.0f;
    float framebuffer_ = 1.0f;
};


// The shown window. Minimized and focused come from the window manager
// through callbacks; none of them asks the X server.
class GlfwSurface final : public WindowSurface {
public:
    Result<void> open(const WindowPrefs& prefs, ImGuiContext*& context) { return resources_.open(prefs, context); }

    void show() override { glfwShowWindow(window()); }
    void hide() override { glfwHideWindow(window()); }
    void restore() override {
        if (minimized()) glfwRestoreWindow(window());
    }
    void focus() override { glfwFocusWindow(window()); }
    bool focused() const override { return resources_.events.focused; }
    void close() override {
        closing_ = true;
        glfwSetWindowShouldClose(window(), GLFW_TRUE);
    }
    void cancel_close() override { glfwSetWindowShouldClose(window(), GLFW_FALSE); }
    bool close_requested() const override { return !closing_ && should_close(); }
    bool minimized() const override { return resources_.events.iconified; }
    void set_clipboard(const std::string& text) override { glfwSetClipboardString(window(), text.c_str()); }

    void wait(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) override {
        wait_for_events(fds, timeout);
    }
    bool immediate() const override { return pacer_.immediate(); }
    bool timed() const override { return pacer_.timed(); }
    bool should_close() const override { return glfwWindowShouldClose(window()) == GLFW_TRUE; }
    const Fonts& fonts() const override { return resources_.fonts.fonts; }
    bool builtin_font() const override { return resources_.fonts.builtin; }

    std::pair<Point, Size> geometry() const override {
        Point at;
        int width = 0, height = 0;
        glfwGetWindowPos(window(), &at.x, &at.y);
        glfwGetWindowSize(window(), &width, &height);
        const float units = resources_.units_per_point();
        return {at, Size{static_cast<int>(std::lround(static_cast<float>(width) / units)),
                         static_cast<int>(std::lround(static_cast<float>(height) / units))}};
    }

    FrameDone frame(GuiApp& app, bool messages) override {
        WindowEvents& events = resources_.events;
        if (std::exchange(events.rescaled, false) && resources_.rescale()) app.fonts = resources_.fonts.fonts;
        // A move or a resize is kept once it settles; not while minimized or maximized.
        if (std::exchange(events.moved, false) && drawable() &&
            glfwGetWindowAttrib(window(), GLFW_MAXIMIZED) == GLFW_FALSE) {
            const auto [at, size] = geometry();
            app.window_moved(at, size, Clock::now());
        }
        const FramePacer::Wake wake{
            .messages = messages,
            .input = std::exchange(events.input, false),
            .damaged = events.damaged && drawable(),
        };
        FrameDone done;
        if (!pacer_.draw(wake)) return done;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app.layout(*this);
        ImGui::Render();
        if (!first_frame_drawn_) {
            // The texture is on the GPU now; give the start-up's scratch memory back.
            ImGui::GetIO().Fonts->ClearTexData();
            ::malloc_trim(0);
            first_frame_drawn_ = true;
        }
        done.drawn = true;

        ImDrawData* data = ImGui::GetDrawData();
        const std::uint64_t hash = hash_draw_data(*data);
        const bool changed = hash != last_hash_;
        last_hash_ = hash;
        glfwGetFramebufferSize(window(), &done.width, &done.height);
        if (drawable() && !should_close()) {
            if (events.damaged || changed) {
                glViewport(0, 0, done.width, done.height);
                glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(data);
                glfwSwapBuffers(window());
                events.damaged = false;
                done.presented = true;
            }
        } else {
            events.damaged = true;  // draw again when it shows up
        }
        pacer_.drawn(wake, changed, imgui_activity(*ImGui::GetCurrentContext()), app.take_repaint_request());
        done.scale = resources_.pixels_per_point();
        return done;
    }

private:
    GLFWwindow* window() const { return resources_.window(); }
    bool drawable() const { return !resources_.events.iconified; }

    WindowResources resources_;
    FramePacer pacer_;
    std::optional<std::uint64_t> last_hash_;
    bool closing_ = false;
    bool first_frame_drawn_ = false;
};

}  // namespace

Result<std::unique_ptr<WindowSurface>> open_glfw_window(const WindowPrefs& prefs, ImGuiContext*& context) {
    auto surface = std::make_unique<GlfwSurface>();
    if (auto opened = surface->open(prefs, context); !opened) return std::unexpected(opened.error());
    return surface;
}

}  // namespace hushlink::ui

// The module's entry: C linkage, so the loader finds it by this name.
extern "C" __attribute__((visibility("default"))) hushlink::ui::WindowSurface* hushlink_open_window(
    const hushlink::ui::WindowPrefs* prefs, ImGuiContext** context, std::string* error) {
    auto opened = hushlink::ui::open_glfw_window(*prefs, *context);
    if (!opened) {
        *error = opened.error().full_text();
        return nullptr;
    }
    return opened->release();
}
