/*
 * Tracks, for each thread, a stack of the queues whose blocks it is running. Scope pushes an entry
 * and pops it again, isCurrent() searches the whole stack and current() takes the top. Delayed
 * blocks wait in the shared clock and come back through async().
 */
#include "platform/dispatch/Queue.h"

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace dispatch {
namespace {

struct Frame {
    const Queue* queue;
    std::weak_ptr<Queue> ref;
};
// The queues whose blocks this thread runs, innermost last.
thread_local std::vector<Frame> tStack;

}  // namespace

Queue::Queue(std::string label) : label_(std::move(label)) {}
Queue::~Queue() = default;

Queue::Scope::Scope(const Queue* queue, std::weak_ptr<Queue> ref) { tStack.push_back({queue, std::move(ref)}); }
Queue::Scope::~Scope() { tStack.pop_back(); }

bool Queue::isCurrent() const {
    // When a block on A syncs to B, the stack is A, B and both answer true. A nested sync back to
    // A therefore runs at once rather than waiting for the block that made it.
    return std::any_of(tStack.begin(), tStack.end(), [this](const Frame& f) { return f.queue == this; });
}

QueuePtr Queue::current() {
    // Gives null when the innermost queue is no longer owned by a shared pointer; it does not fall
    // back to an outer queue.
    if (!tStack.empty()) return tStack.back().ref.lock();
    if (isMainThread()) return mainQueue();
    return nullptr;
}

void Queue::runGuarded(const Block& block, const std::string& label) {
    try {
        block();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dispatch: block on queue '%s' threw: %s\n", label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "dispatch: block on queue '%s' threw\n", label.c_str());
    }
}

void Queue::asyncAfter(Duration delay, Block block) {
    // The clock call holds the queue weakly: a queue that is gone drops the block.
    std::weak_ptr<Queue> weak = weak_from_this();
    Clock::shared()->scheduleAfter(delay, [weak, block = std::move(block)]() mutable {
        if (auto q = weak.lock()) q->async(std::move(block));
    });
}

QueuePtr mainQueue() { return MainQueue::shared(); }

QueuePtr globalQueue() {
    static const QueuePtr queue = std::make_shared<ConcurrentQueue>("global.default");
    return queue;
}

}  // namespace dispatch
