// The main loop of the resident program, with or without a window on screen.

#include "resident/run.hpp"

#include <imgui.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "resident/quit_signals.hpp"
#include "resident/resident.hpp"
#include "transport/worker.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/surface.hpp"
#include "ui/window.hpp"

namespace hushlink::resident {

namespace {


// The window's side of the resident program: no surface while hidden in
// the tray; showing opens one through the window module, hiding destroys it.
// Where a hidden window was comes back with it.
class ResidentShell final : public ui::WindowShell {
public:
    ResidentShell(WindowOpener opener, Resident& resident, ui::GuiApp& view)
        : opener_(std::move(opener)), resident_(resident), view_(view) {}
    ResidentShell(const ResidentShell&) = delete;
    ResidentShell& operator=(const ResidentShell&) = delete;
    ~ResidentShell() override {
        surface_.reset();
        if (context_ != nullptr) ImGui::DestroyContext(context_);
    }

    Result<void> open() {
        if (!opener_) return std::unexpected(ui::window_open_error("нет модуля окна"));
        ui::WindowPrefs prefs = resident_.window_prefs();
        if (hidden_at_) prefs.position = hidden_at_;
        auto opened = opener_(prefs, context_);
        if (!opened) return std::unexpected(opened.error());
        surface_ = std::move(*opened);
        view_.fonts = surface_->fonts();
        if (surface_->builtin_font() && !warned_font_) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(ui::kNoCyrillicFont.size()), ui::kNoCyrillicFont.data());
            warned_font_ = true;
        }
        const auto [at, size] = surface_->geometry();
        resident_.window_opened(at, size);
        resident_.window_available();
        return {};
    }

    // A window that cannot open leaves the program hidden in the tray, and
    // says why where the user can see it; the next show tries again.
    void show() override {
        if (surface_) {
            surface_->show();
        } else if (auto opened = open(); !opened) {
            resident_.window_unavailable(opened.error());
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
    ui::WindowSurface* surface() const { return surface_.get(); }

private:
    WindowOpener opener_;
    Resident& resident_;
    ui::GuiApp& view_;
    std::unique_ptr<ui::WindowSurface> surface_;
    ImGuiContext* context_ = nullptr;  // made at the first opening, kept while hidden
    std::optional<ui::Point> hidden_at_;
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

ui::WindowRequests window_requests(Resident& resident) {
    ui::WindowRequests requests;
    requests.quit = [&resident](ui::WindowShell& shell) { resident.quit(shell); };
    requests.hide = [&resident](ui::WindowShell& shell) { resident.close_window(shell); };
    requests.can_hide = [&resident] { return resident.tray_running(); };
    requests.moved = [&resident](std::optional<ui::Point> at, ui::Size size, Clock::time_point now) {
        resident.window_moved(at, size, now);
    };
    requests.exchange_panel = [&resident](bool shown, int width, Clock::time_point now) {
        resident.exchange_panel(shown, width, now);
    };
    requests.take_repaint = [&resident] { return resident.take_repaint_request(); };
    requests.program_switches = [&resident] { return resident.program_switches(); };
    requests.set_program_switch = [&resident](ui::ProgramSwitchId id, bool on) { resident.set_program_switch(id, on); };
    requests.edit_curve = [&resident](const ui::CurveEdit& edit) {
        switch (edit.kind) {
            case ui::CurveEdit::Kind::Save:
                resident.keep_curve(edit.curve);
                break;
            case ui::CurveEdit::Kind::Rename:
                resident.rename_curve(edit.curve.name, edit.new_name);
                break;
            case ui::CurveEdit::Kind::Delete:
                resident.delete_curve(edit.curve.name);
                break;
        }
    };
    return requests;
}

Result<void> run_window(const cli::CliOptions& options, const config::SavedDevice& saved, const Platform& platform,
                        FrameObserver observer) {
    // Before any thread starts, so that all of them leave these signals to the loop.
    QuitSignals quit_signals;
    // Before anything else: a second start hands its request to the running
    // instance and ends here.
    InstanceStart instance = claim_instance(options, platform);
    if (instance.forwarded()) return {};

    Resident resident(options, saved, transport::start_worker(platform.dialer, instance.settings_backlog), platform);
    resident.read_saved_files();
    ui::GuiApp view(resident.session, window_requests(resident), platform.emulated);
    view.use_window_prefs(resident.window_prefs());
    resident.observe_curves([&view](const std::vector<config::SavedCurve>& curves) { view.use_curves(curves); });
    ResidentShell shell(platform.open_window, resident, view);
    // A start in the tray opens no window (and loads no window module) until it is shown.
    if (!options.hidden) {
        if (auto opened = shell.open(); !opened) return opened;
    }
    resident.start(std::move(instance));

    for (int index = 0, wakes = 1;; ++wakes) {
        ui::WindowSurface* surface = shell.surface();
        if (surface != nullptr && surface->immediate()) {
            surface->wait({}, std::chrono::milliseconds(0));
        } else {
            // Asleep until the window system, another thread or a timer of
            // the program's has something: no periodic wake while idle.
            std::optional<std::chrono::milliseconds> timeout;
            if (surface != nullptr && surface->timed()) timeout = ui::kFramePeriod;
            if (const auto due = resident.next_due()) {
                const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()),
                                           std::chrono::milliseconds(0));
                timeout = timeout ? std::min(*timeout, left) : left;
            }
            std::vector<int> fds = resident.inbox_fds();
            if (quit_signals.fd() >= 0) fds.push_back(quit_signals.fd());
            if (surface != nullptr) {
                surface->wait(fds, timeout);
            } else {
                wait_on(fds, timeout);
            }
        }
        // A move read in this wake is kept even if the program quits in it.
        if (surface != nullptr) surface->report_move(view);
        // The session ending (or Ctrl+C) quits as "Выход" does.
        if (quit_signals.take()) resident.quit(shell);
        resident.process_messages(shell);
        if (shell.should_close()) break;
        resident.save_preferences_when_settled(Clock::now());
        surface = shell.surface();
        ui::FrameDone done;
        if (surface != nullptr) {
            done = surface->frame(view, view.take_repaint_request());
            if (!done.drawn) continue;
        } else if (!resident.take_repaint_request()) {
            continue;
        }
        if (observer &&
            !observer(FrameReport{resident, view, index, wakes, done.presented, done.width, done.height, done.scale})) {
            resident.quit(shell);
        }
        ++index;
        if (shell.should_close()) break;
    }
    resident.on_exit();
    if (resident.failure()) return std::unexpected(*resident.failure());
    return {};
}

}  // namespace hushlink::resident
