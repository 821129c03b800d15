#pragma once
// A session-type dbus-daemon of our own for tests: a policy that lets anybody
// own any name, and no service directories unless given, so nothing is
// activated behind the test's back.

#include <sys/types.h>

#include <string>
#include <vector>

namespace hushlink::test {

class PrivateBus {
public:
    // `service_dirs`: directories of .service files the bus may activate.
    // On failure address() is empty and error() says why.
    explicit PrivateBus(const std::vector<std::string>& service_dirs = {});
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }
    // Ends the daemon now (every connection to it breaks).
    void kill();

private:
    std::string dir_;
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace hushlink::test
