/*
 * Takes an operation from waiting to finished, with its flags guarded by one mutex. start() stores
 * the queue's callback, then runs main() or, for a cancelled operation, goes straight to finish(),
 * which changes the state once, wakes waiters and makes the callbacks. Foreign code runs with the
 * mutex released, so it can query the operation.
 */
#include "platform/dispatch/Operation.h"

namespace dispatch {

Operation::~Operation() = default;

void Operation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void Operation::setCompletionBlock(Block block) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            completion_ = std::move(block);
            return;
        }
    }
    if (block) block();
}

void Operation::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
}

void Operation::start(std::function<void()> finished) {
    bool skip;
    {
        std::lock_guard lock(mutex_);
        onFinished_ = std::move(finished);
        skip = cancelled_ || finished_;
        if (!skip) executing_ = true;
    }
    if (skip) {
        finish();
        return;
    }
    main();
    if (!asynchronous_) finish();
}

void Operation::finish() {
    Block completion;
    std::function<void()> onFinished;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        executing_ = false;
        // Both callbacks are moved out, so what they capture, including the queue, is released
        // when this call ends. The completion block runs before the queue is told, so the next
        // operation starts after it has returned.
        completion = std::move(completion_);
        onFinished = std::move(onFinished_);
    }
    cv_.notify_all();
    if (completion) completion();
    if (onFinished) onFinished();
}

}  // namespace dispatch
