/*
 * Creates a uniquely named directory under the system temporary directory for one test and deletes
 * it, with everything in it, when the TempDir is destroyed. The two free functions read and write
 * a file's bytes unchanged, because both open the file in binary mode.
 */
#pragma once
// A fresh directory under the system's temporary directory, removed with everything in
// it when the object goes away; and whole-file helpers for exact bytes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hushlink::test {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "hushlink") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp replaces the six trailing X characters in place, so the pattern string also
        // holds the created path; data() gives it the writable buffer it needs.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Copying is deleted because two copies would each remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // Removal errors are swallowed so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // trunc drops any earlier content, so writing zero bytes leaves an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace hushlink::test
