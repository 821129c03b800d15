#include "transport/dialer.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace hushlink::transport {

namespace {

// Linux Bluetooth constants, declared here so the program needs no libbluetooth.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;

// struct sockaddr_rc, 10 bytes:
//   0..1  family (host order)
//   2..7  device address, last text byte first
//   8     RFCOMM channel
//   9     padding
struct [[gnu::packed]] SockaddrRc {
    std::uint16_t family;
    std::uint8_t address[6];
    std::uint8_t channel;
    std::uint8_t padding;
};
static_assert(sizeof(SockaddrRc) == 10);

class RfcommDialer final : public Dialer {
public:
    Result<DialResult> dial(const MacAddress& address, std::uint8_t channel) override {
        UniqueFd socket(::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, kBtProtoRfcomm));
        if (!socket) return std::unexpected(Error::os(errno));
        const int flags = ::fcntl(socket.get(), F_GETFL);
        if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
            return std::unexpected(Error::os(errno));
        }

        SockaddrRc sa{};
        sa.family = kAfBluetooth;
        for (std::size_t i = 0; i < 6; ++i) sa.address[i] = address.bytes[5 - i];
        sa.channel = channel;
        sa.padding = 0;
        sockaddr_storage storage{};
        std::memcpy(&storage, &sa, sizeof sa);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), sizeof sa) == 0) {
            return DialResult{std::move(socket), false};
        }
        if (errno == EINPROGRESS) return DialResult{std::move(socket), true};
        return std::unexpected(Error::os(errno));
    }
};

}  // namespace

std::shared_ptr<Dialer> rfcomm_dialer() { return std::make_shared<RfcommDialer>(); }

}  // namespace hushlink::transport
