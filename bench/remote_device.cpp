// An emulated P30i in a process of its own, for bench/idle_window --session:
// it listens on a local socket and serves every connection as the earbuds
// do. With bench/rfcomm_redirect.cpp preloaded, the real hushlink dials it
// in place of an RFCOMM channel, so the measured process holds only the
// program's own threads.
//
// Usage: bench_remote_device SOCKET [SECONDS_PER_PERCENT]
// The batteries run down as in hushlink-demo's window (a percent every 3 s)
// unless SECONDS_PER_PERCENT says otherwise (0: they hold). Ends on SIGTERM.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fd.hpp"
#include "emulator/emulated_device.hpp"
#include "protocol/catalogue.hpp"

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
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(path.c_str());
    if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0) {
        std::fprintf(stderr, "bench_remote_device: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    emulator::EmulatedDevice device(protocol::Model::p30i());
    device.set_battery_drain(std::chrono::seconds(per_percent));
    while (true) {
        const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "bench_remote_device: accept: %s\n", std::strerror(errno));
            return 1;
        }
        device.serve(UniqueFd(accepted));
    }
}
