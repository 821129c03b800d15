// A module is loaded only from a place no one else can change, and only when
// the file is whole: the tests' own module copied into directories and files
// of every kind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/module_loader.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntry = "hushlink_test_entry";
constexpr const char* kName = "hushlink-test.so";
// Another user's ids, for the places only root can make in a test.
constexpr uid_t kOther = 65534;

using Entry = int (*)();

struct PlaceCase {
    const char* name;
    // Changes the directory and the module copied into it before loading.
    std::function<void(const fs::path& dir, const fs::path& file)> make;
    const char* refused;  // a part of the reason; null: it loads
    bool needs_root = false;
};

class ModulePlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ModulePlaces, LoadOnlyWhatNoOneElseCanChange) {
    const PlaceCase& c = GetParam();
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "another user's files need root";
    test::TempDir temp("hushlink-modules");
    const fs::path dir = temp / "lib";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0755));
    const fs::path file = dir / kName;
    fs::copy_file(HUSHLINK_TEST_MODULE, file);
    fs::permissions(file, fs::perms(0644));
    c.make(dir, file);

    const auto loaded = load_module_at(file, kEntry, "нет модуля");
    if (c.refused == nullptr) {
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(reinterpret_cast<Entry>(*loaded)(), 42);
    } else {
        ASSERT_FALSE(loaded) << "loaded from " << c.name;
        EXPECT_NE(loaded.error().find(c.refused), std::string::npos) << loaded.error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ModulePlaces,
    ::testing::Values(
        PlaceCase{"OwnDirectory", [](const fs::path&, const fs::path&) {}, nullptr},
        PlaceCase{"WorldWritableDirectory",
                  [](const fs::path& dir, const fs::path&) { fs::permissions(dir, fs::perms(01777)); },
                  "могут изменять другие пользователи"},
        PlaceCase{"WorldWritableFile",
                  [](const fs::path&, const fs::path& file) { fs::permissions(file, fs::perms(0666)); },
                  "файл могут изменять другие пользователи"},
        PlaceCase{"AnotherUsersDirectory",
                  [](const fs::path& dir, const fs::path&) { ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0); },
                  "принадлежит другому пользователю", true},
        PlaceCase{"AnotherUsersFile",
                  [](const fs::path&, const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0); },
                  "файл принадлежит другому пользователю", true},
        PlaceCase{"AnotherGroupMayWrite",
                  [](const fs::path& dir, const fs::path&) {
                      ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), kOther), 0);
                      fs::permissions(dir, fs::perms(0775));
                  },
                  "могут изменять другие пользователи", true},
        // A half-written upgrade: mapped, it would end the program with SIGBUS.
        PlaceCase{"TruncatedFile",
                  [](const fs::path&, const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); },
                  "файл обрезан"},
        PlaceCase{"NotAModule",
                  [](const fs::path&, const fs::path& file) { fs::resize_file(file, 10); }, "файл обрезан"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link to a module is judged where the file really is.
TEST(ModuleLinks, AreFollowedToTheRealPlace) {
    test::TempDir temp("hushlink-modules");
    const fs::path own = temp / "own";
    const fs::path open = temp / "open";
    fs::create_directory(own);
    fs::create_directory(open);
    fs::permissions(own, fs::perms(0755));
    fs::permissions(open, fs::perms(0777));
    fs::copy_file(HUSHLINK_TEST_MODULE, open / kName);
    fs::permissions(open / kName, fs::perms(0644));
    fs::create_symlink(open / kName, own / kName);
    const auto loaded = load_module_at(own / kName, kEntry, "нет модуля");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find((open / kName).string()), std::string::npos) << loaded.error();
}

// A copy of the executable in /tmp/x looks in /tmp/lib/…: what it finds
// there is judged like any other place, and a missing file is only missing.
TEST(ModulePlacesOfACopy, AreBesideItAndUnderItsParentsLib) {
    const auto places = module_places("/tmp/x", kName);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0], fs::path("/tmp/x") / kName);
    EXPECT_EQ(fs::path(places[1]).lexically_normal().string().rfind("/tmp/lib/", 0), 0u) << places[1];
    const auto missing = load_module_at("/nonexistent/hushlink-test.so", kEntry, "нет модуля");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "нет модуля");
}

}  // namespace
}  // namespace hushlink::app
