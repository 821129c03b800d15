/*
 * Runs external programs as child processes and reads what they print. Child::spawn forks and
 * execs with each standard stream routed to a pipe, /dev/null or the parent's own, and reports a
 * failed exec through a close-on-exec pipe. The returned Child owns the pid, an optional pidfd and
 * the read ends, and kills and reaps the process when destroyed or overwritten. run_captured
 * drives a Child under one deadline and an optional stop descriptor, collecting both streams up to
 * a byte cap. LineReader hands out one descriptor's output line by line with a length cap.
 */
#include "scan/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace hushlink::scan::process {

namespace {

// Unlisted numbers give an empty view, which describe() takes as no name to print.
std::string_view signal_name(int sig) {
    switch (sig) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGKILL: return "SIGKILL";
        case SIGUSR1: return "SIGUSR1";
        case SIGSEGV: return "SIGSEGV";
        case SIGUSR2: return "SIGUSR2";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGSTKFLT: return "SIGSTKFLT";
        case SIGCHLD: return "SIGCHLD";
        case SIGCONT: return "SIGCONT";
        case SIGSTOP: return "SIGSTOP";
        case SIGTSTP: return "SIGTSTP";
        case SIGTTIN: return "SIGTTIN";
        case SIGTTOU: return "SIGTTOU";
        case SIGURG: return "SIGURG";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGWINCH: return "SIGWINCH";
        case SIGIO: return "SIGIO";
        case SIGPWR: return "SIGPWR";
        case SIGSYS: return "SIGSYS";
        default: return {};
    }
}

// Milliseconds left until `deadline` for poll(), rounded up; 0 when past.
int poll_timeout(Clock::time_point deadline) {
    // Example: 1.2 ms left gives 2, so poll never wakes just short of the deadline; 90 s left
    // gives 60000, and the callers' loops cover the rest.
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

// Returns the read end and stores the write end in write_end; both carry O_CLOEXEC, so children
// spawned later do not inherit them.
Result<UniqueFd> open_pipe(UniqueFd& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error::os(errno));
    write_end.reset(ends[1]);
    return UniqueFd(ends[0]);
}

// In the child between fork and exec: async-signal-safe calls only. Opens
// /dev/null onto `target`; false on failure.
bool null_onto(int target, int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return false;
    // The temporary descriptor is closed whether or not dup2 worked; target keeps its own copy.
    const bool ok = ::dup2(fd, target) >= 0;
    ::close(fd);
    return ok;
}

}  // namespace

ExitStatus ExitStatus::from_wait_status(int status) {
    // Any status not signaled is read as a normal exit; waitpid in this file is only called
    // without the flags that report stopped children.
    if (WIFSIGNALED(status)) return {Kind::Signaled, WTERMSIG(status), WCOREDUMP(status) != 0};
    return {Kind::Exited, WEXITSTATUS(status), false};
}

std::string describe(const ExitStatus& status) {
    switch (status.kind) {
        case ExitStatus::Kind::Exited:
            return fmt::format("exit status: {}", status.code);
        case ExitStatus::Kind::Signaled: {
            std::string text = fmt::format("signal: {}", status.code);
            if (auto name = signal_name(status.code); !name.empty()) text += fmt::format(" ({})", name);
            if (status.core_dumped) text += " (core dumped)";
            return text;
        }
    }
    return {};
}

// ---- Child ----------------------------------------------------------------

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

// The child held here is killed and reaped before taking over other's, so no process is left
// without an owner.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

Child::~Child() { kill_and_reap(); }

