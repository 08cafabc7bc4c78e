/*
 * Counts work in flight and, when the count falls to zero, wakes waiters and posts the stored
 * notifications to their queues. Copies of a Group share one State, which is how a queued block
 * can leave the group it entered.
 */
#include "platform/dispatch/Group.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace dispatch {

struct Group::State {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::vector<std::pair<QueuePtr, Block>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() {
    std::vector<std::pair<QueuePtr, Block>> due;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) return;
        if (--state_->count > 0) return;
        // Taken by the leave that reaches zero, so each notification is posted once; posting
        // happens after unlocking.
        due.swap(state_->notifications);
    }
    state_->cv.notify_all();
    for (auto& [queue, block] : due) queue->async(std::move(block));
}

void Group::async(const QueuePtr& queue, Block block) {
    // Entered before posting, so a notify or wait right afterwards already counts this block.
    enter();
    queue->async([self = *this, block = std::move(block)]() mutable {
        // Leaves from a destructor, so a block that throws still lowers the count.
        struct Leave {
            Group& g;
            ~Leave() { g.leave(); }
        } leave{self};
        block();
    });
}

void Group::notify(const QueuePtr& queue, Block block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

void Group::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0; });
}

bool Group::waitFor(Duration timeout) const {
    // Shared with the timer block, which may still run after this method has returned.
    auto timedOut = std::make_shared<bool>(false);
    std::weak_ptr<State> weak = state_;
    auto call = Clock::shared()->scheduleAfter(timeout, [weak, timedOut] {
        if (auto s = weak.lock()) {
            {
                std::lock_guard lock(s->mutex);
                *timedOut = true;
            }
            s->cv.notify_all();
        }
    });
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->count == 0 || *timedOut; });
    // The count decides, so a group that empties just as time runs out still reports true.
    const bool empty = state_->count == 0;
    lock.unlock();
    call->cancel();
    return empty;
}

}  // namespace dispatch
