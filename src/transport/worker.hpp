#pragma once
// The I/O worker: the thread "soundcore-io" that owns the link.

#include <memory>

#include "common/channel.hpp"
#include "transport/events.hpp"
#include "transport/dialer.hpp"
#include "transport/settings_queue.hpp"

namespace hushlink::transport {

struct WorkerHandle {
    Sender<Command> commands;
    Receiver<WorkerEvent> events;
    // Settings given and not yet sent; producers that can refuse their caller
    // ask it for room before sending settings.
    std::shared_ptr<SettingsBacklog> backlog;
};

// Starts the detached worker thread. Failing to start it is fatal (the process
// aborts with a message beginning "не удалось запустить поток ввода-вывода").
// `backlog` is shared with producers that started before the worker; none: a new one.
WorkerHandle start_worker(std::shared_ptr<Dialer> dialer, std::shared_ptr<SettingsBacklog> backlog = nullptr);

}  // namespace hushlink::transport
