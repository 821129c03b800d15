#pragma once
// The I/O worker: the thread "soundcore-io" that owns the link.

#include <memory>

#include "common/channel.hpp"
#include "transport/events.hpp"
#include "transport/dialer.hpp"

namespace hushlink::transport {

struct WorkerHandle {
    Sender<Command> commands;
    Receiver<WorkerEvent> events;
};

// Starts the detached worker thread. Failing to start it is fatal (the process
// aborts with a message beginning "не удалось запустить поток ввода-вывода").
WorkerHandle start_worker(std::shared_ptr<Dialer> dialer);

}  // namespace hushlink::transport
