/*
 * Checks the device record kept between runs. parse_config turns key=value text into a
 * SavedDevice, format_config writes one back, and config_path picks the file's place from
 * XDG_CONFIG_HOME or HOME. load_config and save_config join these to the disk. Each path test sets
 * the environment through ScopedEnv before calling, so config_path reads exactly those values.
 * Each file test points the environment at its own TempDir and stages a failure with DiskFull, a
 * FIFO, a link or a directory; the saved device, or the file that is already there, must come
 * through untouched.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

#include "config/disk_full.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::config {
namespace {

using protocol::Model;

// Dereferences the lookup with no check, so every id passed here must be one the catalog knows;
// the tests use it to build the Model values they expect.
const protocol::ModelInfo& entry(std::string_view id) { return *protocol::find_by_id(id); }

// ---------------------------------------------------------------------------
// The text rules.

struct ParseCase {
    const char* name;
    std::string text;
    // The record parse_config must return: a field left as std::nullopt is one the text never set,
    // or one that a later line removed.
    SavedDevice expected;
};

// gtest prints the case's name instead of its bytes, so a failure reports which text broke.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ConfigText : public ::testing::TestWithParam<ParseCase> {};

// Each case is parsed on its own, so no state carries over between cases.
TEST_P(ConfigText, GivesTheRecord) { EXPECT_EQ(parse_config(GetParam().text), GetParam().expected); }

// The cases fix the rules. A later valid line replaces an earlier one. An empty mac is ignored,
// while an empty, negative, non-numeric or out-of-range channel clears an earlier channel (256
// clears 5, but 0 and +12 are kept). model=auto or an unknown id clears the model. A name gives a
// generic model and a lower-case id gives a catalog one. Keys match case-sensitively after blanks
// are trimmed, including non-ASCII blanks. A hash starts a comment only as the line's first
// non-blank character.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigText,
    ::testing::Values(
        ParseCase{"empty", "", {}},
        ParseCase{"written_by_the_window", "# hushlink\nmac=AA:BB:CC:DD:EE:FF\nchannel=10\nmodel=A3959\n",
                  {Model::p30i(), "AA:BB:CC:DD:EE:FF", 10}},
        ParseCase{"only_mac", "mac=00:11:22:33:44:55\n", {std::nullopt, "00:11:22:33:44:55", std::nullopt}},
        ParseCase{"no_header_no_final_newline", "channel=3", {std::nullopt, std::nullopt, 3}},
        ParseCase{"empty_mac_keeps_earlier", "mac=AA\nmac=\nmac =  \n", {std::nullopt, "AA", std::nullopt}},
        ParseCase{"later_mac_replaces", "mac=AA\nmac=BB\n", {std::nullopt, "BB", std::nullopt}},
        ParseCase{"bad_channel_removes_earlier", "channel=5\nchannel=256\n", {}},
        ParseCase{"word_channel_removes_earlier", "channel=5\nchannel=ten\n", {}},
        ParseCase{"empty_channel_removes_earlier", "channel=5\nchannel=\n", {}},
        ParseCase{"channel_zero", "channel=0\n", {std::nullopt, std::nullopt, 0}},
        ParseCase{"channel_plus", "channel=+12\n", {std::nullopt, std::nullopt, 12}},
        ParseCase{"channel_minus", "channel=-1\n", {}},
        ParseCase{"capital_key_ignored", "MAC=AA\nChannel=1\n", {}},
        ParseCase{"blanks_around_key_and_value", " mac  =\t AA:BB \n", {std::nullopt, "AA:BB", std::nullopt}},
        ParseCase{"crlf_line_ends", "mac=AA\r\nchannel=4\r\n", {std::nullopt, "AA", 4}},
        ParseCase{"unicode_blanks_trimmed", "\u00a0mac=AA\u3000\n", {std::nullopt, "AA", std::nullopt}},
        ParseCase{"model_auto_gives_none", "model=A3959\nmodel=auto\n", {}},
        ParseCase{"model_unknown_gives_none", "model=A3959\nmodel=Q99\n", {}},
        ParseCase{"model_by_name", "model=soundcore Liberty 4\n",
                  {Model::generic(entry("A3953")), std::nullopt, std::nullopt}},
        ParseCase{"model_catalog", "model=a3956\n", {Model::catalog(entry("A3956")), std::nullopt, std::nullopt}},
        ParseCase{"comments_anywhere", "# hushlink\n  # mac=AA\nmac=BB\n#channel=1\n",
                  {std::nullopt, "BB", std::nullopt}},
        ParseCase{"hash_inside_value_is_kept", "mac=AA#1\n", {std::nullopt, "AA#1", std::nullopt}},
        ParseCase{"value_may_contain_equals", "mac=a=b=c\n", {std::nullopt, "a=b=c", std::nullopt}},
        ParseCase{"line_without_equals_skipped", "mac\nmac=AA\nrubbish\n", {std::nullopt, "AA", std::nullopt}},
        ParseCase{"unknown_keys_skipped", "volume=3\nmac=AA\n", {std::nullopt, "AA", std::nullopt}},
        ParseCase{"empty_key", "=AA\n", {}}));

// The header comes first, then mac, channel and model in that order, and each unset field is left
// out; a channel of 0 is still written, so presence rather than value decides.
TEST(ConfigFormat, WritesTheKnownLinesInOrder) {
    EXPECT_EQ(format_config({Model::p20i(), "AA:BB:CC:DD:EE:FF", 10}),
              "# hushlink\nmac=AA:BB:CC:DD:EE:FF\nchannel=10\nmodel=A3949\n");
    EXPECT_EQ(format_config({Model::generic(entry("A3947")), std::nullopt, 0}), "# hushlink\nchannel=0\nmodel=A3947\n");
    // An empty record still gives the header line.
    EXPECT_EQ(format_config({}), "# hushlink\n");
}

// ---------------------------------------------------------------------------
// Location and file system.

using test::ScopedEnv;

// When both are set, XDG_CONFIG_HOME is used before HOME, with hushlink/config appended to it.
TEST(ConfigPath, XdgConfigHomeWins) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_path(), std::filesystem::path("/x/conf/hushlink/config"));
}

// A value that is not an absolute path would put the file in whatever directory the
// program was started from; it counts as unset.
class IgnoredXdgConfigHome : public ::testing::TestWithParam<const char*> {};

// None of the parameters is absolute, so config_path uses HOME/.config. A leading tilde is not
// expanded, so ~/conf counts as relative.
TEST_P(IgnoredXdgConfigHome, FallsBackToHome) {
    ScopedEnv xdg("XDG_CONFIG_HOME", GetParam());
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_path(), std::filesystem::path("/home/u/.config/hushlink/config"));
}

INSTANTIATE_TEST_SUITE_P(Values, IgnoredXdgConfigHome, ::testing::Values("", "conf", "./conf", "~/conf"));

// An XDG value that is ignored is not taken as a last resort either: with HOME unset there is no
// path at all.
TEST(ConfigPath, IgnoredXdgConfigHomeWithoutHomeGivesNone) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(config_path(), std::nullopt);
}

TEST(ConfigPath, HomeDotConfigOtherwise) {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_path(), std::filesystem::path("/home/u/.config/hushlink/config"));
}

TEST(ConfigPath, NoneWithoutEither) {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(config_path(), std::nullopt);
    // With no location, load_config gives the empty record.
    EXPECT_EQ(load_config(), SavedDevice{});
    save_config({Model::p30i(), "AA", 1});  // nothing to write, nothing reported
    // The second load is still empty, which shows the save before it kept nothing anywhere.
    EXPECT_EQ(load_config(), SavedDevice{});
}

// No device: what a missing or unreadable file gives.
bool no_device(const SavedDevice& d) { return !d.model && !d.mac && !d.channel; }

// A fresh directory under the system's temporary directory.
class AConfigHome : public ::testing::Test {
protected:
    // Gives the bytes exactly as they are on disk, to compare with the text save_config should
    // write.
    std::string read(const std::filesystem::path& path) { return test::read_file(path); }
    test::TempDir dir_{"hushlink-config"};
    // This is where config_path lands when XDG_CONFIG_HOME is the fixture directory. It is set
    // after dir_ because members are initialised in declaration order.
    std::filesystem::path file_ = dir_ / "hushlink" / "config";
};

TEST_F(AConfigHome, WriteThenReadUnderXdg) {
    // No part of deep/conf exists yet, so the save must build every missing level.
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "deep" / "conf").c_str());
    const SavedDevice saved{Model::generic(entry("A3953")), "12:34:56:78:9A:BC", 7};
    save_config(saved);  // creates the missing directories
    EXPECT_EQ(read(dir_ / "deep" / "conf" / "hushlink" / "config"),
              "# hushlink\nmac=12:34:56:78:9A:BC\nchannel=7\nmodel=A3953\n");
    // Loading the written text gives back a record equal to the one saved, the generic model
    // included.
    EXPECT_EQ(load_config(), saved);

    // Rewritten whole: a shorter record leaves nothing of the older text behind.
    save_config({std::nullopt, "AA", std::nullopt});
    // The file holds exactly the new text, with no tail left from the longer record.
    EXPECT_EQ(read(dir_ / "deep" / "conf" / "hushlink" / "config"), "# hushlink\nmac=AA\n");
}

TEST_F(AConfigHome, WriteThenReadUnderHome) {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    // XDG_CONFIG_HOME is unset, so the file goes under HOME/.config, which the save creates.
    ScopedEnv home("HOME", dir_.path().c_str());
    save_config({Model::p30i(), "AA:BB:CC:DD:EE:FF", 10});
    EXPECT_EQ(read(dir_ / ".config" / "hushlink" / "config"),
              "# hushlink\nmac=AA:BB:CC:DD:EE:FF\nchannel=10\nmodel=A3959\n");
    EXPECT_EQ(load_config(), (SavedDevice{Model::p30i(), "AA:BB:CC:DD:EE:FF", 10}));
}

TEST_F(AConfigHome, MissingOrUnreadableFileGivesTheEmptyRecord) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    // Before any directory exists, the load finds no file and gives the empty record.
    EXPECT_EQ(load_config(), SavedDevice{});
    std::filesystem::create_directories(dir_ / "hushlink");
    test::write_file(file_, "mac=AA\xff\n");  // not UTF-8
    // A byte that is not UTF-8 costs only its own line, and here that line is the only mac, so no
    // field is left.
    EXPECT_EQ(load_config(), SavedDevice{});
}

TEST_F(AConfigHome, FileOver64KiBGivesTheEmptyRecord) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    std::filesystem::create_directories(dir_ / "hushlink");
    const std::string head = "mac=AA\n#";
    // Fills the file to exactly max_config_bytes: 8 bytes of head, max_config_bytes - 9 x's and a
    // newline. The assert pins that total at 65536.
    const std::string at_limit = head + std::string(max_config_bytes - head.size() - 1, 'x') + "\n";
    ASSERT_EQ(at_limit.size(), 65536u);
    test::write_file(file_, at_limit);
    EXPECT_EQ(load_config().mac, "AA");
    // One byte more, 65537, and the whole file is refused, so even the valid mac on its first line
    // is lost.
    test::write_file(file_, at_limit + "\n");
    EXPECT_TRUE(no_device(load_config()));
}

// Something other than a regular file in the file's place must neither block start-up
// (a FIFO nobody writes) nor eat memory (a link to an endless device). Each is read in a
// child process that an alarm ends if it hangs.
TEST_F(AConfigHome, NonRegularFileGivesTheEmptyRecordAtOnce) {
    // In the threadsafe style, each EXPECT_EXIT child re-runs the test binary instead of forking
    // the parent as it stands, which is the style gtest advises when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    std::filesystem::create_directories(dir_ / "hushlink");
    // Runs only in the child. If the load blocks, the alarm ends the child after five seconds with
    // a signal, which fails ExitedWithCode(0). _Exit hands back the result as the exit code
    // without running destructors or atexit handlers.
    const auto reads_empty_at_once = [] {
        ::alarm(5);
        std::_Exit(no_device(load_config()) ? 0 : 1);
    };
    // A plain open of a FIFO for reading blocks until a writer appears, so returning at once shows
    // that load_config does not wait on it.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    EXPECT_EXIT(reads_empty_at_once(), ::testing::ExitedWithCode(0), "") << "FIFO";
    std::filesystem::remove(file_);
    // /dev/zero never ends, so a read with no size bound would grow without limit.
    std::filesystem::create_symlink("/dev/zero", file_);
    EXPECT_EXIT(reads_empty_at_once(), ::testing::ExitedWithCode(0), "") << "/dev/zero";
}

TEST_F(AConfigHome, FailedWriteKeepsTheSavedDevice) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    const SavedDevice saved{Model::p30i(), "AA:BB:CC:DD:EE:FF", 10};
    // This first save succeeds and sets the text that must survive the failed one.
    save_config(saved);
    {
        // The disk fills up after 20 bytes of the new text.
        testing::DiskFull full(20);
        save_config({Model::generic(entry("A3953")), "12:34:56:78:9A:BC", 7});
    }
    // The failed write neither truncated nor replaced the old file, so the first record loads
    // again.
    EXPECT_EQ(load_config(), saved);
    // Only the config file is counted in hushlink: the half-written temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "hushlink"), {}), 1)
        << "no temporary file is left behind";
}

TEST_F(AConfigHome, RewriteKeepsThePermissions) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    save_config({Model::p30i(), "AA", 1});
    // Narrows the mode to 0600 between saves; the rewrite must carry this mode over rather than
    // give the default for a new file.
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    save_config({Model::p20i(), "BB", 2});
    EXPECT_EQ(std::filesystem::status(file_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(load_config(), (SavedDevice{Model::p20i(), "BB", 2}));
}

TEST_F(AConfigHome, WriteFailureIsSilent) {
    // The location is a directory, so the file cannot be created.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    std::filesystem::create_directories(dir_ / "hushlink" / "config");
    EXPECT_FALSE(save_config({Model::p30i(), "AA", 1})) << "the failure is returned for the window's log";
    // The failed save leaves the directory as it was, and the load then gives no device, since a
    // directory is not a readable file.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "hushlink" / "config"));
    EXPECT_TRUE(no_device(load_config()));
}

// One byte that is not UTF-8 (a Latin-1 comment) costs its line, not the device.
TEST_F(AConfigHome, ALineThatIsNotUtf8CostsThatLineAlone) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    std::filesystem::create_directories(dir_ / "hushlink");
    // Two lines hold bytes that are not UTF-8: a comment and the final mac line. Only those lines
    // are dropped, so the earlier mac is not replaced and the whole record loads.
    test::write_file(file_, "# hushlink\n# caf\xe9\nmac=AA:BB:CC:DD:EE:FF\nchannel=10\nmodel=A3959\nmac=\xff\n");
    EXPECT_EQ(load_config(), (SavedDevice{Model::p30i(), "AA:BB:CC:DD:EE:FF", 10}));
}

// A file that is there but cannot be read is never written over: the record
// read from it says why, and a save of it (with the next connection's
// values) is refused and leaves the file as it was.
struct UnreadableCase {
    const char* name;
    // Builds the unreadable thing at the config file's path.
    std::function<void(const std::filesystem::path&)> make;
};

class UnreadableConfig : public AConfigHome, public ::testing::WithParamInterface<UnreadableCase> {};

// Checks both halves. The load gives a record marked unreadable, with a message naming the path,
// and a save made from that same record is refused.
TEST_P(UnreadableConfig, IsNeverSavedOver) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.path().c_str());
    std::filesystem::create_directories(dir_ / "hushlink");
    GetParam().make(file_);
    // Only a regular file has text to compare afterwards; reading a FIFO here would block, so for
    // it and for the directory the check is skipped.
    const auto before = std::filesystem::is_regular_file(file_) ? read(file_) : std::string();

    SavedDevice loaded = load_config();
    EXPECT_TRUE(no_device(loaded));
    // The reason travels in the record itself, and the save below is given that same record, now
    // filled with new values.
    ASSERT_TRUE(loaded.unreadable);
    EXPECT_NE(loaded.unreadable->find(file_.string()), std::string::npos) << *loaded.unreadable;
    loaded.mac = "AA:BB:CC:DD:EE:FF";
    loaded.channel = 10;
    loaded.model = Model::p30i();
    // Filling in the fields does not clear unreadable, so the save is still refused.
    const auto saved = save_config(loaded);
    ASSERT_FALSE(saved);
    // The error's text must say that the file was not overwritten.
    EXPECT_NE(saved.error().full_text().find("не перезаписан"), std::string::npos) << saved.error().full_text();
    if (std::filesystem::is_regular_file(file_)) {
        EXPECT_EQ(read(file_), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableConfig,
    ::testing::Values(UnreadableCase{"Over64KiB",
                                     [](const std::filesystem::path& file) {
                                         // A valid mac line followed by a comment of
                                         // max_config_bytes x's, so the file is over the limit
                                         // even though its first line could be read.
                                         test::write_file(file, "mac=11:22:33:44:55:66\n#" +
                                                                    std::string(max_config_bytes, 'x') + "\n");
                                     }},
                      UnreadableCase{"ADirectory",
                                     [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
                      UnreadableCase{"AFifo", [](const std::filesystem::path& file) { ::mkfifo(file.c_str(), 0600); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushlink::config
