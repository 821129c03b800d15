#pragma once
// Makes every write that would take a file past `bytes` fail with EFBIG for one scope,
// the way a full disk stops a write half-way.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace hushlink::config::testing {

class DiskFull {
public:
    explicit DiskFull(std::size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
        rlimit limit = saved_limit_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;
    ~DiskFull() {
        ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }

private:
    rlimit saved_limit_{};
    struct sigaction saved_action_ {};
};

}  // namespace hushlink::config::testing
