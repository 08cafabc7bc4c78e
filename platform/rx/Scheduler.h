#pragma once
// Where signal events are delivered: a dispatch queue, or the calling thread (immediate).
#include "platform/dispatch/Queue.h"
#include "platform/rx/Disposable.h"

namespace rx {

class Scheduler {
public:
    // The main queue.
    static Scheduler main();
    // A new serial background queue (one per call), so events delivered there keep their order.
    static Scheduler background(const std::string& label = "rx.background");
    // Runs blocks on the calling thread at once; delays still go through the clock.
    static Scheduler immediate();
    static Scheduler on(dispatch::QueuePtr queue);
    // The queue the caller runs on (the main queue on the main thread), else a new background one.
    static Scheduler currentOrBackground();

    void schedule(dispatch::Block block) const;
    // Runs `block` after `delay` (Clock::shared()); disposing cancels it.
    DisposablePtr after(dispatch::Duration delay, dispatch::Block block) const;

    const dispatch::QueuePtr& queue() const { return queue_; }  // empty for immediate
    bool isImmediate() const { return !queue_; }

private:
    explicit Scheduler(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    dispatch::QueuePtr queue_;
};

}  // namespace rx