Result<Child> Child::spawn(const std::string& program, std::span<const std::string> args,
                           const SpawnOptions& options) {
    // Both ends are close-on-exec; the child gets its end through dup2 in the
    // child, which clears the flag on the copy only.
    UniqueFd out_write, err_write;
    UniqueFd out_read, err_read;
    if (options.stdout_mode == Output::Pipe) {
        auto fd = open_pipe(out_write);
        if (!fd) return std::unexpected(fd.error());
        out_read = std::move(*fd);
    }
    if (options.stderr_mode == Output::Pipe) {
        auto fd = open_pipe(err_write);
        if (!fd) return std::unexpected(fd.error());
        err_read = std::move(*fd);
    }

    // argv is built before fork because the child may only make async-signal-safe calls; the
    // pointers stay valid because program and args outlive the exec.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; it closes unread on success.
    UniqueFd report_write;
    auto report_read = open_pipe(report_write);
    if (!report_read) return std::unexpected(report_read.error());
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = ::getpid();
    const int out_fd = out_write ? out_write.get() : -1;
    const int err_fd = err_write ? err_write.get() : -1;

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(Error::os(errno));
    // In the child, ok turns false at the first failing step. The getppid comparison catches a
    // parent that died before the death signal was armed, and any failure skips exec.
    if (pid == 0) {
        // The child dies with the thread that started it, also when this
        // process is killed, so no bluetoothctl outlives the program.
        bool ok = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
        if (ok && options.stdin_mode == Input::Null) ok = null_onto(STDIN_FILENO, O_RDONLY);
        // route applies one Output mode to stdout or stderr; Pipe duplicates the write end made
        // for that stream, captured as out_fd or err_fd before fork.
        auto route = [](int target, Output mode, int write_end) {
            switch (mode) {
                case Output::Pipe:
                    return ::dup2(write_end, target) >= 0;
                case Output::Null:
                    return null_onto(target, O_WRONLY);
                case Output::Inherit:
                    return true;
            }
            return false;
        };
        ok = ok && route(STDOUT_FILENO, options.stdout_mode, out_fd) && route(STDERR_FILENO, options.stderr_mode, err_fd);
        // dup2 clears close-on-exec on the copy only; the same number keeps its flag, cleared here.
        if (ok && options.pass_fd >= 0) {
            // A negative pass_fd skips this step; otherwise the child finds the descriptor at
            // kPassedFd, whatever number it had here.
            ok = options.pass_fd == kPassedFd ? ::fcntl(kPassedFd, F_SETFD, 0) == 0
                                              : ::dup2(options.pass_fd, kPassedFd) >= 0;
        }
        // No blocked signals and SIGPIPE at its default, whatever this process has set for itself.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ok = ok && ::sigaction(SIGPIPE, &dfl, nullptr) == 0 && ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
        if (ok) ::execvp(program.c_str(), argv.data());
        // errno holds exec's failure only when exec was tried; ECHILD marks a setup step that
        // failed before it. _exit skips atexit handlers and stream flushes inherited from this
        // process.
        const int failure = ok ? errno : ECHILD;
        [[maybe_unused]] const auto written = ::write(report_write.get(), &failure, sizeof failure);
        ::_exit(127);
    }
    // The parent must drop its write ends: the report read below sees end of file on a successful
    // exec only once no write end stays open here. Likewise, the output pipes reach end of file
    // when the child closes its ends.
    report_write.reset();
    out_write.reset();
    err_write.reset();
    int failure = 0;
    ssize_t got;
    do {
        got = ::read(report_read->get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    // A full int means exec did not happen. The child is reaped so it leaves no zombie, and its
    // errno becomes the error. End of file means the program started.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(Error::os(failure));
    }

    Child child;
    child.pid_ = pid;
    // A pidfd lets waits with a time limit sleep in poll(); without one (an old
    // kernel) they fall back to polling waitpid.
    // (Through syscall(): the C library's header lacks C++ linkage.)
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) child.pidfd_.reset(pidfd);
    child.stdout_ = std::move(out_read);
    child.stderr_ = std::move(err_read);
    return child;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (pid_ < 0) return std::unexpected(Error::os(ECHILD));
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // Zero means still running. Otherwise the pid and pidfd are dropped even when waitpid failed,
    // so later calls report ECHILD instead of waiting on a pid that may be reused.
    if (rc == 0) return std::optional<ExitStatus>{};
    pid_ = -1;
    pidfd_.reset();
    if (rc < 0) return std::unexpected(Error::os(errno));
    return ExitStatus::from_wait_status(status);
}

Result<std::optional<ExitStatus>> Child::wait_until(Clock::time_point deadline) {
    for (;;) {
        auto state = try_wait();
        if (!state || *state) return state;
        const int ms = poll_timeout(deadline);
        if (ms == 0) return std::optional<ExitStatus>{};
        // The pidfd becomes readable when the child exits, so poll sleeps until then or until the
        // slice ends; without one, the loop re-checks every 5 ms at most.
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms < 5 ? ms : 5));
        }
    }
}

Result<ExitStatus> Child::wait() {
    if (pid_ < 0) return std::unexpected(Error::os(ECHILD));
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    pid_ = -1;
    pidfd_.reset();
    if (rc < 0) return std::unexpected(Error::os(errno));
    return ExitStatus::from_wait_status(status);
}

void Child::terminate(std::chrono::milliseconds grace) {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    auto state = wait_until(Clock::now() + grace);
    // Only a child still running after grace is sent SIGKILL; a wait error also returns here
    // without killing.
    if (!state || *state) return;  // gone (or no longer ours)
    kill_and_reap();
}

// SIGKILL cannot be caught, so the blocking waitpid returns once the process is gone. The
// destructor and move assignment rely on this to leave no child behind.
void Child::kill_and_reap() noexcept {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pidfd_.reset();
}

// ---- captured runs ----------------------------------------------------------

