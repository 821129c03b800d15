#include "config/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "common/fd.hpp"

namespace hushlink::config {

namespace {

Error file_error(std::string_view what, const std::filesystem::path& path, int errnum) {
    return Error(fmt::format("{} {}", what, path.string())).caused_by(Error::os(errnum));
}

// Writes all of `text`, resuming after short writes and signals.
Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::os(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Creates a new file beside `target` that no one else has opened. The name starts with a
// dot so that a file left behind by a crash stays out of sight.
Result<std::pair<UniqueFd, std::filesystem::path>> create_temporary(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path temporary =
            dir / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter++);
        // 0666 less the umask, as a file created in place would get.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) return std::pair{std::move(fd), std::move(temporary)};
        if (errno != EEXIST || attempt >= 100) return std::unexpected(file_error("не удалось создать", temporary, errno));
    }
}

// Flushes a directory entry change (the rename) to the disk. A failure only loses durability.
void sync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(file_error("не удалось открыть", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(file_error("не удалось прочитать", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error(fmt::format("{} — не обычный файл", path.string())));
    const Error too_big(fmt::format("файл {} больше {} байт", path.string(), max_bytes));
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_big);

    // The file may still grow while it is read: stop one byte past the limit.
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(file_error("не удалось прочитать", path, errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_bytes) return std::unexpected(too_big);
    }
    return text;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    // A symbolic link stays; the file it points to is the one replaced, and
    // only when that is a regular file: a link to a device, a directory or
    // nothing is left alone, as is anything but a regular file in its place.
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        std::filesystem::path resolved = std::filesystem::canonical(path, ec);
        if (ec) return std::unexpected(file_error("не удалось записать", path, ec.value()));
        target = std::move(resolved);
    }
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return std::unexpected(Error(fmt::format("{} — не обычный файл; он не перезаписан", target.string())));
    }

    auto created = create_temporary(target);
    if (!created) return std::unexpected(created.error());
    auto& [fd, temporary] = *created;
    const auto fail = [&](std::string_view what, int errnum) {
        ::unlink(temporary.c_str());
        return std::unexpected(file_error(what, target, errnum));
    };

    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        return fail("не удалось сохранить права доступа", errno);
    }
    if (auto written = write_all(fd.get(), text); !written) {
        return fail("не удалось записать", written.error().os_code());
    }
    if (::fsync(fd.get()) != 0) return fail("не удалось записать", errno);
    if (::close(fd.release()) != 0) return fail("не удалось записать", errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("не удалось заменить", errno);
    sync_directory(target.parent_path());
    return {};
}

}  // namespace hushlink::config
