// The window shell on SDL with the OpenGL 3 renderer, and one frame of the
// loop: the window module, loaded at run time when the window is shown. SDL
// chooses its window system when the window opens: a native Wayland client
// in a Wayland session, an X11 one otherwise.

#include "ui/surface.hpp"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <GL/gl.h>

#include <malloc.h>

#include <array>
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

// Set before SDL starts, once per start (SDL_Quit clears them). Without a
// graphical session SDL is not started at all: its drivers would only fail
// one after another, and libwayland would print its own complaint first.
Result<void> set_hints() {
    // A Wayland session gets a native Wayland window; the user's
    // SDL_VIDEODRIVER, when set, decides instead.
    const auto order =
        video_driver_order(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("SDL_VIDEODRIVER"));
    if (!order) return std::unexpected(order.error());
    if (*order) SDL_SetHint(SDL_HINT_VIDEODRIVER, (*order)->c_str());
    // A settings window: no signal handlers of SDL's, no screensaver held
    // off, no compositor bypassed, the window's own close kept to itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    return {};
}

// The window's class on X11 (the desktop entry's StartupWMClass) and its
// application id on Wayland, which finds the desktop entry and its icon;
// the demo too. SDL reads it from the environment alone, so it is set once,
// before SDL first starts, unless the user set it.
void set_window_class() {
    static const bool done = [] {
        if (std::getenv("SDL_VIDEO_X11_WMCLASS") == nullptr && std::getenv("SDL_VIDEO_WAYLAND_WMCLASS") == nullptr) {
            ::setenv("SDL_VIDEO_X11_WMCLASS", "hushlink", 0);  // SDL's Wayland driver reads it too
        }
        return true;
    }();
    (void)done;
}

float gdk_scaled(float reported) { return content_scale(reported, std::getenv("GDK_SCALE")); }

// What the window system reported since the frame loop last looked.
struct WindowEvents {
    bool input = false;      // keys, text, pointer, buttons, wheel, focus, size, minimize
    bool damaged = true;     // the picture was lost: present the next frame even if unchanged
    bool iconified = false;  // the window manager's minimized state
    bool focused = false;    // the window has the keyboard focus
    bool moved = false;      // moved or resized: the preferences keep where it is
    bool rescaled = false;   // perhaps another scale (another output, another size)
    bool close = false;      // the user asked to close it

    void handle(const SDL_Event& event) {
        switch (event.type) {
            case SDL_WINDOWEVENT:
                window(event.window);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
            case SDL_TEXTEDITING:
            case SDL_MOUSEMOTION:
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEWHEEL:
                input = true;
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                damaged = true;
                break;
            default:
                break;
        }
    }

private:
    void window(const SDL_WindowEvent& event) {
        switch (event.event) {
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
                damaged = true;
                break;
            case SDL_WINDOWEVENT_MOVED:
                moved = true;
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                moved = true;
                rescaled = true;
                reshaped();
                break;
            case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                rescaled = true;
                reshaped();
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                iconified = true;
                reshaped();
                break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
                iconified = false;
                reshaped();
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
            case SDL_WINDOWEVENT_FOCUS_LOST:
                focused = event.event == SDL_WINDOWEVENT_FOCUS_GAINED;
                input = true;
                break;
            case SDL_WINDOWEVENT_ENTER:
            case SDL_WINDOWEVENT_LEAVE:
                input = true;
                break;
            case SDL_WINDOWEVENT_CLOSE:
                close = true;
                break;
            default:
                break;
        }
    }
    // Resized, rescaled, minimized or restored: ImGui sees the new size in
    // the next frame, which is presented whatever it holds.
    void reshaped() {
        input = true;
        damaged = true;
    }
};

// The displays' usable areas, the primary one first, and the window
// manager's frame (X11; on Wayland only the sizes count). An X server whose
// window manager publishes no work area (or that has none) gives SDL the
// whole screen: the panels' own struts are kept out of it here.
Desktop desktop_of(SDL_Window* window, const NativeDisplay& native) {
    Desktop desktop;
    const auto docks = native.dock_room();
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect area{};
        if (SDL_GetDisplayUsableBounds(i, &area) == 0 && area.w > 0 && area.h > 0) {
            Rect usable{area.x, area.y, area.w, area.h};
            if (docks) usable = less_struts(usable, docks->screen, docks->struts);
            desktop.work_areas.push_back(usable);
        }
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
        desktop.frame_left = left;
        desktop.frame_top = top;
        desktop.frame_right = right;
        desktop.frame_bottom = bottom;
    }
    return desktop;
}

