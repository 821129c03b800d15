/*
 * Finds and loads the program's run-time files, checking each candidate first. A place is resolved
 * to its real path. Its directory is opened and checked for owner and write bits. The file is then
 * opened relative to that directory descriptor and checked the same way, and also for being a
 * regular, complete ELF file. load_module_entry and find_program_file try the places module_places
 * lists, beside the executable first, and return the first one that passes. A place with no file
 * gives the caller's missing text, while a refused file's reason replaces it.
 */
#include "app/module_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "common/fd.hpp"

namespace hushlink::app {
namespace {

// Belongs to the user or root, and no one else may write to it.
std::optional<std::string> not_trusted(const struct stat& st, std::string_view what) {
    // The owner is compared with the effective user id, the one file access uses; root is accepted
    // as well.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return fmt::format("{} принадлежит другому пользователю", what);
    // Group write passes only for the process's own effective group: mode 0775 with the user's
    // group passes, the same mode with another group is refused.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())) {
        return fmt::format("{} могут изменять другие пользователи", what);
    }
    return std::nullopt;
}

bool read_at(int fd, void* into, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, offset);
        // EINTR is retried; a zero return means end of file before size bytes, so a short file
        // reads as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// The file holds everything its ELF headers say it does: the program
// headers, every segment the loader maps, and the section headers, which
// come last in the file, so a file cut short loses them first.
bool complete_elf(int fd, std::uintmax_t size) {
    ElfW(Ehdr) header{};
    if (size < sizeof header || !read_at(fd, &header, sizeof header, 0)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
    // A program header size other than this build's Phdr means another ELF class or layout, which
    // this struct could not read.
    if (header.e_phentsize != sizeof(ElfW(Phdr))) return false;
    // Written as length <= size - offset after checking offset <= size, so no unsigned sum can
    // wrap: offset 2^64-1 with length 2 fails rather than wrapping to 1.
    const auto fits = [size](std::uintmax_t offset, std::uintmax_t length) {
        return offset <= size && length <= size - offset;
    };
    if (!fits(header.e_phoff, std::uintmax_t{header.e_phnum} * sizeof(ElfW(Phdr)))) return false;
    // Section headers are checked only when the file declares any.
    if (header.e_shnum > 0 && !fits(header.e_shoff, std::uintmax_t{header.e_shnum} * header.e_shentsize)) return false;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (!read_at(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment))) return false;
        // Only loadable segments have to lie in the file, and only their file part; memory beyond
        // p_filesz is zero-filled by the loader.
        if (segment.p_type == PT_LOAD && !fits(segment.p_offset, segment.p_filesz)) return false;
    }
    return true;
}

// The real path of the module file at `place`, checked; none when no file is there.
std::expected<std::optional<std::filesystem::path>, std::string> checked_module(const std::filesystem::path& place) {
    std::error_code failed;
    std::filesystem::path real = std::filesystem::canonical(place, failed);
    // Any failure to resolve, a missing file included, counts as no file rather than as a refusal.
    if (failed) return std::nullopt;
    const std::filesystem::path dir = real.parent_path();
    const auto refused = [&real](std::string_view why) {
        return std::unexpected(fmt::format("модуль {} не загружен: {}", real.string(), why));
    };

    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dir_st {};
    if (!dir_fd || ::fstat(dir_fd.get(), &dir_st) != 0) return refused(std::strerror(errno));
    if (auto why = not_trusted(dir_st, fmt::format("каталог {}", dir.string()))) return refused(*why);

    // The file is opened by name relative to the checked directory descriptor. O_NOFOLLOW refuses
    // a link swapped in afterwards, and O_NONBLOCK keeps the open of a FIFO from blocking before
    // S_ISREG rejects it.
    UniqueFd fd(::openat(dir_fd.get(), real.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return refused(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refused("это не обычный файл");
    if (auto why = not_trusted(st, "файл")) return refused(*why);
    if (!complete_elf(fd.get(), static_cast<std::uintmax_t>(st.st_size))) {
        return refused("файл обрезан или повреждён (обновление не дописано?)");
    }
    return real;
}

}  // namespace

// The second place is HUSHLINK_MODULE_DIR taken relative to the executable's directory, so an
// installed tree is found wherever it sits.
std::vector<std::filesystem::path> module_places(const std::filesystem::path& exe_dir, const char* name) {
    return {exe_dir / name, exe_dir / HUSHLINK_MODULE_DIR / name};
}

std::expected<void*, std::string> load_module_at(const std::filesystem::path& place, const char* entry,
                                                 const std::string& missing) {
    auto real = checked_module(place);
    if (!real) return std::unexpected(std::move(real.error()));
    if (!*real) return std::unexpected(missing);
    // By its real path, whose directory no one else can change: the file
    // loaded is the one checked, and debuggers and crash reports name it.
    void* module = ::dlopen((*real)->c_str(), RTLD_NOW | RTLD_LOCAL);
    // The loader's own text is preferred; the place's path is used when dlerror gives none.
    if (module == nullptr) {
        const char* error = ::dlerror();
        return std::unexpected(error != nullptr ? std::string(error) : place.string());
    }
    if (void* address = ::dlsym(module, entry)) return address;
    return std::unexpected(std::string("нет входа ") + entry + " в " + place.string());
}

namespace {

std::filesystem::path own_directory() {
    std::error_code failed;
    // When /proc/self/exe cannot be read the directory is empty, and the places become plain
    // relative names resolved from the working directory.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_program_file(const char* name, const std::string& missing) {
    std::string why = missing;
    for (const std::filesystem::path& place : module_places(own_directory(), name)) {
        auto real = checked_module(place);
        if (real && *real) return **real;
        // Only a refusal replaces the reason; a later place with no file leaves an earlier refusal
        // standing.
        if (!real) why = std::move(real.error());
    }
    return std::unexpected(std::move(why));
}

std::expected<void*, std::string> load_module_entry(const char* name, const char* entry, const std::string& missing) {
    const std::filesystem::path dir = own_directory();
    std::string why = missing;
    for (const std::filesystem::path& place : module_places(dir, name)) {
        auto address = load_module_at(place, entry, missing);
        if (address) return *address;
        // Reasons are compared by text with missing, so a place holding no file never overwrites a
        // refusal met at an earlier place.
        if (address.error() != missing) why = std::move(address.error());
    }
    return std::unexpected(std::move(why));
}

}  // namespace hushlink::app
