// What the user chose survives a full disk: a save that fails stays to be
// done, is tried again after a while and at quit, and is said once in the
// log. A configuration file that cannot be read is never written over. The
// real files, in a directory of the test's own; the disk fills up by a file
// size limit (config/disk_full.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/config.hpp"
#include "config/disk_full.hpp"
#include "config/preferences.hpp"
#include "resident/fakes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::test {
namespace {

using namespace std::chrono_literals;
using tray::TrayRequest;

constexpr const char* kAddress = "AA:BB:CC:DD:EE:FF";

std::size_t count_lines_starting(const std::deque<std::string>& lines, std::string_view start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [start](const std::string& l) { return l.starts_with(start); }));
}

class ASaving : public ::testing::Test {
protected:
    ResidentRig::Options options() {
        ResidentRig::Options o;
        o.tray = true;
        o.files = true;
        return o;
    }
    std::string preferences_text() { return read_file(dir_ / "hushlink" / "preferences"); }
    std::string config_text() { return read_file(dir_ / "hushlink" / "config"); }

    TempDir dir_{"hushlink-saving"};
    ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path().c_str()};
};

TEST_F(ASaving, NotificationsTurnedOffOnAFullDiskAreWrittenAtQuit) {
    ResidentRig rig(options());
    rig.resident->start();
    {
        config::testing::DiskFull full(0);
        ASSERT_TRUE(rig.tray->notifications.write(false));
        rig.frame();
    }
    EXPECT_FALSE(rig.resident->notifications_enabled());
    EXPECT_EQ(preferences_text().find("notifications=false"), std::string::npos);
    rig.resident->on_exit();
    EXPECT_NE(preferences_text().find("notifications=false"), std::string::npos) << preferences_text();
    EXPECT_FALSE(config::load_preferences().get_bool(resident::kNotificationsKey, true));
}

// The window's place: the failed save is tried again after a growing wait,
// while the disk is still full too, and the log says so once.
TEST_F(ASaving, TheWindowsPlaceIsRetriedUntilItIsWritten) {
    ResidentRig rig(options());
    rig.resident->start();
    const auto start = *rig.clock;
    rig.resident->window_moved(ui::Point{120, 80}, ui::Size{800, 600}, start);
    rig.advance(resident::kPreferencesSettle);
    {
        config::testing::DiskFull full(0);
        rig.resident->save_preferences_when_settled(*rig.clock);
        const auto first_retry = rig.resident->next_due();
        ASSERT_TRUE(first_retry);
        EXPECT_EQ(*first_retry, *rig.clock + session::kSaveRetryFirst);
        rig.advance(session::kSaveRetryFirst);
        rig.resident->save_preferences_when_settled(*rig.clock);
        EXPECT_EQ(rig.resident->next_due(), *rig.clock + 2 * session::kSaveRetryFirst) << "the wait grows";
    }
    EXPECT_EQ(preferences_text().find("window.x=120"), std::string::npos);
    rig.advance(2 * session::kSaveRetryFirst);
    rig.resident->save_preferences_when_settled(*rig.clock);
    EXPECT_NE(preferences_text().find("window.x=120"), std::string::npos) << preferences_text();
    EXPECT_EQ(rig.resident->next_due(), std::nullopt);
    EXPECT_EQ(count_lines_starting(rig.resident->session.log_lines(), "Настройки окна не сохранены"), 1u);
}

// The saved device: written on connection, or as soon as the disk has room
// again, not only at the next connection.
TEST_F(ASaving, TheSavedDeviceIsRetriedAndWrittenAtQuit) {
    for (const bool at_quit : {false, true}) {
        SCOPED_TRACE(at_quit ? "at quit" : "retried");
        std::filesystem::remove_all(dir_ / "hushlink");
        ResidentRig rig(options());
        rig.resident->start();
        {
            config::testing::DiskFull full(0);
            rig.event(ev::Connected{protocol::Model::p30i(), kAddress, 10});
            rig.frame();
            rig.advance(session::kSaveRetryFirst);
            rig.frame();  // tried again, still full
        }
        EXPECT_EQ(config::load_config().mac, std::nullopt);
        if (at_quit) {
            rig.resident->on_exit();
        } else {
            EXPECT_EQ(rig.resident->next_due(), *rig.clock + 2 * session::kSaveRetryFirst);
            rig.advance(2 * session::kSaveRetryFirst);
            rig.frame();
        }
        EXPECT_EQ(config::load_config(), (config::SavedDevice{protocol::Model::p30i(), kAddress, 10}));
        EXPECT_EQ(count_lines_starting(rig.resident->session.log_lines(), "Устройство не сохранено"), 1u);
    }
}

// A Latin-1 comment costs that line: the device is still offered in the tray.
TEST_F(ASaving, AConfigWithALatin1CommentKeepsTheSavedDevice) {
    std::filesystem::create_directories(dir_ / "hushlink");
    write_file(dir_ / "hushlink" / "config",
               std::string("# hushlink\n# r\xe9glages\nmac=") + kAddress + "\nchannel=10\nmodel=A3959\n");
    ResidentRig::Options o = options();
    o.saved = config::load_config();
    ResidentRig rig(std::move(o));
    rig.resident->start();
    const auto menu = rig.resident->tray_menu();
    EXPECT_TRUE(std::any_of(menu.items.begin(), menu.items.end(),
                            [](const tray::MenuItem& item) { return item.label == "Подключить P30i"; }));
}

// A file that could not be read is said once at start and never written over.
TEST_F(ASaving, AnUnreadableConfigIsNeverReplaced) {
    std::filesystem::create_directories(dir_ / "hushlink");
    const std::string huge = std::string("mac=") + kAddress + "\n#" + std::string(9 << 20, 'x') + "\n";
    write_file(dir_ / "hushlink" / "config", huge);
    ResidentRig::Options o = options();
    o.saved = config::load_config();
    ResidentRig rig(std::move(o));
    rig.resident->start();
    rig.event(ev::Connected{protocol::Model::p30i(), "11:22:33:44:55:66", 4});
    rig.frame();
    rig.resident->on_exit();
    EXPECT_TRUE(config_text() == huge) << "the file was replaced";
    const auto lines = rig.resident->session.log_lines();
    EXPECT_EQ(count_lines_starting(lines, "Файл конфигурации не прочитан, он не будет перезаписан: "), 1u);
    EXPECT_EQ(count_lines_starting(lines, "Устройство не сохранено"), 0u);
}

}  // namespace
}  // namespace hushlink::test
