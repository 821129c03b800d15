// The program in a real desktop session: hushlink-demo on the X server of
// xvfb-run (started by ctest), with a real xfce4-panel as the tray host, on a
// private session bus. The panel starts late, goes away and comes back; the
// program is started a second time, started hidden, and asked to start at
// login through its tray menu.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scan/process.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "desktop/x_display.hpp"

namespace hushlink::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scan::process::Child;
using scan::process::Clock;
using scan::process::Output;
using scan::process::SpawnOptions;

constexpr const char* kDemo = HUSHLINK_DEMO_PATH;
constexpr const char* kDemoId = "io.github.hushlink.Demo";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kXfconfService = "/usr/share/dbus-1/services/org.xfce.Xfconf.service";

// A panel along the top edge holding nothing but the status tray.
constexpr std::string_view kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

const SpawnOptions kQuiet{scan::process::Input::Null, Output::Null, Output::Null};

double ms_since(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

class ARealSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kXfconfService)) GTEST_SKIP() << "xfconf is not installed";
        // Everything the panel, xfconfd (started by the bus, with the bus's
        // environment) and the program read or write stays in here.
        const fs::path config = dir_ / "config";
        fs::create_directories(config / "xfce4/xfconf/xfce-perchannel-xml");
        write_file(config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kPanelConfig);
        fs::create_directories(dir_ / "services");
        fs::copy_file(kXfconfService, dir_ / "services/org.xfce.Xfconf.service");
        env_.push_back(std::make_unique<ScopedEnv>("HOME", dir_.path().c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config.c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_DIRS", (dir_ / "xdg").c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (dir_ / "cache").c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (dir_ / "data").c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("SESSION_MANAGER", nullptr));
        env_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr));  // the virtual X server is the display
        bus_ = std::make_unique<PrivateBus>(std::vector<std::string>{(dir_ / "services").string()});
        ASSERT_FALSE(bus_->address().empty()) << bus_->error();
        env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str()));
        bus_client_ = sdbus::createSessionBusConnectionWithAddress(bus_->address());
        ASSERT_TRUE(x_.open()) << "no X server (run through xvfb-run)";
    }

    void TearDown() override {
        demo_.reset();
        panel_.reset();
    }

    // --- the panel ---

    void start_panel() {
        auto panel = Child::spawn("xfce4-panel", std::vector<std::string>{"--disable-wm-check", "--sm-client-disable"},
                                  kQuiet);
        ASSERT_TRUE(panel) << panel.error().full_text();
        panel_ = std::make_unique<Child>(std::move(*panel));
    }

    void stop_panel() {
        panel_->terminate(3000ms);
        panel_.reset();
    }

    bool name_has_owner(const std::string& name) {
        bool owned = false;
        sdbus::createProxy(*bus_client_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
            ->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(name)
            .storeResultsTo(owned);
        return owned;
    }

    // The demo's item as the panel's watcher lists it.
    bool icon_registered() {
        if (!name_has_owner(kWatcher)) return false;
        try {
            const auto items = sdbus::createProxy(*bus_client_, kWatcher, "/StatusNotifierWatcher")
                                   ->getProperty("RegisteredStatusNotifierItems")
                                   .onInterface(kWatcher)
                                   .get<std::vector<std::string>>();
            for (const std::string& item : items) {
                if (item.starts_with(item_name())) return true;
            }
        } catch (const sdbus::Error&) {
            // The watcher is still starting.
        }
        return false;
    }

    // --- the program ---

    void start_demo(const std::vector<std::string>& args = {}) {
        auto demo = Child::spawn(kDemo, args, kQuiet);
        ASSERT_TRUE(demo) << demo.error().full_text();
        demo_ = std::make_unique<Child>(std::move(*demo));
        // Up once it owns its name on the bus.
        ASSERT_TRUE(wait_until([&] { return name_has_owner(kDemoId); }, 10s));
    }

    std::string item_name() const { return "org.kde.StatusNotifierItem-" + std::to_string(demo_->pid()) + "-"; }

    bool demo_running() {
        auto state = demo_->try_wait();
        return state && !state->has_value();
    }

    // Clicks a tray menu entry of the demo the way the panel's menu does.
    void click_menu_entry(std::int32_t id) {
        sdbus::createProxy(*bus_client_, item_name() + "1", "/MenuBar")
            ->callMethod("Event")
            .onInterface("com.canonical.dbusmenu")
            .withArguments(id, std::string("clicked"), sdbus::Variant(std::int32_t{0}), std::uint32_t{0});
    }

    std::int32_t menu_toggle_state(std::int32_t id) {
        std::uint32_t revision = 0;
        sdbus::Struct<std::int32_t, std::map<std::string, sdbus::Variant>, std::vector<sdbus::Variant>> layout;
        sdbus::createProxy(*bus_client_, item_name() + "1", "/MenuBar")
            ->callMethod("GetLayout")
            .onInterface("com.canonical.dbusmenu")
            .withArguments(id, std::int32_t{0}, std::vector<std::string>{"toggle-state"})
            .storeResultsTo(revision, layout);
        return std::get<1>(layout).at("toggle-state").get<std::int32_t>();
    }

    // The demo's tray icon as the panel reads it: its theme name and its pixmaps.
    std::string icon_name() {
        return sdbus::createProxy(*bus_client_, item_name() + "1", "/StatusNotifierItem")
            ->getProperty("IconName")
            .onInterface("org.kde.StatusNotifierItem")
            .get<std::string>();
    }
    // The title of the demo's tooltip: the demo says it is one.
    std::string tooltip_title() {
        using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
        using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
        return std::get<2>(sdbus::createProxy(*bus_client_, item_name() + "1", "/StatusNotifierItem")
                               ->getProperty("ToolTip")
                               .onInterface("org.kde.StatusNotifierItem")
                               .get<ToolTip>());
    }
    std::size_t icon_pixmaps() {
        using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
        return sdbus::createProxy(*bus_client_, item_name() + "1", "/StatusNotifierItem")
            ->getProperty("IconPixmap")
            .onInterface("org.kde.StatusNotifierItem")
            .get<std::vector<Pixmap>>()
            .size();
    }

    // --- the window, as the X server sees it ---

    bool window_visible() { return x_.viewable(demo_->pid(), "hushlink"); }

    // The window system's, OpenGL's and the fonts' libraries in the demo's memory.
    std::vector<std::string> window_libraries_mapped() {
        std::ifstream maps("/proc/" + std::to_string(demo_->pid()) + "/maps");
        std::set<std::string> found;
        for (std::string line; std::getline(maps, line);) {
            const auto slash = line.rfind('/');
            if (slash == std::string::npos) continue;
            const std::string name = line.substr(slash + 1);
            for (const char* library : {"libGL", "libOpenGL", "libglfw", "libSDL2", "libX11", "libwayland", "libfontconfig", "swrast_dri",
                                        "hushlink-window"}) {
                if (name.starts_with(library)) found.insert(name);
            }
        }
        return {found.begin(), found.end()};
    }
    // The window's process the demo started, or 0.
    pid_t window_process() {
        std::ifstream children("/proc/" + std::to_string(demo_->pid()) + "/task/" + std::to_string(demo_->pid()) +
                               "/children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "hushlink-window") return child;
        }
        return 0;
    }
    void close_window() { ASSERT_TRUE(x_.request_close(demo_->pid(), "hushlink")); }
    void move_window(int x, int y) { ASSERT_TRUE(x_.move(demo_->pid(), "hushlink", x, y)); }

    TempDir dir_{"hushlink-session"};
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<sdbus::IConnection> bus_client_;
    XDisplay x_;
    std::unique_ptr<Child> panel_;
    std::unique_ptr<Child> demo_;
};

