#pragma once
// Running an outside program with pipes: the small part of process handling
// the scanner needs. Every pipe end is close-on-exec, so no descriptor of this
// process reaches a child; a `Child` that goes away unreaped is killed and
// reaped, so no zombie is left behind.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/fd.hpp"

namespace hushlink::scan::process {

using Clock = std::chrono::steady_clock;

// How a child ended, as decoded from a wait status.
struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;  // the exit code, or the signal number
    bool core_dumped = false;

    static ExitStatus from_wait_status(int status);
    bool success() const { return kind == Kind::Exited && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit status: 1", "signal: 15 (SIGTERM)", "signal: 11 (SIGSEGV) (core dumped)";
// a signal without a known name is shown by its number alone.
std::string describe(const ExitStatus& status);

enum class Input { Null, Inherit };
enum class Output { Null, Pipe, Inherit };

// The descriptor a child is given beside its standard streams (pass_fd).
inline constexpr int kPassedFd = 3;

struct SpawnOptions {
    Input stdin_mode = Input::Null;
    Output stdout_mode = Output::Pipe;
    Output stderr_mode = Output::Pipe;
    // A descriptor of this process the child gets as kPassedFd; -1: none.
    int pass_fd = -1;
};

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    // Kills (SIGKILL) and reaps a child that is still unreaped.
    ~Child();

    // Starts `program` (looked up through PATH) with `args` (without argv[0]).
    static Result<Child> spawn(const std::string& program, std::span<const std::string> args,
                               const SpawnOptions& options);

    pid_t pid() const { return pid_; }
    // Readable once the child has ended (a pidfd); -1 on a kernel without them.
    int exit_fd() const { return pidfd_.get(); }
    // The read ends of the piped streams; empty when not piped.
    UniqueFd& stdout_fd() { return stdout_; }
    UniqueFd& stderr_fd() { return stderr_; }

    // Waits until the child exits or `deadline` passes (none: still running).
    Result<std::optional<ExitStatus>> wait_until(Clock::time_point deadline);
    // Reaps the child if it has exited already.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits without a time limit.
    Result<ExitStatus> wait();
    // SIGTERM, then SIGKILL when the child is still there after `grace`; reaps it.
    void terminate(std::chrono::milliseconds grace);

private:
    void kill_and_reap() noexcept;

    pid_t pid_ = -1;   // -1 when there is no unreaped child
    UniqueFd pidfd_;   // readable once the child has exited; may be empty
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// Output of a captured run.
struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool cut = false;  // a stream went past the size limit; the rest of it was dropped
};

enum class CaptureFailure { CannotStart, WaitFailed, TimedOut, Stopped };

struct CaptureError {
    CaptureFailure failure;
    Error error;
};

// Runs the program with standard input from the null device, collects both
// output streams and waits for it to exit. A child still running after
// `timeout` is ended (SIGTERM, SIGKILL after `grace`). Each stream keeps at most
// `max_output` bytes; the rest is read and dropped, so the child never blocks on it.
// When `stop_fd` (an eventfd, -1: none) turns readable, the child is killed at
// once and the run ends as Stopped.
std::expected<Captured, CaptureError> run_captured(const std::string& program,
                                                   std::span<const std::string> args,
                                                   std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds grace,
                                                   std::size_t max_output = SIZE_MAX, int stop_fd = -1);

// Reads a pipe line by line, as the lines arrive.
class LineReader {
public:
    enum class Status { Line, End, TimedOut, Stopped };

    // A line longer than `max_line` bytes is handed out cut to its first
    // `max_line` bytes as soon as they are there; the rest of it is dropped.
    explicit LineReader(int fd, std::size_t max_line = SIZE_MAX) : fd_(fd), max_line_(max_line) {}

    // The next complete line without its "\n" (and a "\r" before it) in
    // `line`. At the end of the output a last unterminated line is still
    // returned; End after that, or at a read error. Stopped as soon as
    // `stop_fd` (-1: none) turns readable.
    Status next(std::string& line, Clock::time_point deadline, int stop_fd = -1);

    // How many lines were cut so far.
    std::size_t cut_lines() const { return cut_lines_; }

private:
    bool take_line(std::string& line);

    int fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
    bool ended_ = false;
    bool skipping_ = false;  // dropping the rest of a cut line, up to its "\n"
    std::size_t cut_lines_ = 0;
};

// Splits text into lines as LineReader does.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace hushlink::scan::process