// The pointer's shape over the window. ImGui's SDL backend sets it anew in
// every frame, one request to the X server each time; here it is set only
// when the shape ImGui asks for changes.
class PointerShapes {
public:
    PointerShapes() {
        constexpr std::array<std::pair<ImGuiMouseCursor, SDL_SystemCursor>, ImGuiMouseCursor_COUNT> kShapes{{
            {ImGuiMouseCursor_Arrow, SDL_SYSTEM_CURSOR_ARROW},
            {ImGuiMouseCursor_TextInput, SDL_SYSTEM_CURSOR_IBEAM},
            {ImGuiMouseCursor_ResizeAll, SDL_SYSTEM_CURSOR_SIZEALL},
            {ImGuiMouseCursor_ResizeNS, SDL_SYSTEM_CURSOR_SIZENS},
            {ImGuiMouseCursor_ResizeEW, SDL_SYSTEM_CURSOR_SIZEWE},
            {ImGuiMouseCursor_ResizeNESW, SDL_SYSTEM_CURSOR_SIZENESW},
            {ImGuiMouseCursor_ResizeNWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
            {ImGuiMouseCursor_Hand, SDL_SYSTEM_CURSOR_HAND},
            {ImGuiMouseCursor_NotAllowed, SDL_SYSTEM_CURSOR_NO},
        }};
        for (const auto& [shape, system] : kShapes) cursors_[static_cast<std::size_t>(shape)] = SDL_CreateSystemCursor(system);
    }
    PointerShapes(const PointerShapes&) = delete;
    PointerShapes& operator=(const PointerShapes&) = delete;
    ~PointerShapes() {
        for (SDL_Cursor* cursor : cursors_) {
            if (cursor != nullptr) SDL_FreeCursor(cursor);
        }
    }

    // After a frame: the shape it asked for, or none when ImGui draws the pointer itself.
    void show(ImGuiMouseCursor wanted, bool drawn_by_imgui) {
        const ImGuiMouseCursor shape = drawn_by_imgui ? ImGuiMouseCursor_None : wanted;
        if (shown_ && *shown_ == shape) return;
        shown_ = shape;
        if (shape < 0 || shape >= ImGuiMouseCursor_COUNT) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_Cursor* cursor = cursors_[static_cast<std::size_t>(shape)];
        if (cursor == nullptr) cursor = cursors_[ImGuiMouseCursor_Arrow];
        if (cursor != nullptr) SDL_SetCursor(cursor);
        SDL_ShowCursor(SDL_ENABLE);
    }

private:
    std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors_{};
    std::optional<ImGuiMouseCursor> shown_;  // nothing set yet
};

// Owns SDL, the window with its OpenGL context and the ImGui backends.
class WindowResources {
public:
    WindowResources() = default;
    WindowResources(const WindowResources&) = delete;
    WindowResources& operator=(const WindowResources&) = delete;
    ~WindowResources() {
        pointer.reset();
        if (backends_) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        // The ImGui context stays with its owner, pointing at no atlas until the next opening.
        if (context_ != nullptr) ImGui::GetIO().Fonts = nullptr;
        if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (sdl_) SDL_Quit();
        set_scale(1.0f);
    }

