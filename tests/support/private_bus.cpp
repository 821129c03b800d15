/*
 * Runs a dbus-daemon of the test's own, listening on a socket in a fresh temporary directory. The
 * constructor writes the config there, spawns the daemon with its stdout on a pipe and reads the
 * bus address the daemon prints. address() is empty until that line arrives. kill() stops and
 * reaps the daemon, and the destructor also removes the directory.
 */
#include "support/private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/error.hpp"
#include "common/fd.hpp"

extern char** environ;

namespace hushlink::test {

namespace {

// Adds one servicedir element per entry, so an empty list lets nothing be activated; the policy
// lets any client send to, own or eavesdrop on any name.
std::string bus_config(const std::string& socket_path, const std::vector<std::string>& service_dirs) {
    std::string dirs;
    for (const std::string& dir : service_dirs) dirs += "  <servicedir>" + dir + "</servicedir>\n";
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket_path +
           "</listen>\n" + dirs +
           "  <auth>EXTERNAL</auth>\n"
           "  <allow_anonymous/>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Reads one line from `fd`, giving up after `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
    // Returns empty on time-out, end of file or read error; any text after the first newline is
    // dropped.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

PrivateBus::PrivateBus(const std::vector<std::string>& service_dirs) {
    // mkdtemp fills in XXXXXX and creates the directory, which holds both the config and the
    // socket.
    char dir_template[] = "/tmp/hushlink-tray-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) {
        error_ = "mkdtemp: " + os_error_text(errno);
        return;
    }
    dir_ = dir_template;
    const std::string config_path = dir_ + "/bus.conf";
    // The stream is a temporary, so the file is flushed and closed before the daemon reads it.
    std::ofstream(config_path) << bus_config(dir_ + "/bus", service_dirs);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe2: " + os_error_text(errno);
        return;
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    // Its only complaint here is that it may not raise its fd limit.
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // --nofork keeps the daemon as the spawned process itself, so pid_ is the process kill()
    // stops; --print-address writes the address line to the pipe.
    std::string config_arg = "--config-file=" + config_path;
    char program[] = "dbus-daemon";
    char nofork[] = "--nofork";
    char print_address[] = "--print-address";
    char* argv[] = {program, config_arg.data(), nofork, print_address, nullptr};
    // posix_spawnp searches PATH and returns the error number instead of setting errno.
    const int rc = ::posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        error_ = "posix_spawnp dbus-daemon: " + os_error_text(rc);
        return;
    }
    // With the parent's write end closed, a daemon that exits without printing gives end of file
    // at once instead of a 5 s wait.
    write_end.reset();
    address_ = read_line(read_end.get(), std::chrono::seconds(5));
    if (address_.empty()) error_ = "dbus-daemon printed no address";
}

void PrivateBus::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Retries only when interrupted, so the daemon is reaped before pid_ is cleared.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A second kill(), such as the destructor's, does nothing.
    pid_ = -1;
}

PrivateBus::~PrivateBus() {
    // Stops the daemon before removing its directory; the error_code overload keeps remove_all
    // from throwing.
    kill();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

}  // namespace hushlink::test
