// The window as a process of its own, from the resident program's side: the
// test plays the window process over the real channel (a socketpair), so
// what the host sends and how it takes what comes back are the program's own.

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>
#include <variant>

#include "fakes.hpp"
#include "resident/window_host.hpp"
#include "window_channel/endpoint.hpp"

namespace hushlink::test {
namespace {

namespace wc = window_channel;

// One window process as the test plays it.
struct PlayedWindow {
    wc::WindowEnd end;
    std::optional<std::string> how_it_ended;  // what finish() reports
    UniqueFd exited;                          // its pidfd, played by an eventfd; none: no pidfd

    std::vector<wc::ToWindow> read() {
        auto got = end.receive();
        EXPECT_TRUE(got.has_value()) << got.error().full_text();
        return got ? std::move(*got) : std::vector<wc::ToWindow>{};
    }
    void send(const wc::ToResident& message) { ASSERT_TRUE(end.send(message)); }
    // The process ends: its end of the channel closes.
    void end_process(std::optional<std::string> how = std::nullopt) {
        how_it_ended = std::move(how);
        end.endpoint().close();
    }
};

class PlayedChild final : public resident::WindowChild {
public:
    explicit PlayedChild(std::shared_ptr<PlayedWindow> window) : window_(std::move(window)) {}
    int exit_fd() const override { return window_->exited ? window_->exited.get() : -1; }
    std::optional<std::string> finish(std::chrono::milliseconds) override { return window_->how_it_ended; }

private:
    std::shared_ptr<PlayedWindow> window_;
};

template <class M>
const M* find(const std::vector<wc::ToWindow>& messages) {
    for (const auto& m : messages) {
        if (const auto* found = std::get_if<M>(&m)) return found;
    }
    return nullptr;
}

class AWindowProcess : public ::testing::Test {
protected:
    explicit AWindowProcess(ResidentRig::Options options = ResidentRig::with_tray()) : rig(std::move(options)) {
        rig.resident->start();
    }

    // What the program does after each wake of its loop.
    void wake() {
        host.serve();
        rig.resident->process_messages(host);
        host.sync(rig.resident->take_repaint_request());
    }
    PlayedWindow& window(std::size_t i = 0) { return *windows.at(i); }
    // The window process shows its window, as it does once it has read the snapshot.
    void opens(std::size_t i = 0, bool builtin_font = false) {
        window(i).send(wc::to_resident::Opened{ui::Point{10, 20}, ui::Size{800, 600}, builtin_font});
        wake();
    }

