/*
 * Runs the dbusmenu watcher script as a child process under Debian's python3, with its standard
 * input and output on pipes held in in_ and out_. next_line cuts the child's output into lines,
 * keeping partial text in buffer_ between calls; next_layout skips lines until it finds a layout;
 * click writes a command. If a pipe or the spawn fails, pid_ stays -1 and the destructor only
 * closes the input.
 */
#include "support/menu_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// posix_spawn takes the environment explicitly; passing environ gives the client this process's
// DBUS_SESSION_BUS_ADDRESS.
extern char** environ;

namespace hushlink::test {

namespace {

constexpr const char* kScript = HUSHLINK_TEST_SUPPORT_DIR "/dbusmenu_watch.py";
// Debian's python3, whose python3-gi loads the client (not one of another PATH entry).
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

bool MenuClient::available() {
    // The status is 0 only when Dbusmenu 0.4 imports through gi; all output is thrown away.
    return std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Dbusmenu\", \"0.4\"); "
                       "from gi.repository import Dbusmenu' >/dev/null 2>&1") == 0;
}

MenuClient::MenuClient(const std::string& bus_name, const std::string& path) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    // The child's ends close when the constructor returns, after the spawn has duplicated them.
    UniqueFd child_in(to_child[0]), child_out(from_child[1]);
    in_.reset(to_child[1]);
    out_.reset(from_child[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes on 0 and 1 lack O_CLOEXEC, so they survive exec while the other pipe
    // ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
    std::vector<std::string> args{kPython, kScript, bus_name, path};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

MenuClient::~MenuClient() {
    // Closing stdin first gives the script end of input, so it can exit by itself.
    in_.reset();
    if (pid_ <= 0) return;
    // Checks 50 times, 20 ms apart (about a second), before sending SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(20'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::optional<std::string> MenuClient::next_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered are returned before any read, so one read that brought several
        // lines serves several calls.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once output has ended, out_ is reset and later calls return at once; a last line with no
        // newline is never returned.
        if (left.count() <= 0 || !out_) return std::nullopt;
        pollfd p{out_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(out_.get(), chunk, sizeof chunk);
        if (got <= 0) {
            out_.reset();
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> MenuClient::next_layout(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left shrinks across skipped lines: with 500 ms, a non-layout line at 200 ms
        // leaves about 300 ms.
        auto line = next_line(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return std::nullopt;
        // Drops the 7 characters of "layout ", so "layout {…}" gives "{…}".
        if (line->starts_with("layout ")) return line->substr(7);
    }
}

void MenuClient::click(int id) {
    // For id 111 this sends "click 111\n".
    const std::string line = "click " + std::to_string(id) + "\n";
    [[maybe_unused]] const auto written = ::write(in_.get(), line.data(), line.size());
}

}  // namespace hushlink::test
