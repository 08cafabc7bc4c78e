/*
 * One worker thread takes blocks in order from a mutex-guarded deque. async() and sync() both go
 * through enqueue(), which starts the thread on first use; sync() enqueues a barrier that parks
 * the worker, then runs the block on the caller's thread. The worker shares ownership of the
 * state, so it can carry on after the queue object is gone.
 */
#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/Activity.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dispatch {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<Block, bool>> items;  // block, counted as an activity
    bool stopping = false;
    std::thread thread;
    const Queue* identity = nullptr;
    std::weak_ptr<Queue> ref;
    std::string label;

    static void run(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        while (true) {
            // Stopping alone does not end the loop. The worker returns once the deque is empty, so
            // blocks queued before destruction still run.
            self->cv.wait(lock, [&] { return !self->items.empty() || self->stopping; });
            if (self->items.empty()) return;
            auto [block, counted] = std::move(self->items.front());
            self->items.pop_front();
            auto ref = self->ref;
            lock.unlock();
            {
                Scope scope(self->identity, std::move(ref));
                runGuarded(block, self->label);
                block = nullptr;  // captured objects go before the activity ends
            }
            if (counted) activity::end();
            lock.lock();
        }
    }

    void enqueue(Block block, bool counted, const std::shared_ptr<State>& self) {
        // Counted before the worker can see the block. Otherwise the worker could end the activity
        // before it began, or the count could read zero with work queued.
        if (counted) activity::begin();
        {
            std::lock_guard lock(mutex);
            items.emplace_back(std::move(block), counted);
            if (!thread.joinable()) thread = std::thread([self] { run(self); });
        }
        cv.notify_one();
    }
};

SerialQueue::SerialQueue(std::string label) : Queue(label), state_(std::make_shared<State>()) {
    state_->identity = this;
    state_->label = std::move(label);
}

SerialQueue::~SerialQueue() {
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Moved out under the lock and joined after it is released, since the worker needs that
        // lock to take the remaining blocks.
        thread = std::move(state_->thread);
    }
    state_->cv.notify_all();
    if (!thread.joinable()) return;
    // Released by one of its own blocks: the thread finishes the queue on its own.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void SerialQueue::async(Block block) {
    {
        std::lock_guard lock(state_->mutex);
        // Filled in here because no shared pointer owns the queue yet while its constructor runs.
        if (state_->ref.expired()) state_->ref = weak_from_this();
    }
    state_->enqueue(std::move(block), true, state_);
}

void SerialQueue::sync(const Block& block) {
    if (isCurrent()) {
        block();
        return;
    }
    // A barrier holds the queue's thread while the caller runs the block as the queue.
    struct Barrier {
        std::mutex mutex;
        std::condition_variable cv;
        bool reached = false;
        bool done = false;
    };
    auto barrier = std::make_shared<Barrier>();
    state_->enqueue(
        [barrier] {
            std::unique_lock lock(barrier->mutex);
            barrier->reached = true;
            barrier->cv.notify_all();
            barrier->cv.wait(lock, [&] { return barrier->done; });
        },
        false, state_);
    {
        std::unique_lock lock(barrier->mutex);
        barrier->cv.wait(lock, [&] { return barrier->reached; });
    }
    // Lets the worker go even when the block throws; without it the queue's thread would stay
    // parked. It is declared before the scope, so the caller stops being the queue before the
    // worker resumes.
    struct Release {
        Barrier& b;
        ~Release() {
            std::lock_guard lock(b.mutex);
            b.done = true;
            b.cv.notify_all();
        }
    } release{*barrier};
    std::weak_ptr<Queue> ref;
    {
        std::lock_guard lock(state_->mutex);
        ref = state_->ref.expired() ? weak_from_this() : state_->ref;
    }
    Scope scope(this, std::move(ref));
    block();
}

}  // namespace dispatch
