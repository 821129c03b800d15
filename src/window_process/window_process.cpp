/*
 * Runs the window process. It reads the resident program's first message, which must be a
 * Snapshot, and builds the mirrored session and the GUI state from it. It then opens the window
 * and loops, drawing frames and exchanging messages until it is told to hide or close or the
 * channel fails. WindowProcess owns the mirror, the program state, the GUI app, the surface and
 * the ImGui context. The mirror's operations and the GUI's requests all go through its send(),
 * which marks the process ended when the channel refuses a message. Messages that arrived together
 * with the snapshot are kept and handled once the window is open.
 */
#include "window_process/window_process.hpp"

#include <imgui.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/window.hpp"
#include "window_channel/endpoint.hpp"
#include "window_channel/session_copy.hpp"

namespace hushlink::window_process {
namespace wc = window_channel;

namespace {

// The resident program writes the snapshot right after the start.
constexpr std::chrono::seconds kSnapshotWait{10};
// What the window hands back before it ends has this long to go out.
constexpr std::chrono::seconds kLastWords{2};

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd watched{fd, POLLIN, 0};
    int n = 0;
    // An interrupted poll restarts. Only a reported ready descriptor gives true; a timeout or
    // another error gives false.
    while ((n = ::poll(&watched, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    return n > 0;
}

// The first message, which must be the snapshot.
std::optional<wc::to_window::Snapshot> read_snapshot(wc::WindowEnd& channel, std::vector<wc::ToWindow>& rest) {
    const auto deadline = std::chrono::steady_clock::now() + kSnapshotWait;
    for (;;) {
        // Rounding up waits at least 1 ms when a fraction of a millisecond is left, instead of
        // treating it as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(channel.endpoint().fd(), left)) return std::nullopt;
        auto received = channel.receive();
        if (!received) return std::nullopt;
        // Bytes came but no whole frame yet: keep waiting within the same deadline.
        if (received->empty()) continue;
        auto* snapshot = std::get_if<wc::to_window::Snapshot>(&received->front());
        // Any other first message fails the start, just like a timeout or a read error.
        if (snapshot == nullptr) return std::nullopt;
        wc::to_window::Snapshot first = std::move(*snapshot);
        // Messages that came in the same read as the snapshot are kept, to be handled after the
        // window opens.
        rest.assign(std::make_move_iterator(received->begin() + 1), std::make_move_iterator(received->end()));
        return first;
    }
}

// The view as the last window left it.
void restore_view(ui::GuiApp& app, const wc::ViewState& view) {
    app.sections_open = {view.sections.begin(), view.sections.end()};
    app.central_scroll = view.central_scroll;
    // The scroll position is reapplied only when the last window had scrolled at all.
    app.restore_scroll = view.central_scroll > 0.0f;
    app.autoscroll = view.autoscroll;
    app.hide_quiet_polls = view.hide_quiet_polls;
    // The filter is clipped to the buffer's capacity, leaving room for the terminator. Build()
    // then reparses the filter from InputBuf.
    const std::size_t n = std::min(view.log_filter.size(), sizeof app.log_filter.InputBuf - 1);
    std::memcpy(app.log_filter.InputBuf, view.log_filter.data(), n);
    app.log_filter.InputBuf[n] = '\0';
    app.log_filter.Build();
}

wc::ViewState capture_view(const ui::GuiApp& app) {
    wc::ViewState view;
    view.sections = {app.sections_open.begin(), app.sections_open.end()};
    view.central_scroll = app.central_scroll;
    view.autoscroll = app.autoscroll;
    view.hide_quiet_polls = app.hide_quiet_polls;
    view.log_filter = app.log_filter.InputBuf;
    // Without an ImGui context the settings stay empty, and the next run() skips loading empty
    // settings.
    if (ImGui::GetCurrentContext() != nullptr) {
        std::size_t size = 0;
        const char* ini = ImGui::SaveIniSettingsToMemory(&size);
        view.imgui_settings.assign(ini, size);
    }
    return view;
}

class WindowProcess {
public:
    // Member order matters here: mirror_ and program_ are constructed before app_, which takes the
    // mirror and the request callbacks. The mirror is filled, and its observers notified, before
    // any window exists.
    WindowProcess(wc::WindowEnd& channel, const wc::to_window::Snapshot& snapshot)
        : channel_(channel),
          mirror_([this](wc::ToResident message) { send(std::move(message)); }),
          program_(snapshot.program),
          app_(mirror_, requests(), snapshot.program.emulated) {
        mirror_.start_from(snapshot.session);
        app_.use_window_prefs(snapshot.prefs);
        app_.use_curves(snapshot.curves);
        if (snapshot.view) restore_view(app_, *snapshot.view);
    }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;
    // The surface is torn down before the ImGui context, and the context is destroyed only if one
    // was set.
    ~WindowProcess() {
        surface_.reset();
        if (context_ != nullptr) ImGui::DestroyContext(context_);
    }

    Ended run(const wc::to_window::Snapshot& snapshot, std::vector<wc::ToWindow> early, const ui::WindowOpener& open,
              std::FILE* err) {
        // On failure, OpenFailed gets kLastWords to reach the resident program before the process
        // returns.
        auto opened = open(snapshot.prefs, context_);
        if (!opened) {
            send(wc::to_resident::OpenFailed{opened.error().full_text()});
            (void)channel_.endpoint().flush_within(kLastWords);
            return Ended::OpenFailed;
        }
        surface_ = std::move(*opened);
        // The last window's ImGui settings are applied only after the window and its context
        // exist.
        if (snapshot.view && !snapshot.view->imgui_settings.empty()) {
            ImGui::LoadIniSettingsFromMemory(snapshot.view->imgui_settings.data(), snapshot.view->imgui_settings.size());
        }
        app_.fonts = surface_->fonts();
        // Once a run: the next window of it is told whether this one said it.
        if (surface_->builtin_font() && !snapshot.font_told) {
            std::fprintf(err, "%.*s\n", static_cast<int>(ui::kNoCyrillicFont.size()), ui::kNoCyrillicFont.data());
        }
        const auto [at, size] = surface_->geometry();
        send(wc::to_resident::Opened{at, size, surface_->builtin_font()});
        // Early messages are handled only now, after Opened, because Show and Focus need surface_.
        for (wc::ToWindow& message : early) handle(std::move(message));

        // Each pass: flush, wait for window events or the channel, report moves, read messages,
        // report presence, pass on a close, and draw.
        while (!ended_) {
            (void)channel_.endpoint().flush();
            if (surface_->immediate()) {
                surface_->wait({}, std::chrono::milliseconds(0));
            } else {
                std::optional<std::chrono::milliseconds> timeout;
                // Timed surfaces wake at the frame period; otherwise the wait has no timeout. A
                // pending outgoing queue shortens either case to 20 ms.
                if (surface_->timed()) timeout = ui::kFramePeriod;
                // A queue the socket did not take yet goes out soon.
                if (channel_.endpoint().wants_write()) timeout = std::chrono::milliseconds(20);
                const int fd = channel_.endpoint().fd();
                surface_->wait(std::span<const int>(&fd, 1), timeout);
            }
            surface_->report_move(app_);
            receive();
            // Breaking here keeps a frame from being drawn after Hide or Close.
            if (ended_) break;
            tell_presence();
            if (surface_->close_requested()) {
                // The resident program decides: into the tray, or the end.
                surface_->cancel_close();
                send(wc::to_resident::CloseRequested{});
            }
            (void)surface_->frame(app_, std::exchange(repaint_, false) || app_.take_repaint_request());
        }
        (void)channel_.endpoint().flush_within(kLastWords);
        return Ended::Done;
    }

private:
    ui::WindowRequests requests() {
        ui::WindowRequests r;
        r.quit = [this](ui::WindowShell&) { send(wc::to_resident::QuitRequested{}); };
        r.hide = [this](ui::WindowShell&) { send(wc::to_resident::HideRequested{}); };
        // Both callbacks read program_ at call time, so a later Program message changes what the
        // GUI sees.
        r.can_hide = [this] { return program_.can_hide; };
        r.program_switches = [this] { return program_.switches; };
        r.set_program_switch = [this](ui::ProgramSwitchId id, bool on) {
            // Shown at once; the program's answer (Program) replaces it.
            for (ui::ProgramSwitch& shown : program_.switches) {
                // Optimistic: the switch flips at once, before SetSwitch is sent.
                if (shown.id == id) shown.on = on;
            }
            send(wc::to_resident::SetSwitch{id, on});
        };
        r.moved = [this](std::optional<ui::Point> at, ui::Size size, ui::Clock::time_point) {
            send(wc::to_resident::Moved{at, size});
        };
        r.exchange_panel = [this](bool shown, int width, ui::Clock::time_point) {
            // Unchanged panel reports are dropped; the first report always goes because
            // panel_sent_ starts empty.
            if (panel_sent_ && *panel_sent_ == std::pair(shown, width)) return;
            panel_sent_ = std::pair(shown, width);
            send(wc::to_resident::ExchangePanel{shown, width});
        };
        r.edit_curve = [this](const ui::CurveEdit& edit) {
            // Translates the GUI's edit kind into the channel's own enum, one case each.
            wc::CurveEditKind kind = wc::CurveEditKind::Save;
            switch (edit.kind) {
                case ui::CurveEdit::Kind::Save: kind = wc::CurveEditKind::Save; break;
                case ui::CurveEdit::Kind::Rename: kind = wc::CurveEditKind::Rename; break;
                case ui::CurveEdit::Kind::Delete: kind = wc::CurveEditKind::Delete; break;
            }
            send(wc::to_resident::EditCurve{kind, edit.curve, edit.new_name});
        };
        return r;
    }

    void send(wc::ToResident message) {
        // Once the socket is closed, sends are silently dropped.
        if (!channel_.endpoint().open()) return;
        // Any send failure (closed peer, oversized frame, OS error) ends the loop.
        if (!channel_.send(message)) ended_ = true;  // the resident program is gone
    }

    void receive() {
        auto received = channel_.receive();
        if (!received) {  // the resident program is gone: so is its window
            ended_ = true;
            return;
        }
        for (wc::ToWindow& message : *received) {
            handle(std::move(message));
            // After Hide or Close, the rest of the batch is not handled.
            if (ended_) return;
        }
    }

    void handle(wc::ToWindow message) {
        // Session messages go to the mirror first; a true result means only a repaint is left to
        // do.
        if (mirror_.apply(message)) {
            repaint_ = true;
            return;
        }
        std::visit(
            [this](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, wc::to_window::Show>) {
                    surface_->show();
                    surface_->restore();
                    surface_->focus();
                    repaint_ = true;
                } else if constexpr (std::is_same_v<M, wc::to_window::Focus>) {
                    surface_->focus();
                    repaint_ = true;
                } else if constexpr (std::is_same_v<M, wc::to_window::Repaint>) {
                    repaint_ = true;
                } else if constexpr (std::is_same_v<M, wc::to_window::Program>) {
                    program_ = m.program;
                    repaint_ = true;
                } else if constexpr (std::is_same_v<M, wc::to_window::Curves>) {
                    app_.use_curves(std::move(m.curves));
                    repaint_ = true;
                } else if constexpr (std::is_same_v<M, wc::to_window::Hide>) {
                    // A pending move is reported before ViewSaved, so it reaches the program ahead
                    // of the view state.
                    last_words();
                    send(wc::to_resident::ViewSaved{capture_view(app_)});
                    // The loop stops, and run() then flushes ViewSaved within kLastWords.
                    ended_ = true;
                } else if constexpr (std::is_same_v<M, wc::to_window::Close>) {
                    last_words();
                    ended_ = true;
                } else {
                    // Session messages went to the mirror; a second snapshot is not expected.
                }
            },
            message);
    }

    // Before the window ends: a move the window system has told and the loop
    // has not read yet still reaches the program, which keeps it.
    void last_words() {
        // A zero-timeout wait only collects window events that are already pending.
        surface_->wait({}, std::chrono::milliseconds(0));
        surface_->report_move(app_);
    }

    void tell_presence() {
        const wc::to_resident::Presence now{surface_->minimized(), surface_->focused()};
        // Only changes are sent; the first call always sends because presence_ starts empty.
        if (presence_ == now) return;
        presence_ = now;
        send(now);
    }

    wc::WindowEnd& channel_;
    wc::SessionMirror mirror_;
    wc::ProgramState program_;
    ui::GuiApp app_;
    std::unique_ptr<ui::WindowSurface> surface_;
    ImGuiContext* context_ = nullptr;
    std::optional<wc::to_resident::Presence> presence_;
    std::optional<std::pair<bool, int>> panel_sent_;
    // Starting true makes the first frame draw.
    bool repaint_ = true;
    bool ended_ = false;
};

}  // namespace

Ended run(UniqueFd channel_fd, const ui::WindowOpener& open, std::FILE* err) {
    wc::WindowEnd channel(std::move(channel_fd));
    std::vector<wc::ToWindow> early;
    auto snapshot = read_snapshot(channel, early);
    // A timeout, a read error or a wrong first message ends the process before any window is
    // opened.
    if (!snapshot) return Ended::NoSnapshot;
    WindowProcess process(channel, *snapshot);
    // The snapshot is used twice: the constructor takes the state, and run() takes the prefs,
    // settings and font flag.
    return process.run(*snapshot, std::move(early), open, err);
}

}  // namespace hushlink::window_process
