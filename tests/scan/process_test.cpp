// Running outside programs: exit statuses, captured runs, line reading.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/process.hpp"

namespace hushlink::scan::process {
namespace {

using namespace std::chrono_literals;

// raw follows the Linux wait status layout: an exit code sits in the second byte (3 << 8), a
// signal number in the low seven bits, and 0x80 marks a dumped core.
struct StatusCase {
    int raw;  // as waitpid reports it
    std::string text;
};

// Prints the expected text for a failing case.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.text; }

class StatusText : public ::testing::TestWithParam<StatusCase> {};

// describe gives "exit status: N" for an exit and "signal: N (NAME)" for a signal death, adding
// "(core dumped)" when the flag is set. The SIGRTMIN + 1 case shows that a signal without a known
// name gets its number only.
TEST_P(StatusText, DescribesTheWaitStatus) {
    EXPECT_EQ(describe(ExitStatus::from_wait_status(GetParam().raw)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Process, StatusText,
                         ::testing::Values(StatusCase{0, "exit status: 0"}, StatusCase{3 << 8, "exit status: 3"},
                                           StatusCase{255 << 8, "exit status: 255"},
                                           StatusCase{SIGTERM, "signal: 15 (SIGTERM)"},
                                           StatusCase{SIGKILL, "signal: 9 (SIGKILL)"},
                                           StatusCase{SIGPIPE, "signal: 13 (SIGPIPE)"},
                                           StatusCase{SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
                                           StatusCase{SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
                                           StatusCase{SIGRTMIN + 1, "signal: 35"}));

// Only a normal exit with code 0 counts as success; a nonzero code or a death by signal does not.
TEST(Process, SuccessIsExitCodeZeroOnly) {
    EXPECT_TRUE(ExitStatus::from_wait_status(0).success());
    EXPECT_FALSE(ExitStatus::from_wait_status(1 << 8).success());
    EXPECT_FALSE(ExitStatus::from_wait_status(SIGTERM).success());
}

// Lines end at \n, and one \r directly before it is removed. A \r anywhere else stays, a final \n
// adds no empty line after it, and empty input yields no lines at all.
TEST(Process, SplitLinesDropsLineEnds) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("a\nb\r\n\nc"), (V{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\r\r\n"), (V{"a\r"}));
    EXPECT_EQ(split_lines("\n"), (V{""}));
}

// Runs a script through sh -c. The last argument is the grace between asking the child to end and
// killing it, as the hung-child test's lower bound (300 ms plus most of 200 ms) shows.
std::expected<Captured, CaptureError> sh(const std::string& script, std::chrono::milliseconds timeout = 5s) {
    const std::vector<std::string> args = {"-c", script};
    return run_captured("sh", args, timeout, 200ms);
}

// Three thousand long lines per stream exceed what a pipe holds. A reader that drained one stream
// to its end before touching the other would leave the child blocked writing and never see it
// exit.
TEST(Captured, CollectsBothStreamsWithoutBlocking) {
    // Far more than a pipe holds on either stream, written interleaved.
    const auto run = sh("i=0; while [ $i -lt 3000 ]; do echo out-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; "
                        "echo err-$i-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy >&2; i=$((i+1)); done; exit 7");
    // The error text is built only on failure, when run holds an error.
    ASSERT_TRUE(run.has_value()) << run.error().error.full_text();
    // ExitStatus compares kind, code and core-dump flag, so exit code 7 must come through the
    // heavy output intact.
    EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::Exited, 7, false}));
    EXPECT_EQ(split_lines(run->out).size(), 3000u);
    EXPECT_EQ(split_lines(run->err).size(), 3000u);
    EXPECT_TRUE(run->out.ends_with("out-2999-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"));
}

TEST(Captured, KeepsAtMostTheLimitOfEachStreamAndDrainsTheRest) {
    // 1 MiB on each stream: far more than a pipe holds, so the child finishes only
    // when this side keeps reading.
    const std::vector<std::string> args = {
        "-c", "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 4"};
    // The fifth argument caps each stream at 1000 bytes. The rest is still read and thrown away so
    // the child can finish, and cut records that something was dropped.
    const auto run = run_captured("sh", args, 5s, 1s, 1000);
    ASSERT_TRUE(run.has_value()) << run.error().error.full_text();
    EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::Exited, 4, false}));
    EXPECT_EQ(run->out, std::string(1000, 'o'));
    EXPECT_EQ(run->err, std::string(1000, 'e'));
    EXPECT_TRUE(run->cut);

