// Preloaded into hushlink by bench/idle_window --session: an RFCOMM socket
// becomes a local stream socket, and dialing any address and channel
// reaches the socket named by HUSHLINK_BENCH_DEVICE (bench_remote_device).
// Every other socket is left alone. With HUSHLINK_BENCH_DIALS naming a file,
// each dial appends a line there: CLOCK_MONOTONIC in nanoseconds, so a
// benchmark can tell when the program dialled. For benchmarks only.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;

template <typename Function>
Function* next_definition(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
    static auto* real = next_definition<int(int, int, int)>("socket");
    if (domain == kAfBluetooth && protocol == kBtProtoRfcomm) return real(AF_UNIX, type, 0);
    return real(domain, type, protocol);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    static auto* real = next_definition<int(int, const sockaddr*, socklen_t)>("connect");
    if (address != nullptr && address->sa_family == kAfBluetooth) {
        sockaddr_un local{};
        const char* path = std::getenv("HUSHLINK_BENCH_DEVICE");
        if (path == nullptr || std::strlen(path) >= sizeof local.sun_path) {
            errno = ECONNREFUSED;
            return -1;
        }
        if (const char* dials = std::getenv("HUSHLINK_BENCH_DIALS")) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            char line[32];
            const int n = std::snprintf(line, sizeof line, "%lld\n",
                                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            const int log = ::open(dials, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (log >= 0) {
                (void)!::write(log, line, static_cast<std::size_t>(n));
                ::close(log);
            }
        }
        local.sun_family = AF_UNIX;
        std::strcpy(local.sun_path, path);
        return real(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    return real(fd, address, length);
}