std::expected<Captured, CaptureError> run_captured(const std::string& program,
                                                   std::span<const std::string> args,
                                                   std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds grace, std::size_t max_output, int stop_fd) {
    // The deadline is fixed before spawning, so the start, the reading and the final wait share
    // one timeout.
    const auto deadline = Clock::now() + timeout;
    auto child = Child::spawn(program, args, SpawnOptions{Input::Null, Output::Pipe, Output::Pipe});
    if (!child) return std::unexpected(CaptureError{CaptureFailure::CannotStart, child.error()});

    auto timed_out = [&] {
        // terminate allows grace after SIGTERM, so a timed-out run can last up to timeout plus
        // grace.
        child->terminate(grace);
        return std::unexpected(CaptureError{CaptureFailure::TimedOut,
                                            Error::timeout("программа не завершилась вовремя")});
    };

    Captured result;
    // Both streams are drained together so that a child filling one pipe
    // never blocks while this side waits on the other.
    UniqueFd* fds[2] = {&child->stdout_fd(), &child->stderr_fd()};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[4096];
    while (*fds[0] || *fds[1]) {
        pollfd p[3];
        int idx[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (*fds[i]) {
                p[n] = pollfd{fds[i]->get(), POLLIN, 0};
                idx[n++] = i;
            }
        }
        // The stop descriptor takes the slot after the open streams, index n, which is where the
        // revents check below looks.
        if (stop_fd >= 0) p[n] = pollfd{stop_fd, POLLIN, 0};
        const int ms = poll_timeout(deadline);
        if (ms == 0) return timed_out();
        const int rc = ::poll(p, n + (stop_fd >= 0 ? 1 : 0), ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;  // cannot watch the pipes; whatever arrived is the output
        }
        // Asked to stop: the child is killed and reaped as it goes.
        if (stop_fd >= 0 && p[n].revents != 0) {
            return std::unexpected(CaptureError{CaptureFailure::Stopped, Error("остановлено")});
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (p[k].revents == 0) continue;
            const ssize_t got = ::read(p[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                std::string& sink = *sinks[idx[k]];
                // Output past max_output is still read and then dropped, so the child can keep
                // writing. Example: max_output 10, 8 bytes kept, 4 read: 2 are appended, cut is
                // set, and later reads keep 0.
                const std::size_t keep = std::min(static_cast<std::size_t>(got), max_output - sink.size());
                sink.append(buffer, keep);
                if (keep < static_cast<std::size_t>(got)) result.cut = true;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file or a real read error drops that stream from the next poll; EINTR and
                // EAGAIN leave it watched.
                fds[idx[k]]->reset();
            }
        }
    }
    // Both read ends are closed before waiting, also after a poll error. A child still writing
    // then gets SIGPIPE instead of blocking on a full pipe.
    child->stdout_fd().reset();
    child->stderr_fd().reset();

    auto status = child->wait_until(deadline);
    if (!status) return std::unexpected(CaptureError{CaptureFailure::WaitFailed, status.error()});
    if (!*status) return timed_out();
    result.status = **status;
    return result;
}

// ---- lines ------------------------------------------------------------------

bool LineReader::take_line(std::string& line) {
    // skipping_ means buffer_ starts with the rest of a line already handed out cut. That rest is
    // dropped through its newline; without a newline, the whole buffer goes and skipping
    // continues.
    if (skipping_) {
        const auto pos = buffer_.find('\n');
        buffer_.erase(0, pos == std::string::npos ? buffer_.size() : pos + 1);
        scanned_ = 0;
        if (pos == std::string::npos) return false;
        skipping_ = false;
    }
    // scanned_ marks how far earlier calls searched without finding a newline, so only bytes
    // appended since are searched again.
    const auto pos = buffer_.find('\n', scanned_);
    const std::size_t unended = pos == std::string::npos ? buffer_.size() : pos;
    std::size_t end = unended;
    if (end > 0 && buffer_[end - 1] == '\r') --end;
    // Too long: handed out cut, without waiting for a line end that may never come.
    if (end > max_line_) {
        line.assign(buffer_, 0, max_line_);
        buffer_.erase(0, max_line_);
        scanned_ = 0;
        skipping_ = true;
        ++cut_lines_;
        return true;
    }
    if (pos == std::string::npos) {
        scanned_ = buffer_.size();
        return false;
    }
    line.assign(buffer_, 0, end);
    buffer_.erase(0, pos + 1);
    scanned_ = 0;
    return true;
}

LineReader::Status LineReader::next(std::string& line, Clock::time_point deadline, int stop_fd) {
    if (take_line(line)) return Status::Line;
    char chunk[4096];
    while (!ended_) {
        const int ms = poll_timeout(deadline);
        if (ms == 0) return Status::TimedOut;
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int rc = ::poll(p, stop_fd >= 0 ? 2 : 1, ms);
        if (rc == 0) continue;
        if (rc < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            buffer_.clear();
            break;
        }
        // A stop request is checked before reading, so it wins even when data is ready too;
        // buffered text stays for a later call.
        if (stop_fd >= 0 && p[1].revents != 0) return Status::Stopped;
        if (p[0].revents == 0) continue;
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
            if (take_line(line)) return Status::Line;
        } else if (got == 0) {
            ended_ = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            ended_ = true;
            buffer_.clear();  // a read error ends the output where it stands
        }
    }
    if (take_line(line)) return Status::Line;  // a cut line still waiting to be handed out
    // An unterminated tail becomes the last line unless it is the dropped remainder of a cut line;
    // End follows once nothing is left.
    if (!buffer_.empty() && !skipping_) {
        line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return Status::Line;
    }
    return Status::End;
}

// Splits on newline and strips one trailing carriage return; a final piece without a newline is
// kept, and a trailing newline adds no empty line. The views point into text, which must outlive
// them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto pos = text.find('\n');
        if (pos == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(pos + 1);
    }
    return lines;
}

}  // namespace hushlink::scan::process