    // Ten bytes under a ten-byte cap are kept whole and not marked cut: cut means bytes were
    // dropped, not that the cap was reached.
    const auto small = run_captured("sh", std::vector<std::string>{"-c", "printf 0123456789"}, 5s, 1s, 10);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->out, "0123456789");
    EXPECT_FALSE(small->cut);
}

TEST(Captured, StandardInputIsTheNullDevice) {
    // cat would wait forever on an inherited terminal or pipe. With the null device it sees end of
    // input at once, and readlink then names the shell's descriptor 0.
    const auto run = sh("cat; readlink /proc/$$/fd/0");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->out, "/dev/null\n");
}

TEST(Captured, MissingProgramCannotStart) {
    const auto run = run_captured("hushlink-no-such-program", {}, 1s, 100ms);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().failure, CaptureFailure::CannotStart);
    // The start failure carries the system's message together with its errno number.
    EXPECT_EQ(run.error().error.full_text(), "No such file or directory (os error 2)");
}

// A child that ignores SIGTERM and keeps its output open is still ended, in
// about the time-out plus the grace, and reaped.
TEST(Captured, HungChildIsEndedAndReaped) {
    const auto start = Clock::now();
    const auto run = sh("trap '' TERM; exec sleep 60", 300ms);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().failure, CaptureFailure::TimedOut);
    // The child ignores SIGTERM, so it ends only when killed after the grace: at least 300 ms plus
    // most of 200 ms. The upper bound leaves room for a loaded machine.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
}

// The child closes its output early and then lingers.
TEST(Captured, ChildThatClosesItsOutputStillCountsAgainstTheTimeOut) {
    // Both output streams reach end of file at once. The run must still wait for the process to
    // exit and time it out, rather than treat the closed output as completion.
    const auto run = sh("exec >&- 2>&-; exec sleep 60", 300ms);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().failure, CaptureFailure::TimedOut);
}

TEST(Child, EndedChildIsGoneAfterTerminate) {
    const std::vector<std::string> args = {"-c", "exec sleep 60"};
    auto child = Child::spawn("sh", args, SpawnOptions{Input::Null, Output::Null, Output::Null});
    ASSERT_TRUE(child.has_value());
    const pid_t pid = child->pid();
    // wait_until yields an expected whose inner optional stays empty while the child runs, so this
    // 50 ms wait proves the child is alive before terminate.
    auto state = child->wait_until(Clock::now() + 50ms);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->has_value());
    child->terminate(1s);
    // Signal 0 only tests whether the process exists. ESRCH means no process at all, not even a
    // zombie, so terminate also reaped it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);  // reaped, not a zombie
}

