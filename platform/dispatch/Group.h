#pragma once
// A group of work items: wait for, or be told about, the moment all have finished.
// Copies share one group.
#include "platform/dispatch/Queue.h"

namespace dispatch {

class Group {
public:
    Group();

    void enter();
    void leave();  // one per enter(); an extra leave is ignored
    // Runs `block` on `queue` as a member of the group.
    void async(const QueuePtr& queue, Block block);
    // Queues `block` on `queue` once the group is empty (at once when it is empty now).
    void notify(const QueuePtr& queue, Block block);
    void wait() const;
    // Waits until the group is empty or `timeout` passed on Clock::shared(); answers true when empty.
    // Under a virtual clock the time-out passes only when the test advances the clock.
    bool waitFor(Duration timeout) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace dispatch
