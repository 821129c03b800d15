// An emulated P30i in a process of its own, for bench/idle_window --session:
// it listens on a local socket and serves every connection as the earbuds
// do. With bench/rfcomm_redirect.cpp preloaded, the real hushlink dials it
// in place of an RFCOMM channel, so the measured process holds only the
// program's own threads.
//
// Usage: bench_remote_device SOCKET [SECONDS_PER_PERCENT]
// The batteries run down as in hushlink-demo's window (a percent every 3 s)
// unless SECONDS_PER_PERCENT says otherwise (0: they hold). Ends on SIGTERM.
// SIGUSR1 closes every open connection (the earbuds put into their case);
// SIGUSR2 turns refusing on and off: the socket stays, nobody listens, and a
// dial fails with ECONNREFUSED (another program holds the channel).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fd.hpp"
#include "emulator/emulated_device.hpp"
#include "protocol/catalogue.hpp"

namespace {

hushlink::UniqueFd listen_on(const sockaddr_un& address) {
    hushlink::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(address.sun_path);
    if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0) {
        return {};
    }
    return listener;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hushlink;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_remote_device SOCKET [SECONDS_PER_PERCENT]\n");
        return 2;
    }
    const std::string path = argv[1];
    const long per_percent = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 3;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "bench_remote_device: socket path too long\n");
        return 2;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd listener = listen_on(address);
    if (!listener) {
        std::fprintf(stderr, "bench_remote_device: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (const int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaddset(&signals, sig);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));

    emulator::EmulatedDevice device(protocol::Model::p30i());
    device.set_battery_drain(std::chrono::seconds(per_percent));
    bool refusing = false;
    while (true) {
        std::array<pollfd, 2> watched{pollfd{signal_fd.get(), POLLIN, 0}, pollfd{listener.get(), POLLIN, 0}};
        if (::poll(watched.data(), refusing ? 1 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[0].revents != 0) {
            signalfd_siginfo info{};
            if (::read(signal_fd.get(), &info, sizeof info) != sizeof info) continue;
            switch (info.ssi_signo) {
                case SIGUSR1:
                    device.close();
                    break;
                case SIGUSR2:
                    refusing = !refusing;
                    if (refusing) {
                        // The socket file stays: a dial is refused, not missing.
                        listener.reset();
                    } else {
                        listener = listen_on(address);
                    }
                    break;
                default:
                    return 0;
            }
            continue;
        }
        if (refusing || watched[1].revents == 0) continue;
        const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) continue;
        device.serve(UniqueFd(accepted));
    }
}
