#pragma once
// A unit of work for an OperationQueue. A synchronous operation is finished when main() returns;
// an asynchronous one stays executing after main() returns until its work calls finish() (from
// any thread), so the queue's next operation waits for it. An operation cancelled before its turn
// finishes without running main(); a running one only sees isCancelled() turn true.
#include "platform/dispatch/Clock.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace dispatch {

class Operation : public std::enable_shared_from_this<Operation> {
public:
    explicit Operation(bool asynchronous = false) : asynchronous_(asynchronous) {}
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isAsynchronous() const { return asynchronous_; }
    // Runs once the operation finished (at once when it has), on the finishing thread.
    void setCompletionBlock(Block block);
    void waitUntilFinished() const;

    // Asynchronous operations: the end of their work. Later calls do nothing.
    void finish();

protected:
    // The work, on the operation queue's thread.
    virtual void main() {}

private:
    friend class OperationQueue;
    // Runs main() (or skips it when cancelled); `finished` is called once the operation finished.
    void start(std::function<void()> finished);

    const bool asynchronous_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false, executing_ = false, finished_ = false;
    Block completion_;
    std::function<void()> onFinished_;
};

// An operation that runs a block.
class BlockOperation final : public Operation {
public:
    explicit BlockOperation(Block block) : block_(std::move(block)) {}
    static std::shared_ptr<BlockOperation> create(Block block) {
        return std::make_shared<BlockOperation>(std::move(block));
    }

protected:
    void main() override {
        if (block_) block_();
    }

private:
    Block block_;
};

// An asynchronous operation whose block receives its own `finish`.
class AsyncBlockOperation final : public Operation {
public:
    using Body = std::function<void(const std::shared_ptr<Operation>& self)>;  // call self->finish() when done
    explicit AsyncBlockOperation(Body body) : Operation(true), body_(std::move(body)) {}
    static std::shared_ptr<AsyncBlockOperation> create(Body body) {
        return std::make_shared<AsyncBlockOperation>(std::move(body));
    }

protected:
    void main() override {
        if (body_)
            body_(shared_from_this());
        else
            finish();
    }

private:
    Body body_;
};

}  // namespace dispatch
