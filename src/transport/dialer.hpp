#pragma once
// The seam between the link and the operating system's RFCOMM sockets.
//
// A dialer creates a non-blocking stream socket for (address, channel) and
// calls connect on it. Everything after that (waiting for the connect with
// poll and SO_ERROR, sending, receiving, framing, time-outs) is the link's own
// code, the same in production and in tests.

#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "transport/mac.hpp"

namespace hushlink::transport {

struct DialResult {
    UniqueFd socket;           // non-blocking
    bool in_progress = false;  // connect returned EINPROGRESS: wait for POLLOUT, then read SO_ERROR
};

// The local Bluetooth adapters as the kernel sees them.
enum class AdapterState : std::uint8_t {
    Unknown,  // could not be asked
    None,     // no adapter at all
    Off,      // adapters, none of them up (powered off in BlueZ, or blocked by rfkill)
    On,       // at least one adapter is up
};

class Dialer {
public:
    virtual ~Dialer() = default;
    // Fails with the operating-system error of socket/fcntl/connect.
    virtual Result<DialResult> dial(const MacAddress& address, std::uint8_t channel) = 0;
    // Asked when the device seems out of reach (time-out, host down, no route):
    // the kernel gives the same errors when there is no adapter to reach it with.
    virtual AdapterState adapter_state() { return AdapterState::Unknown; }
};

// Production: AF_BLUETOOTH / BTPROTO_RFCOMM with the 10-byte sockaddr_rc; the
// adapters' state from the HCI device list (an ioctl on a raw HCI socket, which
// needs no privileges).
std::shared_ptr<Dialer> rfcomm_dialer();

}  // namespace hushlink::transport