// At logout the session ends the program with SIGTERM: it quits as "Выход"
// does, and keeps where the window was moved a moment before, which it
// otherwise writes only once the move has settled for a second.
TEST_F(ARealSession, SigtermQuitsInOrderAndKeepsAMoveNotSettledYet) {
    start_panel();
    start_demo();
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 15s));
    ASSERT_TRUE(wait_until([&] { return window_visible(); }, 10s));
    const fs::path preferences = dir_ / "config/hushlink/preferences";
    auto placed_at = [&](int x, int y) {
        if (!fs::exists(preferences)) return false;
        const std::string text = read_file(preferences);
        return text.find("\nwindow.x=" + std::to_string(x) + "\n") != std::string::npos &&
               text.find("\nwindow.y=" + std::to_string(y) + "\n") != std::string::npos;
    };
    move_window(123, 234);
    std::this_thread::sleep_for(400ms);  // the window has seen the move; it settles only after a second
    ASSERT_FALSE(placed_at(123, 234)) << "written before it settled: the quit below would prove nothing";

    const auto begin = Clock::now();
    ASSERT_EQ(::kill(demo_->pid(), SIGTERM), 0);
    auto status = demo_->wait_until(Clock::now() + 10s);
    ASSERT_TRUE(status && status->has_value()) << "still running after SIGTERM";
    std::printf("  ended %.0f ms after SIGTERM\n", ms_since(begin));
    EXPECT_TRUE((*status)->success()) << scan::process::describe(**status);
    EXPECT_TRUE(placed_at(123, 234)) << (fs::exists(preferences) ? read_file(preferences) : "no preferences file");
}

