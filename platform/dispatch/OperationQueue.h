#pragma once
// Runs operations one at a time in the order added, on a serial queue of its own. Suspending
// holds back operations that have not started (a running one carries on); resuming starts the
// next. An operation's turn ends when it finished, so an asynchronous one that finishes late
// holds the queue until then.
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/Queue.h"

#include <deque>

namespace dispatch {

// Make it with create(): running operations keep their queue alive until they finished.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    explicit OperationQueue(std::string label);
    static std::shared_ptr<OperationQueue> create(std::string label) {
        return std::make_shared<OperationQueue>(std::move(label));
    }
    ~OperationQueue();

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperation(Block block);

    void setSuspended(bool suspended);
    bool isSuspended() const;
    // Cancels every operation not finished yet (waiting ones then finish without running).
    void cancelAllOperations();
    // Operations added and not finished, the running one included.
    std::size_t operationCount() const;
    // Blocks until every operation added so far finished. Never call it from an operation of this queue.
    void waitUntilAllOperationsAreFinished() const;

    // The serial queue the operations run on (isCurrent() inside them).
    const QueuePtr& underlyingQueue() const { return queue_; }
    const std::string& label() const;

private:
    void pump();
    void finished(const Operation* operation);

    QueuePtr queue_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<std::shared_ptr<Operation>> waiting_;
    std::shared_ptr<Operation> running_;
    bool suspended_ = false;
};

}  // namespace dispatch
