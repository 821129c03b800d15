#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace hushlink::config {
namespace {

using protocol::Model;

const protocol::ModelInfo& entry(std::string_view id) { return *protocol::find_by_id(id); }

// ---------------------------------------------------------------------------
// The text rules.

struct ParseCase {
    const char* name;
    std::string text;
    SavedDevice expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ConfigText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConfigText, GivesTheRecord) { EXPECT_EQ(parse_config(GetParam().text), GetParam().expected); }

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

TEST(ConfigFormat, WritesTheKnownLinesInOrder) {
    EXPECT_EQ(format_config({Model::p20i(), "AA:BB:CC:DD:EE:FF", 10}),
              "# hushlink\nmac=AA:BB:CC:DD:EE:FF\nchannel=10\nmodel=A3949\n");
    EXPECT_EQ(format_config({Model::generic(entry("A3947")), std::nullopt, 0}), "# hushlink\nchannel=0\nmodel=A3947\n");
    EXPECT_EQ(format_config({}), "# hushlink\n");
}

// ---------------------------------------------------------------------------
// Location and file system.

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ConfigPath, XdgConfigHomeWins) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_path(), std::filesystem::path("/x/conf/hushlink/config"));
}

TEST(ConfigPath, EmptyXdgConfigHomeIsRelative) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_path(), std::filesystem::path("hushlink/config"));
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
    EXPECT_EQ(load_config(), SavedDevice{});
    save_config({Model::p30i(), "AA", 1});  // nothing to write, nothing reported
    EXPECT_EQ(load_config(), SavedDevice{});
}

// A fresh directory under the system's temporary directory.
class AConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "hushlink-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path dir_;
};

TEST_F(AConfigHome, WriteThenReadUnderXdg) {
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "deep" / "conf").c_str());
    const SavedDevice saved{Model::generic(entry("A3953")), "12:34:56:78:9A:BC", 7};
    save_config(saved);  // creates the missing directories
    EXPECT_EQ(read(dir_ / "deep" / "conf" / "hushlink" / "config"),
              "# hushlink\nmac=12:34:56:78:9A:BC\nchannel=7\nmodel=A3953\n");
    EXPECT_EQ(load_config(), saved);

    // Rewritten whole: a shorter record leaves nothing of the older text behind.
    save_config({std::nullopt, "AA", std::nullopt});
    EXPECT_EQ(read(dir_ / "deep" / "conf" / "hushlink" / "config"), "# hushlink\nmac=AA\n");
}

TEST_F(AConfigHome, WriteThenReadUnderHome) {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", dir_.c_str());
    save_config({Model::p30i(), "AA:BB:CC:DD:EE:FF", 10});
    EXPECT_EQ(read(dir_ / ".config" / "hushlink" / "config"),
              "# hushlink\nmac=AA:BB:CC:DD:EE:FF\nchannel=10\nmodel=A3959\n");
    EXPECT_EQ(load_config(), (SavedDevice{Model::p30i(), "AA:BB:CC:DD:EE:FF", 10}));
}

TEST_F(AConfigHome, MissingOrUnreadableFileGivesTheEmptyRecord) {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.c_str());
    EXPECT_EQ(load_config(), SavedDevice{});
    std::filesystem::create_directories(dir_ / "hushlink");
    {
        std::ofstream out(dir_ / "hushlink" / "config", std::ios::binary);
        out << "mac=AA\xff\n";  // not UTF-8
    }
    EXPECT_EQ(load_config(), SavedDevice{});
}

TEST_F(AConfigHome, WriteFailureIsSilent) {
    // The location is a directory, so the file cannot be created.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.c_str());
    std::filesystem::create_directories(dir_ / "hushlink" / "config");
    save_config({Model::p30i(), "AA", 1});
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "hushlink" / "config"));
    EXPECT_EQ(load_config(), SavedDevice{});
}

}  // namespace
}  // namespace hushlink::config
