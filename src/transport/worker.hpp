#pragma once
// The I/O worker: the thread "hushlink-io" that owns the link.

#include <memory>
#include <thread>

#include "common/channel.hpp"
#include "transport/events.hpp"
#include "transport/dialer.hpp"

namespace hushlink::transport {

// Owns the worker's thread: dropping it asks the worker to end (a Shutdown
// after whatever is queued, which closes the link) and joins it.
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(Sender<Command> stop, std::thread thread) : stop_(std::move(stop)), thread_(std::move(thread)) {}
    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            join();
            stop_ = std::move(other.stop_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~WorkerThread() { join(); }

    void join() {
        if (!thread_.joinable()) return;
        (void)stop_.send(cmd::Shutdown{});
        stop_ = Sender<Command>();
        thread_.join();
    }

private:
    Sender<Command> stop_;
    std::thread thread_;
};

struct WorkerHandle {
    Sender<Command> commands;
    Receiver<WorkerEvent> events;
    WorkerThread thread;  // none in tests that play the worker themselves
};

// Starts the worker thread. Failing to start it is fatal (the process
// aborts with a message beginning "не удалось запустить поток ввода-вывода").
WorkerHandle start_worker(std::shared_ptr<Dialer> dialer);

}  // namespace hushlink::transport