// The session bus closing is the end of the desktop session: a program in
// the tray does not stay behind holding the device after a logout.
TEST_F(ARealSession, TheSessionBusClosingEndsTheProgram) {
    start_panel();
    ASSERT_TRUE(wait_until([&] { return name_has_owner(kWatcher); }, 15s));
    start_demo({"--hidden"});
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 10s));

    const auto begin = Clock::now();
    bus_->kill();
    bool shown = false;
    std::optional<scan::process::ExitStatus> status;
    ASSERT_TRUE(wait_until([&] {
        shown = shown || window_visible();
        auto exited = demo_->try_wait();
        if (exited && exited->has_value()) status = **exited;
        return status.has_value();
    }, 10s)) << "still running without its session bus";
    std::printf("  ended %.0f ms after the bus closed\n", ms_since(begin));
    EXPECT_FALSE(shown) << "the window came up on the way out";
    EXPECT_TRUE(status->success()) << scan::process::describe(*status);
}

// The usual race at login: the panel comes up after the program. The icon
// appears as soon as the panel does, and from then on closing only hides.
TEST_F(ARealSession, APanelStartedLateGetsTheIcon) {
    start_demo();
    ASSERT_TRUE(wait_until([&] { return window_visible(); }, 10s));
    EXPECT_FALSE(icon_registered());

    const auto begin = Clock::now();
    start_panel();
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 15s));
    std::printf("  icon registered %.0f ms after the panel started\n", ms_since(begin));
    EXPECT_EQ(tooltip_title(), "hushlink (демо)");

    // Once the demo has connected to its emulated earbuds, the icon is their
    // battery: pixmaps, and no theme name that the panel would prefer.
    ASSERT_TRUE(wait_until([&] { return icon_name().empty(); }, 20s));
    EXPECT_EQ(icon_pixmaps(), 3u);

    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5s));
    EXPECT_TRUE(demo_running()) << "closing with a tray host hides the window";

    // "Выход" ends the program the normal way.
    click_menu_entry(3);
    auto status = demo_->wait_until(Clock::now() + 10s);
    ASSERT_TRUE(status && status->has_value());
    EXPECT_TRUE((*status)->success()) << scan::process::describe(**status);
}

// The panel goes away while the window sits in the tray: the window comes
// back. A restarted panel gets the icon again, and closing hides again.
TEST_F(ARealSession, APanelThatGoesAwayBringsTheWindowBackAndARestartedOneGetsTheIcon) {
    start_panel();
    ASSERT_TRUE(wait_until([&] { return name_has_owner(kWatcher); }, 15s));
    start_demo({"--hidden"});
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 10s));
    EXPECT_FALSE(window_visible()) << "started hidden with a tray host";
    EXPECT_EQ(window_libraries_mapped(), std::vector<std::string>{}) << "a start in the tray loads no window library";

    stop_panel();
    ASSERT_TRUE(wait_until([&] { return window_visible(); }, 10s));

    start_panel();
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 15s));
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5s));
    EXPECT_TRUE(demo_running());
}

