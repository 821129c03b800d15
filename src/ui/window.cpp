// The window shell on GLFW with the OpenGL 3 renderer, and the frame loop.

#include "ui/window.hpp"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <optional>
#include <string>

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

class GlfwShell final : public WindowShell {
public:
    explicit GlfwShell(GLFWwindow* window) : window_(window) {}

    void show() override { glfwShowWindow(window_); }
    void hide() override { glfwHideWindow(window_); }
    void restore() override {
        if (minimized()) glfwRestoreWindow(window_);
    }
    void focus() override { glfwFocusWindow(window_); }
    void close() override {
        closing_ = true;
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    bool close_requested() const override { return !closing_ && glfwWindowShouldClose(window_) == GLFW_TRUE; }
    bool minimized() const override { return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE; }
    void set_clipboard(const std::string& text) override { glfwSetClipboardString(window_, text.c_str()); }

    bool visible() const { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE; }
    bool should_close() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

private:
    GLFWwindow* window_;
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

    Result<void> open() {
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
        window_ = glfwCreateWindow(kWidth, kHeight, "hushlink", nullptr, nullptr);
        if (window_ == nullptr) return std::unexpected(window_open_error(last_glfw_error()));
        glfwSetWindowSizeLimits(window_, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
        glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
            if (auto* self = static_cast<WindowResources*>(glfwGetWindowUserPointer(w))) self->damaged = true;
        });
        glfwSetWindowUserPointer(window_, this);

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
    bool damaged = true;  // the window system asks for a redraw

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

Result<void> run_window(const cli::CliOptions& options, const config::SavedDevice& saved,
                        const WindowPlatform& platform, FrameObserver observer) {
    WindowResources resources;
    if (auto opened = resources.open(); !opened) return opened;
    GlfwShell shell(resources.window());

    GuiApp app(options, saved, transport::start_worker(platform.dialer), platform);
    app.fonts = resources.fonts.fonts;
    app.start();

    std::optional<std::uint64_t> presented_hash;
    bool immediate = true;
    for (int index = 0;; ++index) {
        const auto before = std::chrono::steady_clock::now();
        if (immediate) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(kFramePeriod);
        }
        // Woken early by input: one more frame at once, as ImGui settles
        // hover and focus a frame after the event.
        const bool woken = !immediate && std::chrono::steady_clock::now() - before <
                                             std::chrono::duration<double>(kFramePeriod * 0.9);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        app.frame(shell);
        ImGui::Render();
        if (index == 0) {
            // The texture is on the GPU now; give the start-up's scratch memory back.
            ImGui::GetIO().Fonts->ClearTexData();
            ::malloc_trim(0);
        }

        bool presented = false;
        const bool drawable = shell.visible() && !shell.minimized();
        if (drawable && !shell.should_close()) {
            ImDrawData* data = ImGui::GetDrawData();
            const std::uint64_t hash = hash_draw_data(*data);
            if (resources.damaged || hash != presented_hash) {
                int width = 0, height = 0;
                glfwGetFramebufferSize(resources.window(), &width, &height);
                glViewport(0, 0, width, height);
                glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(data);
                glfwSwapBuffers(resources.window());
                presented_hash = hash;
                resources.damaged = false;
                presented = true;
            }
        } else {
            resources.damaged = true;  // draw again when it shows up
        }
        if (observer && !observer(FrameReport{app, index, presented})) app.quit(shell);
        if (shell.should_close()) break;
        immediate = app.take_repaint_request() || woken;
    }
    app.on_exit();
    return {};
}

}  // namespace hushlink::ui
