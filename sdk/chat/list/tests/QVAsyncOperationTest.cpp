/*
 * Checks when an asynchronous operation counts as finished: on starting when it has no block, and
 * otherwise only once done() is called on it, not when its block returns. The second test keeps
 * the handle passed to the block, finishes the operation with it from the test's own thread, and
 * uses a second operation on the same queue to see when the queue moves on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "sdk/chat/list/QVAsyncOperation.h"

namespace qv {
namespace {

TEST(QVAsyncOperation, WithoutABlockFinishesWhenStarted) {
    dispatch::TestRunLoop loop;
    auto queue = dispatch::OperationQueue::create("layout");
    auto op = QVAsyncOperation::operationWithBlock({});
    queue->addOperation(op);
    ASSERT_TRUE(loop.runUntil([&] { return op->isFinished(); }));
    EXPECT_FALSE(op->isExecuting());
}

TEST(QVAsyncOperation, HoldsAOneAtATimeQueueUntilDoneFromAnotherThread) {
    dispatch::TestRunLoop loop;
    auto queue = dispatch::OperationQueue::create("layout");
    std::promise<void> started;
    std::shared_ptr<QVAsyncOperation> pendingOp;
    std::atomic<bool> ranOnQueue{false}, secondRan{false};
    auto first = QVAsyncOperation::operationWithBlock([&](const std::shared_ptr<QVAsyncOperation>& self) {
        ranOnQueue = queue->underlyingQueue()->isCurrent();
        pendingOp = self;  // done later, from the main thread
        started.set_value();
    });
    queue->addOperation(first);
    queue->addOperation([&] { secondRan = true; });
    // The block fills ranOnQueue and pendingOp before it sets the promise, so after this wait both
    // can be read here without a race.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    loop.runUntilIdle();
    EXPECT_TRUE(ranOnQueue);
    EXPECT_TRUE(first->isExecuting());
    EXPECT_FALSE(first->isFinished());
    EXPECT_FALSE(secondRan) << "the block returned but the operation is not done";
    // Both still count: the first is executing and the second waits behind it.
    EXPECT_EQ(queue->operationCount(), 2u);

    pendingOp->done();
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(first->isExecuting());
    ASSERT_TRUE(loop.runUntil([&] { return secondRan.load(); }));
    pendingOp->done();  // a finished operation stays finished
    EXPECT_TRUE(first->isFinished());
}

}  // namespace
}  // namespace qv