    ResidentRig rig;
    bool with_pidfd = false;  // the processes started from now on have a pidfd
    std::vector<std::shared_ptr<PlayedWindow>> windows;
    resident::WindowHost host{[this](UniqueFd channel) -> Result<std::unique_ptr<resident::WindowChild>> {
                                  auto played = std::make_shared<PlayedWindow>();
                                  played->end = wc::WindowEnd(std::move(channel));
                                  if (with_pidfd) played->exited = UniqueFd(::eventfd(0, EFD_CLOEXEC));
                                  windows.push_back(played);
                                  return std::make_unique<PlayedChild>(played);
                              },
                              *rig.resident};
};

// Shown: a process starts from the session as it is and then follows it;
// hidden: it hands back its view and ends, and the next one starts from that view.
TEST_F(AWindowProcess, StartsFromTheSessionFollowsItAndHandsItsViewToTheNext) {
    rig.resident->session.log("первая строка");
    rig.resident->show_window(host);
    ASSERT_EQ(windows.size(), 1u);
    auto first = window().read();
    ASSERT_FALSE(first.empty());
    const auto* snapshot = std::get_if<wc::to_window::Snapshot>(&first.front());
    ASSERT_NE(snapshot, nullptr) << "the snapshot comes first";
    EXPECT_EQ(snapshot->session, wc::copy_of(rig.resident->session));
    EXPECT_TRUE(snapshot->program.can_hide);
    EXPECT_FALSE(snapshot->view.has_value()) << "the first window of the run";
    EXPECT_FALSE(snapshot->font_told);
    opens(0, true);  // it found no face with Cyrillic and said so
    EXPECT_FALSE(rig.resident->hidden);

    rig.resident->session.log("вторая строка");
    EXPECT_NE(find<wc::to_window::Log>(window().read()), nullptr) << "every change follows";

    // Esc in the window: into the tray.
    window().send(wc::to_resident::HideRequested{});
    wake();
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_NE(find<wc::to_window::Hide>(window().read()), nullptr);
    wc::ViewState view;
    view.sections = {{"Кнопки", false}};
    view.central_scroll = 240.0f;
    view.log_filter = "09ff";
    window().send(wc::to_resident::ViewSaved{view});
    window().end_process();
    wake();
    EXPECT_FALSE(host.running()) << "hidden, no window process is left";
    rig.resident->session.log("пока окно скрыто");

    rig.resident->show_window(host);
    ASSERT_EQ(windows.size(), 2u);
    auto second = window(1).read();
    ASSERT_FALSE(second.empty());
    snapshot = std::get_if<wc::to_window::Snapshot>(&second.front());
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->view, view) << "the next window starts as the last was left";
    EXPECT_TRUE(snapshot->font_told) << "a missing Cyrillic face is said once a run";
    EXPECT_EQ(snapshot->session.log, rig.resident->session.packet_log().save()) << "the whole log, hidden time too";
    EXPECT_EQ(snapshot->prefs.position, (ui::Point{10, 20}));
}

// A window process that ends by itself (a crash in a driver) leaves the link,
// the tray and the program; the window shows again from the tray.
TEST_F(AWindowProcess, ThatCrashesIsLoggedAndCanBeShownAgain) {
    rig.resident->show_window(host);
    opens();
    window().end_process("сигнал 11 (SIGSEGV)");
    wake();
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_FALSE(host.should_close());
    EXPECT_FALSE(rig.resident->quitting);
    EXPECT_TRUE(rig.logged("Окно hushlink аварийно завершилось (сигнал 11 (SIGSEGV)); подключение сохранено, окно "
                           "снова откроется из значка в лотке"));

    rig.tray_request(tray::TrayRequest::Show);
    wake();
    ASSERT_EQ(windows.size(), 2u) << "the tray's activation starts a new window";
    EXPECT_FALSE(rig.resident->hidden);
}

// One that cannot open its window says why; the program stays in the tray
// and the next show tries again.
TEST_F(AWindowProcess, ThatCannotOpenItsWindowIsToldAndTriedAgain) {
    rig.resident->show_window(host);
    window().send(wc::to_resident::OpenFailed{"не удалось открыть окно: нет графического сеанса"});
    window().end_process("код выхода 1");
    wake();
    EXPECT_TRUE(rig.resident->hidden);
    EXPECT_EQ(rig.resident->window_failure(), "не удалось открыть окно: нет графического сеанса");
    EXPECT_FALSE(host.running());
    rig.resident->show_window(host);
    EXPECT_EQ(windows.size(), 2u);
}

// The window's requests become the program's: the close button and Ctrl+Q,
// the curves, the window's place.
TEST_F(AWindowProcess, TurnsTheWindowsRequestsIntoTheProgramsOwn) {
    rig.resident->show_window(host);
    opens();
    window().send(wc::to_resident::CloseRequested{});
    wake();
    EXPECT_TRUE(rig.resident->hidden) << "with a tray host, closing only hides";
    EXPECT_FALSE(host.should_close());
    window().send(wc::to_resident::ViewSaved{});
    window().end_process();
    wake();

    rig.resident->show_window(host);
    opens(1);
    window(1).send(wc::to_resident::EditCurve{wc::CurveEditKind::Save,
                                              config::SavedCurve{"Бас", protocol::CurveKind::Earbud,
                                                                 {30, 0, 0, 0, 0, 0, 0, 0}},
                                              ""});
    wake();
    ASSERT_EQ(rig.resident->curves().size(), 1u);
    const auto messages = window(1).read();
    const auto* curves = find<wc::to_window::Curves>(messages);
    ASSERT_NE(curves, nullptr) << "the window gets the new list back";
    EXPECT_EQ(curves->curves.front().name, "Бас");

    window(1).send(wc::to_resident::QuitRequested{});
    wake();
    EXPECT_TRUE(host.should_close());
    EXPECT_NE(find<wc::to_window::Close>(window(1).read()), nullptr);
}

// A process that closed its channel is gone once its pidfd says so: the
// program never waits for it, and one that lingers past the grace is let go.
TEST_F(AWindowProcess, ThatClosedItsChannelIsGoneWhenItsPidfdSaysSo) {
    with_pidfd = true;
    rig.resident->show_window(host);
    opens();
    rig.resident->close_window(host);
    window().send(wc::to_resident::ViewSaved{});
    window().end_process();
    wake();
    EXPECT_TRUE(host.running()) << "its end is not on the pidfd yet";
    ASSERT_TRUE(host.next_due().has_value()) << "the loop wakes for the grace";
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(window().exited.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    wake();
    EXPECT_FALSE(host.running());
    EXPECT_FALSE(host.next_due().has_value());

    // The one long wait: a process that never ends after closing its channel.
    rig.resident->show_window(host);
    opens(1);
    rig.resident->close_window(host);
    window(1).end_process();
    wake();
    ASSERT_TRUE(host.running());
    std::this_thread::sleep_until(*host.next_due());
    wake();
    EXPECT_FALSE(host.running()) << "let go after the grace";
    rig.resident->show_window(host);
    EXPECT_EQ(windows.size(), 3u) << "and the next show starts a new one";
}

class AWindowProcessWithoutATray : public AWindowProcess {
protected:
    AWindowProcessWithoutATray() : AWindowProcess(ResidentRig::Options{}) {}
};

// Without a tray nothing could show a crashed window again: the program ends
// rather than hold the earbuds' link with nothing on screen.
TEST_F(AWindowProcessWithoutATray, ThatCrashesEndsTheProgram) {
    rig.resident->show_window(host);
    opens();
    window().end_process("сигнал 6 (SIGABRT)");
    wake();
    EXPECT_TRUE(host.should_close());
    EXPECT_TRUE(rig.logged("Окно hushlink аварийно завершилось (сигнал 6 (SIGABRT)); значка в лотке нет, программа "
                           "завершается"));
}

}  // namespace
}  // namespace hushlink::test
