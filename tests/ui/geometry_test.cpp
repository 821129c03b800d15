// Where the window opens, what the preferences file keeps of it, and when
// the window writes that file.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ui/geometry.hpp"

namespace hushlink::test {
namespace {

using ui::Desktop;
using ui::Placement;
using ui::Point;
using ui::Rect;
using ui::Size;
using ui::WindowPrefs;

// One row of the placement table: the saved window preferences, the monitors, the display scale
// and the Placement that place_window must return for them.
struct PlaceCase {
    const char* name;
    WindowPrefs prefs;
    Desktop desktop;
    float scale;
    Placement expected;
};

// Lets GoogleTest name a failing row by its `name` instead of dumping the struct's bytes.
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class Placing : public ::testing::TestWithParam<PlaceCase> {};

// Compares the whole Placement: position, size and the third size. That third size scales too:
// 620x600 at 1, 930x900 at 1.5, and 1240x1200 at 2, cut to 1240x1080 on the 1080-line screen.
TEST_P(Placing, FitsTheDesktop) { EXPECT_EQ(ui::place_window(GetParam().prefs, GetParam().desktop, GetParam().scale), GetParam().expected); }

const Desktop kFullHd{{{0, 0, 1920, 1080}}};
// Its work area begins 27 lines down and is 741 high. Across it, a 900-wide window still centres
// at x (1366-900)/2 = 233, while 940 lines come down to 712.
const Desktop kLaptop{{{0, 27, 1366, 741}}, 1, 28, 1, 1};  // a 768-line screen with a top panel and a framed window
// The second monitor begins at x 1920, where the primary ends.
const Desktop kTwoMonitors{{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}};

// Worked rows: on first run 900x940 centres at ((1920-900)/2, (1080-940)/2) = (510, 70). At scale
// 2 it doubles to 1800x1880, the height is cut to 1080, and x becomes (1920-1800)/2 = 60. A saved
// 700x500 at 1.5 is 1050x750, raised to the 900 least height. A window at 1500,600 is pulled back
// to 1920-900 = 1020 and 1080-940 = 140. With no monitor, a saved place is dropped and nothing is
// clamped. The generator names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Window, Placing,
    ::testing::Values(
        PlaceCase{"FirstRunCentredOnThePrimary", {}, kFullHd, 1.0f, {Point{510, 70}, {900, 940}, {620, 600}}},
        PlaceCase{"TallerThanTheScreenIsClamped", {}, kLaptop, 1.0f, {Point{233, 55}, {900, 712}, {620, 600}}},
        PlaceCase{"TwiceTheScaleClampedToTheScreen", {}, kFullHd, 2.0f, {Point{60, 0}, {1800, 1080}, {1240, 1080}}},
        PlaceCase{"SavedPlaceAndSizeComeBack", {Point{100, 50}, Size{700, 800}}, kFullHd, 1.0f,
                  {Point{100, 50}, {700, 800}, {620, 600}}},
        PlaceCase{"SavedSizeInPointsFollowsTheScale", {Point{100, 50}, Size{700, 500}}, kFullHd, 1.5f,
                  {Point{100, 50}, {1050, 900}, {930, 900}}},
        PlaceCase{"OnTheSecondMonitor", {Point{2000, 100}, Size{900, 940}}, kTwoMonitors, 1.0f,
                  {Point{2000, 100}, {900, 940}, {620, 600}}},
        PlaceCase{"AMonitorGoneMeansThePrimary", {Point{2000, 100}, Size{900, 940}}, kFullHd, 1.0f,
                  {Point{510, 70}, {900, 940}, {620, 600}}},
        PlaceCase{"HangingOverTheEdgeMovesBackIn", {Point{1500, 600}, Size{900, 940}}, kFullHd, 1.0f,
                  {Point{1020, 140}, {900, 940}, {620, 600}}},
        PlaceCase{"NoMonitorKnown", {Point{5, 5}, std::nullopt}, Desktop{}, 2.0f, {std::nullopt, {1800, 1880}, {1240, 1200}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dock's room comes off the monitor it lies along, and only off that one.
TEST(DockRoom, ComesOffTheMonitorsItLiesAlong) {
    using ui::Edge;
    using ui::Strut;
    // The bounding box of both monitors: 1920+2560 = 4480 wide and 1440 high, the taller one's
    // height.
    const Size screen{4480, 1440};  // 1920x1080 at 0,0 beside 2560x1440 at 1920,0
    const Rect left{0, 0, 1920, 1080}, right{1920, 0, 2560, 1440};
    // A strut here is an edge, a depth, and an inclusive span along that edge: 0..1919 covers
    // exactly the left monitor's 1920 columns.
    struct Case {
        const char* name;
        std::vector<Strut> struts;
        Rect left, right;
    };
    const Case cases[] = {
        {"none", {}, left, right},
        {"a top panel over the left monitor only", {{Edge::Top, 33, 0, 1919}}, {0, 33, 1920, 1047}, right},
        {"a bottom panel over the whole screen",
         {{Edge::Bottom, 40, 0, 4479}},
         {0, 0, 1920, 1080},  // the screen's bottom edge lies below this monitor
         {1920, 0, 2560, 1400}},
        {"a dock on the right edge and a top bar on the right monitor",
         {{Edge::Right, 64, 0, 1439}, {Edge::Top, 30, 1920, 4479}},
         left,
         {1920, 30, 2496, 1410}},
        {"a left panel", {{Edge::Left, 48, 0, 1079}}, {48, 0, 1872, 1080}, right},
        {"a strut that leaves nothing is not believed", {{Edge::Top, 5000, 0, 4479}}, left, right},
    };
    // Each strut set is applied to each monitor on its own, so a strut over one monitor must leave
    // the other untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::less_struts(left, screen, c.struts), c.left);
        EXPECT_EQ(ui::less_struts(right, screen, c.struts), c.right);
    }
}

TEST(WindowPrefsFile, RoundTripAndDamagedValues) {
    // The file already holds an unrelated key and a stale width. The expected text shows the width
    // rewritten in its old place, the other window keys appended after it, and the unrelated key
    // kept.
    config::Preferences prefs = config::Preferences::parse("notifications=off\nwindow.width=700\n");
    // A negative x must survive the round trip, as for a monitor left of the primary.
    const WindowPrefs window{Point{-1200, 40}, Size{800, 650}, true, 512};
    resident::write_window_prefs(prefs, window);
    EXPECT_EQ(resident::read_window_prefs(prefs), window);
    EXPECT_EQ(prefs.format(),
              "# hushlink: preferences\nnotifications=off\nwindow.width=800\nwindow.x=-1200\nwindow.y=40\n"
              "window.height=650\nwindow.exchange_panel=true\nwindow.exchange_panel_width=512\n");

    // Each window value is broken in its own way: x without y, a zero width, a non-numeric height,
    // a flag that is neither true nor false, and a negative panel width.
    const WindowPrefs damaged = resident::read_window_prefs(config::Preferences::parse(
        "window.x=10\nwindow.width=0\nwindow.height=abc\nwindow.exchange_panel=maybe\nwindow.exchange_panel_width=-3\n"));
    EXPECT_EQ(damaged, WindowPrefs{}) << "half a position, a zero or foreign size: nothing saved";
}

// The window's preferences as GuiApp keeps them: loaded at start, written a
// second after the last change, at once on hide and on quit.
TEST(WindowPrefsSaving, SettledChangesHideAndQuit) {
    AppRig rig(AppRig::with_tray());
    // Goes through the rig rather than the resident program, so the GuiApp's panel state is loaded
    // as well; the two checks below depend on it.
    rig.use_preferences(config::Preferences::parse("reconnect=on\nwindow.exchange_panel=true\n"
                                                        "window.exchange_panel_width=512\n"));
    EXPECT_TRUE(rig.app->protocol_panel_shown);
    EXPECT_EQ(rig.app->protocol_panel_width, 512.0f);
    rig.resident->start();

    // Every time is passed in explicitly from the clock's epoch, so the settling delay is checked
    // without waiting.
    const ui::Clock::time_point t0{};
    rig.resident->window_opened(Point{10, 20}, Size{900, 940});
    rig.resident->save_preferences_when_settled(t0 + std::chrono::seconds(5));
    // Even five seconds after opening, nothing is written, because the first geometry is only the
    // baseline.
    EXPECT_TRUE(rig.preference_saves->empty()) << "opening is no change";

    rig.resident->window_moved(Point{30, 40}, Size{900, 940}, t0);
    rig.resident->window_moved(Point{50, 60}, Size{800, 700}, t0 + std::chrono::milliseconds(500));
    // The last move was at 500 ms. At 1400 ms only 900 ms have passed; at 1500 ms the full second
    // has, and one save follows.
    rig.resident->save_preferences_when_settled(t0 + std::chrono::milliseconds(1400));
    EXPECT_TRUE(rig.preference_saves->empty()) << "still moving";
    rig.resident->save_preferences_when_settled(t0 + std::chrono::milliseconds(1500));
    ASSERT_EQ(rig.preference_saves->size(), 1u);
    const config::Preferences& saved = rig.preference_saves->back();
    EXPECT_EQ(saved.get("reconnect"), "on") << "other keys stay";
    EXPECT_EQ(resident::read_window_prefs(saved), (WindowPrefs{Point{50, 60}, Size{800, 700}, true, 512}));
    // A later call with no move since the save must not write again.
    rig.resident->save_preferences_when_settled(t0 + std::chrono::seconds(10));
    EXPECT_EQ(rig.preference_saves->size(), 1u) << "nothing new";

    rig.resident->window_moved(Point{70, 80}, Size{800, 700}, t0 + std::chrono::seconds(11));
    // The move at 11 s has not settled, yet hiding writes it at once.
    rig.resident->hide_or_quit(rig.shell);
    ASSERT_EQ(rig.preference_saves->size(), 2u) << "hiding writes at once";
    EXPECT_EQ(resident::read_window_prefs(rig.preference_saves->back()).position, (Point{70, 80}));

    rig.resident->window_moved(Point{90, 100}, Size{800, 700}, t0 + std::chrono::seconds(12));
    rig.resident->quit(rig.shell);
    ASSERT_EQ(rig.preference_saves->size(), 3u) << "quitting writes at once";
    // Quitting already wrote; on_exit with no change since must add no fourth save.
    rig.resident->on_exit();
    EXPECT_EQ(rig.preference_saves->size(), 3u);
}

// Wayland tells no window where it is: a size is still kept, and the place
// saved in an X11 session stays for the next one; none is made up.
TEST(WindowPrefsSaving, WithoutAPositionTheSavedOneStays) {
    const ui::Clock::time_point t0{};
    for (const bool saved_place : {true, false}) {
        SCOPED_TRACE(saved_place);
        AppRig rig(AppRig::with_tray());
        rig.resident->use_preferences(config::Preferences::parse(saved_place ? "window.x=10\nwindow.y=20\n" : ""));
        rig.resident->start();
        // A null position stands for a session that reports no window place, as the comment above
        // says of Wayland.
        rig.resident->window_opened(std::nullopt, Size{900, 940});
        rig.resident->window_moved(std::nullopt, Size{800, 700}, t0);
        rig.resident->save_preferences_when_settled(t0 + std::chrono::seconds(1));
        ASSERT_EQ(rig.preference_saves->size(), 1u);
        const WindowPrefs window = resident::read_window_prefs(rig.preference_saves->back());
        EXPECT_EQ(window.size, (Size{800, 700}));
        // With no reported place, the saved one is carried over unchanged, or stays absent when
        // there was none.
        EXPECT_EQ(window.position, saved_place ? std::optional<Point>(Point{10, 20}) : std::nullopt);
        // Each pass quits and exits its own rig before the next is built.
        rig.resident->quit(rig.shell);
        rig.resident->on_exit();
    }
}

}  // namespace
}  // namespace hushlink::test