    Result<void> open(const WindowPrefs& prefs, ImGuiContext*& context) {
        set_window_class();
        if (auto session = set_hints(); !session) return std::unexpected(window_open_error(session.error().full_text()));
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(window_open_error(SDL_GetError()));
        sdl_ = true;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // Hidden until placed; drawn at the output's scale on Wayland.
        window_ = SDL_CreateWindow("hushlink", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kDefaultSize.width,
                                   kDefaultSize.height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                       SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_ == nullptr) return std::unexpected(window_open_error(SDL_GetError()));
        native_.emplace(window_);
        resource_scale_ = native_->resource_scale();
        measure_scale();

        // The font atlas is rasterized while the OpenGL context comes up (the
        // slowest part of the start).
        std::jthread font_builder([this, pixels = pixels_] {
            load_fonts(*atlas_, fonts, pixels);
            unsigned char* data = nullptr;
            int width = 0, height = 0;
            atlas_->GetTexDataAsRGBA32(&data, &width, &height);
        });
        gl_ = SDL_GL_CreateContext(window_);
        if (gl_ == nullptr) return std::unexpected(window_open_error(SDL_GetError()));
        SDL_GL_MakeCurrent(window_, gl_);
        // X11: swaps wait for the screen's refresh. Wayland: frames go out as
        // they are drawn; the compositor keeps the newest, and a window it
        // does not show (another workspace) never holds the loop up.
        SDL_GL_SetSwapInterval(wayland() ? 0 : 1);
        set_icon();

        // The size in points at this window's scale, fitted to the desktop.
        // Wayland places the window itself: no position is asked for.
        WindowPrefs wanted = prefs;
        if (wayland()) wanted.position.reset();
        placement = place_window(wanted, desktop_of(window_, *native_), units_);
        SDL_SetWindowMinimumSize(window_, placement.minimum.width, placement.minimum.height);
        SDL_SetWindowSize(window_, placement.size.width, placement.size.height);
        if (placement.position && !wayland()) SDL_SetWindowPosition(window_, placement.position->x, placement.position->y);
        SDL_ShowWindow(window_);

        font_builder.join();
        measure_scale();  // Wayland: the output the window went to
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
        if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_) || !ImGui_ImplOpenGL3_Init("#version 150")) {
            return std::unexpected(window_open_error("OpenGL 3.2 недоступен"));
        }
        backends_ = true;
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;  // see PointerShapes
        pointer.emplace();
        return {};
    }

    // After the window's scale may have changed: fonts rasterized anew at
    // the new size and the style's sizes scaled; false when nothing changed.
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

    SDL_Window* window() const { return window_; }
    const NativeDisplay& native() const { return *native_; }
    bool wayland() const { return native_ && native_->kind() == NativeDisplay::Kind::Wayland; }
    float units_per_point() const { return units_; }
    float pixels_per_point() const { return pixels_; }

    FontSet fonts;
    WindowEvents events;
    Placement placement;
    std::optional<PointerShapes> pointer;  // while SDL runs

private:
    // The program's icon for the task bar, Alt+Tab and the title bar, every
    // size built in (a test decodes them). Wayland has no such request: the
    // application id leads the compositor to the desktop entry's icon.
    void set_icon() {
        if (const auto icons = window_icons()) native_->set_icon(*icons);
    }

    // Pixels per point: X11's Xft.dpi (or GDK_SCALE), the output's scale on
    // Wayland (SDL reports it as a drawable larger than the window). ImGui's
    // units per point are that less the drawable's own scale: Wayland draws a
    // window of scale 2 into a drawable twice its size in window units.
    void measure_scale() {
        int width = 0, height = 0, drawable_width = 0, drawable_height = 0;
        SDL_GetWindowSize(window_, &width, &height);
        SDL_GL_GetDrawableSize(window_, &drawable_width, &drawable_height);
        const float drawable =
            width > 0 && drawable_width > 0 ? static_cast<float>(drawable_width) / static_cast<float>(width) : 1.0f;
        framebuffer_ = std::max(1.0f, drawable);
        pixels_ = gdk_scaled(native_->kind() == NativeDisplay::Kind::X11 ? resource_scale_ : framebuffer_);
        units_ = pixels_ / framebuffer_;
    }

    void apply_scale() {
        ImGuiStyle& style = ImGui::GetStyle();
        style = window_style();
        style.ScaleAllSizes(units_);
        // Glyphs rasterized for the drawable's pixels, laid out in window units.
        ImGui::GetIO().FontGlobalScale = 1.0f / framebuffer_;
        set_scale(units_);
    }

    bool sdl_ = false;
    bool backends_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    std::optional<NativeDisplay> native_;
    std::unique_ptr<ImFontAtlas> atlas_ = std::make_unique<ImFontAtlas>();  // outlives the context
    ImGuiContext* context_ = nullptr;  // the caller's
    float resource_scale_ = 1.0f;
    float pixels_ = 1.0f;
    float units_ = 1.0f;
    float framebuffer_ = 1.0f;
};

