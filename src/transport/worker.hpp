#pragma once
// The I/O worker: the thread "hushlink-io" that owns the link.

#include <memory>
#include <thread>

#include "common/channel.hpp"
#include "transport/events.hpp"
#include "transport/dialer.hpp"
#include "transport/settings_queue.hpp"

namespace hushlink::transport {

// The worker's thread. Its owner joins it after sending Shutdown (which the
// worker obeys with or without a link); a thread dropped without that is left
// to end by itself, as the worker does once every sender is gone and no link
// is open.
class WorkerThread {
public:
    WorkerThread() = default;
    explicit WorkerThread(std::thread thread) : thread_(std::move(thread)) {}
    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            release();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~WorkerThread() { release(); }

    // Waits for the worker to end: call after sending it Shutdown.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void release() {
        if (thread_.joinable()) thread_.detach();
    }

    std::thread thread_;
};

struct WorkerHandle {
    Sender<Command> commands;
    Receiver<WorkerEvent> events;
    WorkerThread thread;  // none in tests that play the worker themselves
    // Settings given and not yet sent; producers that can refuse their caller
    // ask it for room before sending settings.
    std::shared_ptr<SettingsBacklog> backlog;
};

// Starts the worker thread. Failing to start it is fatal (the process
// aborts with a message beginning "не удалось запустить поток ввода-вывода").
// `backlog` is shared with producers that started before the worker; none: a new one.
WorkerHandle start_worker(std::shared_ptr<Dialer> dialer, std::shared_ptr<SettingsBacklog> backlog = nullptr);

}  // namespace hushlink::transport
