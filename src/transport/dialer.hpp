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

class Dialer {
public:
    virtual ~Dialer() = default;
    // Fails with the operating-system error of socket/fcntl/connect.
    virtual Result<DialResult> dial(const MacAddress& address, std::uint8_t channel) = 0;
};

// Production: AF_BLUETOOTH / BTPROTO_RFCOMM with the 10-byte sockaddr_rc.
std::shared_ptr<Dialer> rfcomm_dialer();

}  // namespace hushlink::transport