// The window is a process of its own: the program maps no window library,
// shown or hidden, and each hiding ends the window's process. One that
// crashes leaves the program, its tray icon and its link; a second start
// shows a new window.
TEST_F(ARealSession, TheWindowLivesInItsOwnProcessWhichMayCrashAlone) {
    start_panel();
    start_demo();
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 15s));
    ASSERT_TRUE(wait_until([&] { return window_visible(); }, 10s));
    EXPECT_NE(window_process(), 0) << "the window's own process shows it";
    EXPECT_EQ(window_libraries_mapped(), std::vector<std::string>{}) << "shown, the program itself maps none";

    for (int round = 0; round < 2; ++round) {
        close_window();
        ASSERT_TRUE(wait_until([&] { return window_process() == 0; }, 5s)) << "hidden, the window's process ends";
        EXPECT_TRUE(demo_running());
        auto second = Child::spawn(kDemo, std::vector<std::string>{}, kQuiet);
        ASSERT_TRUE(second) << second.error().full_text();
        ASSERT_TRUE(second->wait_until(Clock::now() + 10s));
        ASSERT_TRUE(wait_until([&] { return window_visible(); }, 10s));
    }

    ASSERT_EQ(::kill(window_process(), SIGSEGV), 0);
    ASSERT_TRUE(wait_until([&] { return window_process() == 0 && !window_visible(); }, 5s));
    EXPECT_TRUE(demo_running()) << "a crash of the window is the window's alone";
    EXPECT_TRUE(icon_registered());
    auto again = Child::spawn(kDemo, std::vector<std::string>{}, kQuiet);
    ASSERT_TRUE(again) << again.error().full_text();
    ASSERT_TRUE(again->wait_until(Clock::now() + 10s));
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 10s)) << "shown again after the crash";
    EXPECT_EQ(window_libraries_mapped(), std::vector<std::string>{});
}

// A second start brings the window of the first forward and ends at once.
TEST_F(ARealSession, ASecondStartActivatesTheFirstAndEnds) {
    start_panel();
    start_demo();
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 15s));
    ASSERT_TRUE(wait_until([&] { return window_visible(); }, 10s));
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5s));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--mac", "00:00:00:00:00:01"}}) {
        const auto begin = Clock::now();
        auto second = Child::spawn(kDemo, args, kQuiet);
        ASSERT_TRUE(second) << second.error().full_text();
        auto status = second->wait_until(Clock::now() + 10s);
        const double took = ms_since(begin);
        ASSERT_TRUE(status && status->has_value()) << "the second start is still running";
        EXPECT_TRUE((*status)->success()) << scan::process::describe(**status);
        std::printf("  a second start (%s) ended after %.0f ms\n", args.empty() ? "no options" : "--mac", took);
        EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5s));
        close_window();
        ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5s));
    }
    EXPECT_TRUE(demo_running());
}

// The one long wait: started hidden with no tray host at all, the window
// shows itself after 5 s so that the user is not left with nothing.
TEST_F(ARealSession, AHiddenStartWithoutAPanelShowsTheWindowAfterFiveSeconds) {
    const auto begin = Clock::now();
    start_demo({"--hidden"});
    EXPECT_FALSE(window_visible());
    ASSERT_TRUE(wait_until([&] { return window_visible(); }, 15s));
    const double took = ms_since(begin);
    std::printf("  window shown %.0f ms after a hidden start without a panel\n", took);
    EXPECT_GE(took, 4500.0) << "shown before the grace time";
}

// "Запускать при входе в систему" writes the XDG autostart entry and removes
// it; "Уведомления" is written to the preferences by the window.
TEST_F(ARealSession, TheTrayMenuTurnsStartingAtLoginAndNotificationsOnAndOff) {
    start_panel();
    start_demo();
    ASSERT_TRUE(wait_until([&] { return icon_registered(); }, 15s));
    const fs::path entry = dir_ / "config/autostart/hushlink-demo.desktop";
    EXPECT_EQ(menu_toggle_state(4), 0);

    click_menu_entry(4);
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = read_file(entry);
    // The build folder is not on PATH: the entry names the demo by its full path.
    EXPECT_NE(text.find("\nExec=" + fs::canonical(kDemo).string() + " --hidden\n"), std::string::npos) << text;
    EXPECT_EQ(menu_toggle_state(4), 1);

    click_menu_entry(4);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(menu_toggle_state(4), 0);

    const fs::path preferences = dir_ / "config/hushlink/preferences";
    auto notifications = [&](const char* value) {
        return fs::exists(preferences) &&
               read_file(preferences).find(std::string("\nnotifications=") + value + "\n") != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return menu_toggle_state(6) == 1; }, 5s));
    click_menu_entry(6);
    EXPECT_TRUE(wait_until([&] { return notifications("false") && menu_toggle_state(6) == 0; }, 5s));
    click_menu_entry(6);
    EXPECT_TRUE(wait_until([&] { return notifications("true") && menu_toggle_state(6) == 1; }, 5s));
}

}  // namespace
}  // namespace hushlink::test
