// The preferences file: its text rules, unknown keys kept, and the file
// beside the configuration file.

#include "config/preferences.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "config/config.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::config {
namespace {

TEST(PreferencesText, ReadsTheConfigurationSyntaxAndKeepsUnknownKeysInOrder) {
    // The lines below exercise each parsing rule: the comment, the padding and CR around "=", a
    // second "=", a line without "=", an empty key, and a key given twice. In the formatted text,
    // a repeated key keeps the place of its first line and the value of its last, so window.width
    // comes first with 1000.
    const Preferences p = Preferences::parse(
        "# written by a newer hushlink\n"
        "  window.width = 900 \r\n"
        "future.key=a=b\n"
        "no equals sign\n"
        "=no key\n"
        "notifications=off\n"
        "window.width=1000\n");
    EXPECT_EQ(p.get("window.width"), "1000") << "the last line of a key wins";
    EXPECT_EQ(p.get("future.key"), "a=b") << "only the first = splits";
    EXPECT_FALSE(p.get_bool("notifications", true));
    EXPECT_EQ(p.format(),
              "# hushlink: preferences\n"
              "window.width=1000\n"
              "future.key=a=b\n"
              "notifications=off\n");
    // The formatted text parses back to an equal object, so the header line written by format() is
    // read as a comment and adds no key.
    EXPECT_EQ(Preferences::parse(p.format()), p);
}

TEST(PreferencesText, TypedValues) {
    // get_int takes a leading sign, as in -42 and +7, but gives nullopt for trailing text such as
    // 7px and for a value too large to fit.
    Preferences p = Preferences::parse("a=Yes\nb=0\nc=maybe\nn=-42\nm=+7\nx=7px\nbig=99999999999999999999\n");
    EXPECT_TRUE(p.get_bool("a", false));
    EXPECT_FALSE(p.get_bool("b", true));
    EXPECT_TRUE(p.get_bool("c", true)) << "an unreadable value falls back";
    EXPECT_TRUE(p.get_bool("missing", true));
    EXPECT_EQ(p.get_int("n"), -42);
    EXPECT_EQ(p.get_int("m"), 7);
    EXPECT_EQ(p.get_int("x"), std::nullopt);
    EXPECT_EQ(p.get_int("big"), std::nullopt);
    p.set_int("n", 5);
    p.set_bool("b", true);
    p.erase("c");
    // set_int and set_bool replace a value where its key already stands, and untouched values keep
    // their spelling: a=Yes and m=+7 are not rewritten as true and 7.
    EXPECT_EQ(p.format(), "# hushlink: preferences\na=Yes\nb=true\nn=5\nm=+7\nx=7px\nbig=99999999999999999999\n");
}

TEST(PreferencesText, KeysAndValuesThatWouldBreakTheFileAreRefused) {
    Preferences p;
    // Each of these keys is refused without an error: empty, containing "=" or a newline, starting
    // with "#", or with leading space. Refused keys leave no entry.
    for (const char* key : {"", "a=b", "#a", "a\nb", " a"}) p.set(key, "1");
    p.set("ok", "line\nbreak");
    EXPECT_TRUE(p.entries().empty());
}

TEST(PreferencesFile, LivesBesideTheConfigurationFileAndSurvivesARoundTrip) {
    test::TempDir home("hushlink-prefs");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    // The path is $XDG_CONFIG_HOME/hushlink/preferences, which is the configuration file's
    // directory.
    ASSERT_EQ(preferences_path(), home / "hushlink" / "preferences");
    // A missing file loads as empty preferences rather than as unreadable.
    EXPECT_TRUE(load_preferences().entries().empty()) << "no file yet";

    Preferences p = Preferences::parse("other=kept\n");
    p.set_int("window.x", 10);
    ASSERT_TRUE(save_preferences(p));
    EXPECT_EQ(test::read_file(home / "hushlink" / "preferences"), "# hushlink: preferences\nother=kept\nwindow.x=10\n");
    EXPECT_EQ(load_preferences(), p);
    EXPECT_FALSE(std::filesystem::exists(home / "hushlink" / "config")) << "the configuration file is not touched";
}

// One bad byte costs its line, not the file; a file that cannot be read
// (here: over 64 KiB) is never saved over, and the save says why.
TEST(PreferencesFile, ABadByteCostsItsLineAndAnUnreadableFileIsNeverOverwritten) {
    test::TempDir home("hushlink-prefs");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    const auto path = home / "hushlink" / "preferences";
    std::filesystem::create_directories(path.parent_path());

    // The 0xff byte costs only the window.x line, and the lines around it still load.
    test::write_file(path, "reconnect=true\nwindow.x=1\xff\nnotifications=false\n");
    const Preferences read = load_preferences();
    EXPECT_FALSE(read.unreadable());
    EXPECT_TRUE(read.get_bool("reconnect", false));
    EXPECT_FALSE(read.get_bool("notifications", true));
    EXPECT_EQ(read.get("window.x"), std::nullopt);

    // The "# " comment line alone holds max_preferences_bytes bytes, so the file passes the size
    // limit and loads as unreadable.
    const std::string big = "reconnect=true\n# " + std::string(max_preferences_bytes, 'x') + "\n";
    test::write_file(path, big);
    Preferences unread = load_preferences();
    ASSERT_TRUE(unread.unreadable());
    unread.set_int("window.x", 5);
    const auto saved = save_preferences(unread);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), fmt::format("файл {} не прочитан и не перезаписан", path.string()));
    EXPECT_EQ(test::read_file(path), big);
}

TEST(PreferencesFile, NoLocationNoFile) {
    // With neither variable set there is no location: load gives empty preferences and save fails.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    test::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(preferences_path(), std::nullopt);
    EXPECT_TRUE(load_preferences().entries().empty());
    EXPECT_FALSE(save_preferences(Preferences{}));
}

}  // namespace
}  // namespace hushlink::config
