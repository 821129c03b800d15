#pragma once
// Reading and writing small text files safely: a reader that takes only a regular file
// of bounded size (a FIFO, a device or a huge file in its place never blocks or floods
// the program), and a writer that replaces the file whole or not at all.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace hushlink::config {

// Reads the whole of `path` when it is a regular file (after following symbolic links)
// of at most `max_bytes` bytes. Anything else is an error: a missing file, a directory,
// a FIFO or device (opened without blocking and never read), a longer file.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces the contents of `path` with `text` so that a reader sees either the old file
// or the new one, never a part: the text goes to a new file beside it, which is flushed
// to the disk and then renamed over `path`. The new file gets the old one's permission
// bits, or 0666 reduced by the umask when there was none. A symbolic link at `path` is
// kept and the file it points to is replaced when that is a regular file; a link to
// anything else, a dangling link, or anything but a regular file at `path` is an error
// and nothing is written. On failure the old file is untouched and
// the temporary file removed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace hushlink::config
