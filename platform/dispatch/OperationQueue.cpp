/*
 * Feeds operations one at a time to a serial queue. pump() moves the front of the waiting list
 * into the running slot and posts it; when that operation reports its end, finished() clears the
 * slot and pumps again. Adding and resuming also pump, which does nothing while an operation is
 * running, the queue is suspended or nothing waits.
 */
#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/SerialQueue.h"

namespace dispatch {

OperationQueue::OperationQueue(std::string label) : queue_(SerialQueue::create(std::move(label))) {}

OperationQueue::~OperationQueue() = default;

const std::string& OperationQueue::label() const { return queue_->label(); }

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(operation));
    }
    pump();
}

std::shared_ptr<Operation> OperationQueue::addOperation(Block block) {
    auto op = BlockOperation::create(std::move(block));
    addOperation(op);
    return op;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(mutex_);
        suspended_ = suspended;
    }
    if (!suspended) pump();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> all;
    {
        std::lock_guard lock(mutex_);
        all.assign(waiting_.begin(), waiting_.end());
        if (running_) all.push_back(running_);
    }
    // Waiting operations stay in the list and still take their turn, so the count falls as each
    // one finishes, not here.
    for (auto& op : all) op->cancel();
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (running_ ? 1 : 0);
}

void OperationQueue::waitUntilAllOperationsAreFinished() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !running_ && waiting_.empty(); });
}

void OperationQueue::pump() {
    std::shared_ptr<Operation> next;
    {
        std::lock_guard lock(mutex_);
        if (running_ || suspended_ || waiting_.empty()) return;
        // The slot is filled under the same lock that tested it, so two threads pumping together
        // cannot start two operations. It stays filled after an asynchronous main() returns.
        next = running_ = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The operation keeps its queue alive until it finished.
    auto self = shared_from_this();
    queue_->async([self, next] {
        // A raw pointer, because the operation stores this callback and a shared one would make it
        // own itself.
        const Operation* raw = next.get();
        next->start([self, raw] { self->finished(raw); });
    });
}

void OperationQueue::finished(const Operation* operation) {
    {
        std::lock_guard lock(mutex_);
        if (running_.get() != operation) return;
        running_.reset();
    }
    cv_.notify_all();
    pump();
}

}  // namespace dispatch
