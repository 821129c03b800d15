// hushlink-window: the window of hushlink and hushlink-demo, in a process of
// its own. Started by them with the window channel as descriptor 3; not a
// program to start by hand.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "scan/process.hpp"
#include "ui/surface.hpp"
#include "window_process/window_process.hpp"

int main() {
    using namespace hushlink;
    // The window ends with the program that started it, whatever happens to that one.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int type = 0;
    socklen_t length = sizeof type;
    if (::getppid() == 1 ||
        ::getsockopt(scan::process::kPassedFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        std::fputs("hushlink-window: это окно программы hushlink, его запускает она сама\n", stderr);
        return 2;
    }
    ::fcntl(scan::process::kPassedFd, F_SETFD, FD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    switch (window_process::run(UniqueFd(scan::process::kPassedFd), ui::open_sdl_window, stderr)) {
        case window_process::Ended::Done: return 0;
        case window_process::Ended::NoSnapshot:
        case window_process::Ended::OpenFailed: return 1;
    }
    return 1;
}
