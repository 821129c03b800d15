#include "transport/dialer.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace hushlink::transport {

namespace {

// Linux Bluetooth constants, declared here so the program needs no libbluetooth.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;
constexpr int kBtProtoHci = 1;

// HCIGETDEVLIST = _IOR('H', 210, int): fills struct hci_dev_list_req, a count
// followed by that many {dev_id, dev_opt} pairs, dev_opt holding the device's
// flags, of which bit 0 (HCI_UP) says the adapter is up.
constexpr unsigned long kHciGetDevList = _IOR('H', 210, int);
constexpr std::uint32_t kHciUp = 1u << 0;
constexpr std::uint16_t kMaxAdapters = 16;

struct HciDevReq {
    std::uint16_t dev_id;
    std::uint32_t dev_opt;
};
struct HciDevListReq {
    std::uint16_t dev_num;
    HciDevReq dev_req[kMaxAdapters];
};
static_assert(sizeof(HciDevReq) == 8 && offsetof(HciDevListReq, dev_req) == 4);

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

    AdapterState adapter_state() override {
        UniqueFd hci(::socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBtProtoHci));
        if (!hci) return AdapterState::Unknown;
        HciDevListReq list{};
        list.dev_num = kMaxAdapters;
        if (::ioctl(hci.get(), kHciGetDevList, &list) < 0) return AdapterState::Unknown;
        if (list.dev_num == 0) return AdapterState::None;
        const std::uint16_t count = std::min(list.dev_num, kMaxAdapters);
        for (std::uint16_t i = 0; i < count; ++i) {
            if ((list.dev_req[i].dev_opt & kHciUp) != 0) return AdapterState::On;
        }
        return AdapterState::Off;
    }
};

}  // namespace

std::shared_ptr<Dialer> rfcomm_dialer() { return std::make_shared<RfcommDialer>(); }

}  // namespace hushlink::transport
