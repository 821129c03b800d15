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
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "transport/worker.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"

namespace hushlink::ui {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 940;
constexpr int kMinWidth = 620;
constexpr int kMinHeight = 600;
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
        glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { of(w).input = true; });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { of(w).reshaped(); });
        glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { of(w).reshaped(); });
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
    // Resized, minimized or restored: ImGui sees the new size in the next
    // frame, which is presented whatever it holds.
    void reshaped() {
        input = true;
        damaged = true;
    }
};

// Visibility is ours alone to change (show, hide); minimized and focused come
// from the window manager through callbacks. None of them asks the X server.
class GlfwShell final : public WindowShell {
public:
    GlfwShell(GLFWwindow* window, const WindowEvents& events, bool visible)
        : window_(window), events_(events), visible_(visible) {}

    void show() override {
        glfwShowWindow(window_);
        visible_ = true;
    }
    void hide() override {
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
};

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
    }

    // A window started hidden in the tray is created invisible.
    Result<void> open(bool visible) {
        // The font atlas is rasterized while the window and its OpenGL
        // context come up (the slowest part of the start).
        std::jthread font_builder([this] {
            load_fonts(*atlas_, fonts);
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            atlas_->GetTexDataAsRGBA32(&pixels, &width, &height);
        });
        glfwSetErrorCallback(on_glfw_error);
        last_glfw_error().clear();
        if (glfwInit() != GLFW_TRUE) return std::unexpected(window_open_error(last_glfw_error()));
        glfw_ = true;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHintString(GLFW_X11_CLASS_NAME, "hushlink");
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "hushlink");
        glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
        window_ = glfwCreateWindow(kWidth, kHeight, "hushlink", nullptr, nullptr);
        if (window_ == nullptr) return std::unexpected(window_open_error(last_glfw_error()));
        glfwSetWindowSizeLimits(window_, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
        events.listen(window_);

        font_builder.join();
        IMGUI_CHECKVERSION();
        context_ = ImGui::CreateContext(atlas_.get());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        ImGui::StyleColorsDark();
        ImGuiStyle& style = ImGui::GetStyle();
        style.Colors[ImGuiCol_Text] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
        style.WindowRounding = 0.0f;
        style.FrameRounding = 3.0f;
        if (!ImGui_ImplGlfw_InitForOpenGL(window_, true) || !ImGui_ImplOpenGL3_Init("#version 150")) {
            return std::unexpected(window_open_error("OpenGL 3.2 недоступен"));
        }
        backends_ = true;
        return {};
    }

    GLFWwindow* window() const { return window_; }

    FontSet fonts;
    WindowEvents events;

private:
    bool glfw_ = false;
    bool backends_ = false;
    GLFWwindow* window_ = nullptr;
    std::unique_ptr<ImFontAtlas> atlas_ = std::make_unique<ImFontAtlas>();  // outlives the context
    ImGuiContext* context_ = nullptr;
};

}  // namespace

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

    WindowResources resources;
    if (auto opened = resources.open(!options.hidden); !opened) return opened;
    WindowEvents& events = resources.events;
    GlfwShell shell(resources.window(), events, !options.hidden);

    GuiApp app(options, saved, transport::start_worker(platform.dialer), platform);
    app.fonts = resources.fonts.fonts;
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
        if (shell.drawable() && !shell.should_close()) {
            if (events.damaged || changed) {
                int width = 0, height = 0;
                glfwGetFramebufferSize(resources.window(), &width, &height);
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
        if (observer && !observer(FrameReport{app, index, wakes, presented})) app.quit(shell);
        ++index;
        if (shell.should_close()) break;
    }
    app.on_exit();
    return {};
}

}  // namespace hushlink::ui