// The shown window. Minimized and focused come from the window system's
// events; none of them asks the server.
class SdlSurface final : public WindowSurface {
public:
    Result<void> open(const WindowPrefs& prefs, ImGuiContext*& context) { return resources_.open(prefs, context); }

    void show() override { SDL_ShowWindow(window()); }
    void hide() override { SDL_HideWindow(window()); }
    void restore() override {
        if (minimized()) SDL_RestoreWindow(window());
    }
    void focus() override { SDL_RaiseWindow(window()); }
    bool focused() const override { return resources_.events.focused; }
    void close() override {
        closing_ = true;
        resources_.events.close = true;
    }
    void cancel_close() override { resources_.events.close = false; }
    bool close_requested() const override { return !closing_ && should_close(); }
    bool minimized() const override { return resources_.events.iconified; }
    void set_clipboard(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }

    void wait(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) override {
        resources_.native().wait(fds, timeout);
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            resources_.events.handle(event);
        }
    }
    bool immediate() const override { return pacer_.immediate(); }
    bool timed() const override { return pacer_.timed(); }
    bool should_close() const override { return resources_.events.close; }
    const Fonts& fonts() const override { return resources_.fonts.fonts; }
    bool builtin_font() const override { return resources_.fonts.builtin; }

    std::pair<std::optional<Point>, Size> geometry() const override {
        std::optional<Point> at;
        if (!resources_.wayland()) {  // Wayland tells no window where it is
            at.emplace();
            SDL_GetWindowPosition(window(), &at->x, &at->y);
        }
        int width = 0, height = 0;
        SDL_GetWindowSize(window(), &width, &height);
        const float units = resources_.units_per_point();
        return {at, Size{static_cast<int>(std::lround(static_cast<float>(width) / units)),
                         static_cast<int>(std::lround(static_cast<float>(height) / units))}};
    }

    // A move or a resize is kept once it settles; not while minimized or maximized.
    void report_move(GuiApp& app) override {
        if (std::exchange(resources_.events.moved, false) && drawable() &&
            (SDL_GetWindowFlags(window()) & SDL_WINDOW_MAXIMIZED) == 0) {
            const auto [at, size] = geometry();
            app.window_moved(at, size, Clock::now());
        }
    }

    FrameDone frame(GuiApp& app, bool messages) override {
        WindowEvents& events = resources_.events;
        // Wayland tells of a new output scale by a larger drawable alone.
        const bool rescaled = std::exchange(events.rescaled, false) || resources_.wayland();
        if (rescaled && resources_.rescale()) app.fonts = resources_.fonts.fonts;
        const FramePacer::Wake wake{
            .messages = messages,
            .input = std::exchange(events.input, false),
            .damaged = events.damaged && drawable(),
        };
        FrameDone done;
        if (!pacer_.draw(wake)) return done;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        app.layout(*this);
        ImGui::Render();
        if (resources_.pointer) resources_.pointer->show(ImGui::GetMouseCursor(), ImGui::GetIO().MouseDrawCursor);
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
        SDL_GL_GetDrawableSize(window(), &done.width, &done.height);
        if (drawable() && !should_close()) {
            if (events.damaged || changed) {
                glViewport(0, 0, done.width, done.height);
                glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(data);
                SDL_GL_SwapWindow(window());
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
    SDL_Window* window() const { return resources_.window(); }
    bool drawable() const { return !resources_.events.iconified; }

    WindowResources resources_;
    FramePacer pacer_;
    std::optional<std::uint64_t> last_hash_;
    bool closing_ = false;
    bool first_frame_drawn_ = false;
};

}  // namespace

Result<std::unique_ptr<WindowSurface>> open_sdl_window(const WindowPrefs& prefs, ImGuiContext*& context) {
    auto surface = std::make_unique<SdlSurface>();
    if (auto opened = surface->open(prefs, context); !opened) return std::unexpected(opened.error());
    return surface;
}

}  // namespace hushlink::ui
