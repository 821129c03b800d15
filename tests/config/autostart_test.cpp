// Starting at login: the XDG Autostart entry's text rules, where it lives, and
// turning it on and off in a temporary configuration home.

#include "config/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::config {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The entry the menu writes, byte for byte.
constexpr std::string_view kEntry = R"(
[Desktop Entry]
Type=Application
Name=hushlink
Comment=Значок hushlink в системном лотке после входа в систему
Exec=hushlink --hidden
Icon=io.github.hushlink
Terminal=false
StartupNotify=false
X-GNOME-Autostart-enabled=true
)";

constexpr std::string_view kHiddenEntry =
    "[Desktop Entry]\nType=Application\nName=hushlink\nExec=hushlink --hidden\nHidden=true\n";

TEST(AutostartEntry, IsWrittenExactly) { EXPECT_EQ(autostart_entry("hushlink"), kEntry.substr(1)); }

struct EntryCase {
    const char* name;
    std::string text;
    bool starts;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class AutostartEntryText : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AutostartEntryText, StartsOrNot) { EXPECT_EQ(entry_starts(GetParam().text), GetParam().starts); }

INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartEntryText,
    ::testing::Values(
        EntryCase{"ours", std::string(kEntry), true},
        EntryCase{"ours_hidden", std::string(kHiddenEntry), false},
        EntryCase{"hidden_with_blanks_and_crlf", "[Desktop Entry]\r\nExec=x\r\nHidden = true\r\n", false},
        EntryCase{"hidden_false", "[Desktop Entry]\nHidden=false\n", true},
        EntryCase{"gnome_disabled", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        EntryCase{"gnome_enabled", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        // Booleans are lower case; other groups and comments do not count.
        EntryCase{"capital_true_is_no_boolean", "[Desktop Entry]\nHidden=True\n", true},
        EntryCase{"hidden_in_an_action_group", "[Desktop Entry]\nExec=x\n[Desktop Action off]\nHidden=true\n", true},
        EntryCase{"commented_out", "[Desktop Entry]\n# Hidden=true\n", true},
        EntryCase{"key_with_a_locale", "[Desktop Entry]\nHidden[ru]=true\n", true},
        EntryCase{"hidden_before_any_group", "Hidden=true\n[Desktop Entry]\n", true},
        EntryCase{"hidden_after_another_group", "[Desktop Action a]\n[Desktop Entry]\nHidden=true", false},
        // Without its group a file is no entry and starts nothing; a byte order
        // mark before the group is not part of its header.
        EntryCase{"empty", "", false},
        EntryCase{"no_group", "Exec=x\n", false},
        EntryCase{"bom_then_hidden", "\xEF\xBB\xBF[Desktop Entry]\nHidden=true\n", false},
        EntryCase{"bom_then_enabled", "\xEF\xBB\xBF[Desktop Entry]\nExec=x\n", true},
        EntryCase{"bytes_before_the_header", "xx[Desktop Entry]\nExec=x\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutostartPlaces, FollowTheBaseDirectoryRules) {
    struct Case {
        const char* xdg_config_home;
        const char* home;
        const char* xdg_config_dirs;
        std::optional<fs::path> user;
        std::vector<fs::path> system;
    };
    const std::vector<Case> cases = {
        {"/cfg", "/home/u", nullptr, fs::path("/cfg/autostart/hushlink.desktop"),
         {"/etc/xdg/autostart/hushlink.desktop"}},
        {"relative", "/home/u", "", fs::path("/home/u/.config/autostart/hushlink.desktop"),
         {"/etc/xdg/autostart/hushlink.desktop"}},
        {nullptr, nullptr, "/a:relative::/b/", std::nullopt,
         {"/a/autostart/hushlink.desktop", "/b/autostart/hushlink.desktop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg_config_dirs != nullptr ? c.xdg_config_dirs : "(unset)");
        ScopedEnv config_home("XDG_CONFIG_HOME", c.xdg_config_home);
        ScopedEnv home("HOME", c.home);
        ScopedEnv config_dirs("XDG_CONFIG_DIRS", c.xdg_config_dirs);
        const AutostartPlaces places = autostart_places("hushlink");
        EXPECT_EQ(places.program, "hushlink");
        EXPECT_EQ(places.user, c.user);
        EXPECT_EQ(places.system, c.system);
    }
}

// Which name the entry starts: the bare one only when PATH leads to the very
// executable that is running, else its absolute path, quoted where the Exec
// key needs it.
TEST(AutostartCommand, IsTheBareNameOnlyWhenPathFindsTheRunningExecutable) {
    const TempDir dir("hushlink-exec");
    const auto executable = [&](const fs::path& path, fs::perms perms = fs::perms::owner_all) {
        fs::create_directories(path.parent_path());
        test::write_file(path, "#!/bin/sh\n");
        fs::permissions(path, perms);
        return path;
    };
    const fs::path self = executable(dir / "build" / "hushlink");
    executable(dir / "other" / "hushlink");                             // another program of that name
    executable(dir / "plain" / "hushlink", fs::perms::owner_read);      // not executable: skipped
    fs::create_directories(dir / "bin");
    fs::create_symlink(self, dir / "bin" / "hushlink");                 // a link to the running one
    const fs::path odd = executable(dir / "my $dir\\50%" / "hushlink");
    const std::string root = dir.path().string();

    struct Case {
        fs::path self;
        std::string path_list;
        std::string command;
    };
    const std::vector<Case> cases = {
        {self, root + "/build", "hushlink"},
        {self, "/nonexistent::" + root + "/plain:" + root + "/build", "hushlink"},
        {self, root + "/bin", "hushlink"},
        {dir / "bin" / "hushlink", root + "/build", "hushlink"},           // started through the link
        {self, root + "/other:" + root + "/build", self.string()},         // PATH starts the other one
        {self, root + "/other", self.string()},
        {self, "", self.string()},
        {self, "build", self.string()},                                    // relative: meaningless at login
        {dir / "bin" / "hushlink", "", self.string()},                     // the link's target is named
        {odd, "", "\"" + root + "/my \\$dir\\\\\\\\50%%/hushlink\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.self.string() + " on PATH=" + c.path_list);
        EXPECT_EQ(autostart_command("hushlink", c.self, c.path_list), c.command);
    }
}

// The places carry the command for the running executable itself.
TEST(AutostartCommand, FollowsTheRunningExecutable) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string name = self.filename().string();
    {
        ScopedEnv path("PATH", self.parent_path().c_str());
        EXPECT_EQ(autostart_places(name).command, name);
    }
    ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(autostart_places(name).command, self.string());
}

// A user directory and a system directory of our own.
class AutostartOnDisk : public ::testing::Test {
protected:
    AutostartPlaces places(const std::string& program = "hushlink") const {
        return AutostartPlaces{program, user_entry(program), {dir_ / "system" / "autostart" / (program + ".desktop")}, {}};
    }
    fs::path user_entry(const std::string& program = "hushlink") const {
        return dir_ / "home" / "autostart" / (program + ".desktop");
    }
    void system_entry(std::string_view text) const {
        const fs::path path = places().system.front();
        fs::create_directories(path.parent_path());
        test::write_file(path, text);
    }

    TempDir dir_{"hushlink-autostart"};
};

TEST_F(AutostartOnDisk, OnWritesTheEntryAndOffRemovesIt) {
    EXPECT_FALSE(autostart_enabled(places()));

    ASSERT_TRUE(set_autostart(places(), true));  // the directory is created
    EXPECT_EQ(test::read_file(user_entry()), kEntry.substr(1));
    EXPECT_TRUE(autostart_enabled(places()));
    ASSERT_TRUE(set_autostart(places(), true));  // twice is once
    EXPECT_TRUE(autostart_enabled(places()));

    ASSERT_TRUE(set_autostart(places(), false));
    EXPECT_FALSE(fs::exists(user_entry()));
    EXPECT_FALSE(autostart_enabled(places()));
    EXPECT_TRUE(set_autostart(places(), false)) << "off without a file is no error";

    // Another program (the demo) has an entry of its own.
    ASSERT_TRUE(set_autostart(places("hushlink-demo"), true));
    EXPECT_FALSE(autostart_enabled(places()));
    EXPECT_NE(test::read_file(user_entry("hushlink-demo")).find("\nExec=hushlink-demo --hidden\n"),
              std::string::npos);
}

// The user's own entry (own Exec, extra keys): on leaves an enabled one as it
// is; off and on again only change whether it starts, every other line kept.
TEST_F(AutostartOnDisk, TheUsersOwnEntryIsKept) {
    const std::string own = "# mine\n[Desktop Entry]\nType=Application\nName=hushlink\nExec=/opt/hl/hushlink --hidden -v\n"
                            "X-Mine=1\n[Desktop Action quit]\nExec=true\n";
    fs::create_directories(user_entry().parent_path());
    test::write_file(user_entry(), own);
    EXPECT_TRUE(autostart_enabled(places()));
    ASSERT_TRUE(set_autostart(places(), true));
    EXPECT_EQ(test::read_file(user_entry()), own);

    ASSERT_TRUE(set_autostart(places(), false));
    const std::string hidden = "# mine\n[Desktop Entry]\nType=Application\nName=hushlink\nExec=/opt/hl/hushlink --hidden -v\n"
                               "X-Mine=1\nHidden=true\n[Desktop Action quit]\nExec=true\n";
    EXPECT_EQ(test::read_file(user_entry()), hidden);
    EXPECT_FALSE(autostart_enabled(places()));

    ASSERT_TRUE(set_autostart(places(), true));
    EXPECT_EQ(test::read_file(user_entry()),
              "# mine\n[Desktop Entry]\nType=Application\nName=hushlink\nExec=/opt/hl/hushlink --hidden -v\n"
              "X-Mine=1\nHidden=false\nX-GNOME-Autostart-enabled=true\n[Desktop Action quit]\nExec=true\n");
    EXPECT_TRUE(autostart_enabled(places()));
}

TEST_F(AutostartOnDisk, AUserEntryThatSaysHiddenIsOff) {
    fs::create_directories(user_entry().parent_path());
    test::write_file(user_entry(), kHiddenEntry);
    EXPECT_FALSE(autostart_enabled(places()));
    ASSERT_TRUE(set_autostart(places(), true));
    EXPECT_TRUE(autostart_enabled(places()));
}

// A system entry starts the program unless a user entry hides it; turning it
// off must write that user entry, since removing ours would not be enough.
TEST_F(AutostartOnDisk, ASystemEntryIsOverriddenByAHiddenUserEntry) {
    system_entry(kEntry);
    EXPECT_TRUE(autostart_enabled(places()));

    ASSERT_TRUE(set_autostart(places(), false));
    EXPECT_EQ(test::read_file(user_entry()), kHiddenEntry);
    EXPECT_FALSE(autostart_enabled(places()));

    ASSERT_TRUE(set_autostart(places(), true));
    EXPECT_EQ(test::read_file(user_entry()), kEntry.substr(1));
    EXPECT_TRUE(autostart_enabled(places()));

    // A system entry that is itself hidden needs no user entry to be off.
    system_entry(kHiddenEntry);
    ASSERT_TRUE(set_autostart(places(), false));
    EXPECT_FALSE(fs::exists(user_entry()));
    EXPECT_FALSE(autostart_enabled(places()));
}

TEST_F(AutostartOnDisk, AnEntryThatCannotBeReadOrReplacedIsReported) {
    // A directory where the file should be: it starts nothing and cannot be
    // written over or removed.
    fs::create_directories(user_entry() / "inside");
    system_entry(kEntry);
    EXPECT_FALSE(autostart_enabled(places())) << "the user's place decides, even when unreadable";

    const auto on = set_autostart(places(), true);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().message(), "не удалось записать " + user_entry().string());
    EXPECT_NE(on.error().cause(), nullptr);

    fs::remove_all(places().system.front());
    const auto off = set_autostart(places(), false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message(), "не удалось удалить " + user_entry().string());
    ASSERT_NE(off.error().cause(), nullptr);
    EXPECT_NE(off.error().cause()->message().find("(os error 39)"), std::string::npos)
        << off.error().full_text();

    AutostartPlaces nowhere = places();
    nowhere.user.reset();
    EXPECT_FALSE(set_autostart(nowhere, true));
}

// The entry is a valid desktop entry, as the session's autostart reads it.
TEST_F(AutostartOnDisk, TheEntryValidates) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate not found";
    }
    // The bare name, and an absolute path that needs every kind of quoting.
    for (const std::string& exec : {std::string(), autostart_command("hushlink", "/opt/my $dir\\50%/hushlink", "")}) {
        AutostartPlaces where = places();
        where.command = exec;
        ASSERT_TRUE(set_autostart(where, true));
        if (!exec.empty()) {
            EXPECT_NE(test::read_file(user_entry()).find("\nExec=" + exec + " --hidden\n"), std::string::npos);
        }
        const std::string command = "desktop-file-validate '" + user_entry().string() + "' 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        EXPECT_EQ(::pclose(pipe), 0) << output;
        EXPECT_EQ(output, "");
    }
}

}  // namespace
}  // namespace hushlink::config
