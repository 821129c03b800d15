/*
 * Tests the two file helpers beneath the config code: read_regular_file, which reads a path only
 * when it ends at a regular file within a byte limit, and write_file_atomically, which replaces a
 * file whole. Each test works in its own TempDir and then lists the directory with names_in, so a
 * temporary file left by a finished or failed write shows up as an extra name. Failures are staged
 * with symlinks, FIFOs, directories, a missing parent and DiskFull.
 */
#include "config/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/disk_full.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::config {
namespace {

namespace fs = std::filesystem;

// Lists one directory without going into its subdirectories, so a stray file next to the target is
// counted.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// status follows links, so for a link this is the target's mode.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

// ---------------------------------------------------------------------------
// Bounded reading.

struct ReadCase {
    const char* name;
    void (*make)(const fs::path& path);  // puts something at `path`
    bool reads;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadRegularFile : public ::testing::TestWithParam<ReadCase> {
protected:
    test::TempDir dir_{"hushlink-file"};
};

// Kept small, so the over-limit case needs only 17 bytes.
constexpr std::size_t kLimit = 16;

// Each case must end at once: the FIFO has no writer and /dev/zero never ends.
TEST_P(ReadRegularFile, ReadsOnlyABoundedRegularFile) {
    const fs::path path = dir_ / "f";
    GetParam().make(path);
    // On success the text must equal the whole file, so no case may pass with only a prefix of a
    // longer file.
    const auto text = read_regular_file(path, kLimit);
    EXPECT_EQ(text.has_value(), GetParam().reads) << (text ? *text : text.error().full_text());
    if (text) {
        EXPECT_EQ(*text, test::read_file(path));
    }
}

// A link to a regular file is followed. /dev/null is refused just like /dev/zero, even though it
// ends at once, because it is not a regular file.
INSTANTIATE_TEST_SUITE_P(
    Places, ReadRegularFile,
    ::testing::Values(
        ReadCase{"empty_file", [](const fs::path& p) { test::write_file(p, ""); }, true},
        ReadCase{"at_the_limit", [](const fs::path& p) { test::write_file(p, std::string(kLimit, 'a')); }, true},
        ReadCase{"one_byte_over", [](const fs::path& p) { test::write_file(p, std::string(kLimit + 1, 'a')); },
                 false},
        ReadCase{"link_to_a_file",
                 [](const fs::path& p) {
                     test::write_file(p.string() + "-target", "mac=AA\n");
                     fs::create_symlink(p.string() + "-target", p);
                 },
                 true},
        ReadCase{"missing", [](const fs::path&) {}, false},
        ReadCase{"directory", [](const fs::path& p) { fs::create_directory(p); }, false},
        ReadCase{"fifo_without_writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        ReadCase{"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
        ReadCase{"link_to_dev_null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, false}));

// ---------------------------------------------------------------------------
// Replacing a file whole.

class AtomicWrite : public ::testing::Test {
protected:
    test::TempDir dir_{"hushlink-file"};
    fs::path file_ = dir_ / "config";
};

TEST_F(AtomicWrite, NewFileGetsTheUsualPermissions) {
    // umask 027 clears group write and every bit for others, so the expected 0640 means the new
    // file was created with 0666 before the mask.
    const mode_t mask = ::umask(027);
    const auto written = write_file_atomically(file_, "one\n");
    ::umask(mask);
    ASSERT_TRUE(written.has_value()) << written.error().full_text();
    EXPECT_EQ(test::read_file(file_), "one\n");
    EXPECT_EQ(mode_of(file_), static_cast<fs::perms>(0640));
    // Only config remains: the write left no temporary file beside it.
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"config"});
}

TEST_F(AtomicWrite, ReplacementKeepsTheOldPermissions) {
    for (const fs::perms mode : {static_cast<fs::perms>(0600), static_cast<fs::perms>(0644)}) {
        // The old text is longer than the new one, so a partial overwrite would leave a tail
        // behind.
        test::write_file(file_, "a much longer old text\n");
        fs::permissions(file_, mode);
        ASSERT_TRUE(write_file_atomically(file_, "new\n").has_value());
        EXPECT_EQ(test::read_file(file_), "new\n");
        EXPECT_EQ(mode_of(file_), mode);
    }
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"config"});
}

TEST_F(AtomicWrite, LinkStaysAndItsTargetIsReplaced) {
    fs::create_directory(dir_ / "dotfiles");
    test::write_file(dir_ / "dotfiles" / "config", "old\n");
    // A relative link target, resolved from the link's own directory.
    fs::create_symlink("dotfiles/config", file_);
    ASSERT_TRUE(write_file_atomically(file_, "new\n").has_value());
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(test::read_file(dir_ / "dotfiles" / "config"), "new\n");
    // No temporary file is left in the target's directory either.
    EXPECT_EQ(names_in(dir_ / "dotfiles"), std::set<std::string>{"config"});
}

// A link to anything but a regular file (a FIFO standing in for a device
// node, a directory, nothing) is an error and what it points to stays as it was.
TEST_F(AtomicWrite, LinkToAnythingButARegularFileIsLeftAlone) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "directory");
    // nothing makes a dangling link; each target is tried with a fresh link at config.
    for (const char* target : {"fifo", "directory", "nothing"}) {
        SCOPED_TRACE(target);
        fs::remove(file_);
        fs::create_symlink(target, file_);
        const auto written = write_file_atomically(file_, "new\n");
        EXPECT_FALSE(written.has_value());
        EXPECT_TRUE(fs::is_symlink(file_));
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(dir_ / "directory"));
    // For none of the three targets was a temporary file left beside the link.
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"config", "directory", "fifo"}));
}

TEST_F(AtomicWrite, FailureLeavesTheOldFileAndNoLeftovers) {
    test::write_file(file_, "old text\n");
    {
        // Four bytes fit, so the write stops partway, and the error's cause carries the operating
        // system's EFBIG.
        testing::DiskFull full(4);
        const auto written = write_file_atomically(file_, "a new text that does not fit\n");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().cause()->os_code(), EFBIG) << written.error().full_text();
    }
    // The old file is untouched, because the new text never replaced it.
    EXPECT_EQ(test::read_file(file_), "old text\n");
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"config"});

    // A directory in the file's place cannot be replaced.
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_FALSE(write_file_atomically(file_, "new\n").has_value());
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"config"});

    // Nor can a file in a missing directory be written.
    EXPECT_FALSE(write_file_atomically(dir_ / "missing" / "config", "new\n").has_value());
    // write_file_atomically does not create the missing directory.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace hushlink::config
