// The frame loop of the resident program, with or without a window on screen.

#include "ui/window.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <poll.h>

#include <cerrno>
#include <span>
#include <vector>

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
#include "ui/surface.hpp"

namespace hushlink::ui {

namespace {

// A picture still moving, or ImGui timing something, is drawn this often.
constexpr std::chrono::milliseconds kFramePeriod{200};

// The window's side of the resident program: no surface while hidden in
// the tray; showing opens one through the window module, hiding destroys it.
// Where a hidden window was comes back with it.
class ResidentShell final : public WindowShell {
public:
    ResidentShell(WindowOpener opener, GuiApp& app) : opener_(std::move(opener)), app_(app) {}
    ResidentShell(const ResidentShell&) = delete;
    ResidentShell& operator=(const ResidentShell&) = delete;
    ~ResidentShell() override {
        surface_.reset();
        if (context_ != nullptr) ImGui::DestroyContext(context_);
    }

    Result<void> open() {
        if (!opener_) return std::unexpected(window_open_error("нет модуля окна"));
        WindowPrefs prefs = read_window_prefs(app_.preferences());
        if (hidden_at_) prefs.position = hidden_at_;
        auto opened = opener_(prefs, context_);
        if (!opened) return std::unexpected(opened.error());
        surface_ = std::move(*opened);
        app_.fonts = surface_->fonts();
        if (surface_->builtin_font() && !warned_font_) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoCyrillicFont.size()), kNoCyrillicFont.data());
            warned_font_ = true;
        }
        const auto [at, size] = surface_->geometry();
        app_.window_opened(at, size);
        return {};
    }

    void show() override {
        if (surface_) {
            surface_->show();
        } else if (auto opened = open(); !opened) {
            app_.log(opened.error().full_text());
        }
    }
    void hide() override {
        if (!surface_) return;
        hidden_at_ = surface_->geometry().first;
        surface_.reset();
    }
    void restore() override {
        if (surface_) surface_->restore();
    }
    void focus() override {
        if (surface_) surface_->focus();
    }
    void close() override {
        closing_ = true;
        if (surface_) surface_->close();
    }
    void cancel_close() override {
        if (surface_) surface_->cancel_close();
    }
    bool close_requested() const override { return !closing_ && surface_ && surface_->close_requested(); }
    bool minimized() const override { return surface_ && surface_->minimized(); }
    bool focused() const override { return surface_ && surface_->focused(); }
    void set_clipboard(const std::string& text) override {
        if (surface_) surface_->set_clipboard(text);
    }

    bool should_close() const { return closing_ || (surface_ && surface_->should_close()); }
    WindowSurface* surface() const { return surface_.get(); }

private:
    WindowOpener opener_;
    GuiApp& app_;
    std::unique_ptr<WindowSurface> surface_;
    ImGuiContext* context_ = nullptr;  // made at the first opening, kept while hidden
    std::optional<Point> hidden_at_;
    bool closing_ = false;
    bool warned_font_ = false;
};

// Hidden in the tray: sleeps on the inbox alone.
void wait_on(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> watched;
    for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
    const int ms = timeout ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, 60'000)) : -1;
    while (::poll(watched.data(), watched.size(), ms) < 0 && errno == EINTR) {
    }
}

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

    GuiApp app(options, saved, transport::start_worker(platform.dialer, instance.settings_backlog), platform);
    app.use_preferences(platform.load_preferences ? platform.load_preferences() : config::Preferences{});
    ResidentShell shell(platform.open_window, app);
    // A start in the tray opens no window (and loads no window module) until it is shown.
    if (!options.hidden) {
        if (auto opened = shell.open(); !opened) return opened;
    }
    app.start(std::move(instance));

    for (int index = 0, wakes = 1;; ++wakes) {
        WindowSurface* surface = shell.surface();
        if (surface != nullptr && surface->immediate()) {
            surface->wait({}, std::chrono::milliseconds(0));
        } else {
            // Asleep until the window system, another thread or a timer of
            // the window's has something: no periodic wake while idle.
            std::optional<std::chrono::milliseconds> timeout;
            if (surface != nullptr && surface->timed()) timeout = kFramePeriod;
            if (const auto due = app.next_due()) {
                const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()),
                                           std::chrono::milliseconds(0));
                timeout = timeout ? std::min(*timeout, left) : left;
            }
            if (surface != nullptr) {
                surface->wait(app.inbox_fds(), timeout);
            } else {
                wait_on(app.inbox_fds(), timeout);
            }
        }
        app.process_messages(shell);
        if (shell.should_close()) break;
        app.save_preferences_when_settled(Clock::now());
        surface = shell.surface();
        FrameDone done;
        if (surface != nullptr) {
            done = surface->frame(app, app.take_repaint_request());
            if (!done.drawn) continue;
        } else if (!app.take_repaint_request()) {
            continue;
        }
        if (observer && !observer(FrameReport{app, index, wakes, done.presented, done.width, done.height, done.scale})) {
            app.quit(shell);
        }
        ++index;
        if (shell.should_close()) break;
    }
    app.on_exit();
    return {};
}

}  // namespace hushlink::ui