// The child, with its pipes still open, goes out of scope without being ended; its destructor
// alone must kill and reap it.
TEST(Child, DroppedChildIsKilledAndReaped) {
    pid_t pid;
    {
        const std::vector<std::string> args = {"-c", "exec sleep 60"};
        auto child = Child::spawn("sh", args, SpawnOptions{Input::Null, Output::Pipe, Output::Pipe});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A program killed outright (no destructor runs) takes its children with it.
TEST(Child, DiesWithTheProgramThatStartedIt) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The forked process stands for the program: it starts a child, sends the child's pid through
    // the pipe (-1 if the start failed), then pauses until killed, so no Child destructor runs.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        const std::vector<std::string> args = {"-c", "exec sleep 60"};
        auto child = Child::spawn("sh", args, SpawnOptions{Input::Null, Output::Null, Output::Null});
        const pid_t pid = child ? child->pid() : -1;
        [[maybe_unused]] const auto written = ::write(report[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t grandchild = -1;
    // A short read means the forked process died before it could report.
    ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(report[0]);
    ASSERT_GT(grandchild, 0);
    ::kill(program, SIGKILL);
    int status = 0;
    // Reaps the killed program so it leaves no zombie of its own.
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // Gone, or a zombie waiting for whoever inherited it.
    auto alive = [grandchild] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
    };
    // Polls up to 200 times at 10 ms, about two seconds, for the death signal to arrive and the
    // sleep to exit.
    for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive());
}

TEST(Child, SignalDeathIsReported) {
    // The shell kills itself with SIGUSR1. The capture still succeeds because the process ran to
    // its end, and the signal shows in the status.
    const auto run = sh("kill -USR1 $$");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(describe(run->status), "signal: 10 (SIGUSR1)");
}

class Pipe : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        // O_CLOEXEC keeps these ends out of any child another test starts; UniqueFd closes each
        // end when reset or destroyed.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end_.reset(fds[0]);
        write_end_.reset(fds[1]);
    }
    void put(std::string_view bytes) {
        // The writes are small enough for the pipe to take whole without a reader.
        ASSERT_EQ(::write(write_end_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    UniqueFd read_end_, write_end_;
};

TEST_F(Pipe, LinesAreHandedOutAsSoonAsComplete) {
    LineReader reader(read_end_.get());
    std::string line;
    put("first\r\nsec");
    // A complete line comes out at once without its \r\n; the second line, only begun, stays
    // buffered.
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "first");
    // The rest of the second line has not arrived yet.
    EXPECT_EQ(reader.next(line, Clock::now() + 50ms), LineReader::Status::TimedOut);
    put("ond\n\nlast without end\r");
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "second");
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "");
    // Closing the write end gives end of file. The unterminated rest comes out once as a line,
    // keeping its \r because no \n followed, and then End.
    write_end_.reset();
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "last without end\r");
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::End);
}

// A line longer than the limit comes out cut as soon as the limit is reached, without
// waiting for a line end that may never come; the rest of it is dropped.
TEST_F(Pipe, OverlongLineIsHandedOutCutAndItsRestDropped) {
    LineReader reader(read_end_.get(), 8);
    std::string line;
    put("12345678\r\n");  // exactly the limit, with its line end
    // A line of exactly the limit, followed by its line end, is a normal line and not a cut one.
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "12345678");
    put("abcdefghij");  // no line end yet
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    // As soon as eight of the ten bytes are buffered they come out; "ij" and everything up to the
    // next \n are dropped.
    EXPECT_EQ(line, "abcdefgh");
    for (int i = 0; i < 50; ++i) put(std::string(1000, 'x'));  // more of the same line, within what a pipe holds
    // All fifty thousand bytes still belong to the cut line, so no line appears.
    EXPECT_EQ(reader.next(line, Clock::now() + 50ms), LineReader::Status::TimedOut);
    // "yz\n" ends the dropped line and "next" is whole. The nine digits exceed the limit by one,
    // so they come out cut to eight.
    put("yz\nnext\n123456789");
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "next");
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "12345678");
    put("more of the cut line, then the output ends");
    write_end_.reset();
    // The tail of the second cut line is dropped, so end of file gives End directly, with no last
    // line.
    EXPECT_EQ(reader.next(line, Clock::now() + 1s), LineReader::Status::End);
    // Counts "abcdefghij" and "123456789"; the line that exactly fit is not counted.
    EXPECT_EQ(reader.cut_lines(), 2u);
}

TEST_F(Pipe, WaitsForALineWrittenLater) {
    LineReader reader(read_end_.get());
    // The writer waits 50 ms so that next has to block on an empty pipe and wake when the data
    // arrives.
    std::thread writer([this] {
        std::this_thread::sleep_for(50ms);
        put("late line\n");
    });
    std::string line;
    EXPECT_EQ(reader.next(line, Clock::now() + 5s), LineReader::Status::Line);
    EXPECT_EQ(line, "late line");
    // The thread must be joined before the fixture closes the pipe ends it writes to.
    writer.join();
}

}  // namespace
}  // namespace hushlink::scan::process
