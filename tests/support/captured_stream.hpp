#pragma once
// A FILE* whose text is collected by a reader thread, for tests that read
// what a run prints while it is still running.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hushlink::test {

class CapturedStream {
public:
    CapturedStream() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
        read_end_ = fds[0];
        file_ = fdopen(fds[1], "w");
        reader_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
        });
    }
    ~CapturedStream() { finish(); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* file() const { return file_; }

    // Waits until the text so far satisfies `done`.
    bool wait_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(text_); });
    }

    // Closes the writing end and returns everything written.
    std::string finish() {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
            reader_.join();
            ::close(read_end_);
        }
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::FILE* file_ = nullptr;
    int read_end_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

}  // namespace hushlink::test
