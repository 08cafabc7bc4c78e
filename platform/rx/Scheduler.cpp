/*
 * Turns a possibly null dispatch queue into a delivery policy, where null means the calling
 * thread. Immediate work is queued or called directly, while delayed work goes through a timer in
 * both cases, with an inline queue standing in for the null one.
 */
#include "platform/rx/Scheduler.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"

namespace rx {

Scheduler Scheduler::main() { return Scheduler(dispatch::mainQueue()); }

Scheduler Scheduler::background(const std::string& label) { return Scheduler(dispatch::SerialQueue::create(label)); }

Scheduler Scheduler::immediate() { return Scheduler(nullptr); }

Scheduler Scheduler::on(dispatch::QueuePtr queue) { return Scheduler(std::move(queue)); }

Scheduler Scheduler::currentOrBackground() {
    if (auto q = dispatch::Queue::current()) return Scheduler(std::move(q));
    return background();
}

void Scheduler::schedule(dispatch::Block block) const {
    if (queue_)
        queue_->async(std::move(block));
    else
        block();
}

namespace {
// A timer that fires on the clock's thread and runs the block at once.
class ImmediateQueue final : public dispatch::Queue {
public:
    ImmediateQueue() : Queue("rx.immediate") {}
    void async(dispatch::Block block) override { block(); }
    void sync(const dispatch::Block& block) override { block(); }
};
}  // namespace

DisposablePtr Scheduler::after(dispatch::Duration delay, dispatch::Block block) const {
    static const dispatch::QueuePtr immediateQueue = std::make_shared<ImmediateQueue>();
    // The cancel closure shares ownership of the timer, so the timer object exists for as long as
    // the disposable that may cancel it.
    auto timer = std::make_shared<dispatch::Timer>(
        dispatch::Timer::once(delay, queue_ ? queue_ : immediateQueue, std::move(block)));
    return Disposable::create([timer] { timer->cancel(); });
}

}  // namespace rx
