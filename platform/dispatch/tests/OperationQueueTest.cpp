/*
 * Checks the order, suspension and cancellation of operations on an OperationQueue. Virtual time
 * comes from a TestRunLoop, so a late finish is under the test's control. Suspending the queue
 * before adding operations keeps them waiting, which lets a test cancel them before they can
 * start.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;

namespace {
// Collects a trace from any thread.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> items;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // add.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return items;
    }
};
}  // namespace

TEST(OperationQueue, ALateFinishingOperationHoldsTheNextOneUntilItFinishes) {
    TestRunLoop loop;
    auto queue = OperationQueue::create("layout");
    Trace trace;
    std::vector<Timer> timers;
    // Finishes two virtual seconds after it started, from the main queue, as an animation would.
    auto animated = AsyncBlockOperation::create([&](const std::shared_ptr<Operation>& self) {
        trace.add("animated start");
        EXPECT_TRUE(queue->underlyingQueue()->isCurrent());
        // Leaves the operation's own block before it is finished; capturing self keeps the
        // operation alive until the timer calls finish().
        mainQueue()->async([&, self] {
            timers.push_back(Timer::once(2s, mainQueue(), [&, self] {
                trace.add("animated done");
                self->finish();
                self->finish();  // once only
            }));
        });
    });
    queue->addOperation(animated);
    queue->addOperation([&] { trace.add("next"); });
    // Runs queued work without moving virtual time, so the 2s timer stays pending.
    loop.runUntilIdle();
    EXPECT_EQ(trace.get(), std::vector<std::string>{"animated start"});
    EXPECT_TRUE(animated->isExecuting());
    // The executing operation still counts: one running and one waiting.
    EXPECT_EQ(queue->operationCount(), 2u);
    loop.advance(2s);
    loop.runUntilIdle();
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"animated start", "animated done", "next"}));
    EXPECT_TRUE(animated->isFinished());
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, SuspendHoldsBackWaitingOperationsAndResumeRunsThemInOrder) {
    TestRunLoop loop;
    auto queue = OperationQueue::create("suspendable");
    Trace trace;
    queue->setSuspended(true);
    // i is captured by value, as the blocks run after the loop has ended.
    for (int i = 0; i < 5; ++i) queue->addOperation([&, i] { trace.add(std::to_string(i)); });
    loop.runUntilIdle();
    EXPECT_TRUE(trace.get().empty());
    EXPECT_EQ(queue->operationCount(), 5u);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(OperationQueue, CancelledOperationsFinishWithoutRunningAndCompletionBlocksRun) {
    TestRunLoop loop;
    auto queue = OperationQueue::create("cancel");
    queue->setSuspended(true);
    std::atomic<int> ran{0}, completions{0};
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 3; ++i) {
        auto op = BlockOperation::create([&] { ran.fetch_add(1); });
        op->setCompletionBlock([&] { completions.fetch_add(1); });
        ops.push_back(op);
        queue->addOperation(op);
    }
    // The middle one is cancelled while it waits: two blocks run, but all three completions do.
    ops[1]->cancel();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(completions.load(), 3);
    for (auto& op : ops) EXPECT_TRUE(op->isFinished());

    queue->setSuspended(true);
    for (int i = 0; i < 3; ++i) queue->addOperation([&] { ran.fetch_add(1); });
    queue->cancelAllOperations();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    // Still 2 from the first round, as all three new operations were cancelled.
    EXPECT_EQ(ran.load(), 2);
    bool late = false;
    ops[0]->setCompletionBlock([&] { late = true; });  // already finished: runs at once
    // Read without running the loop, so the block must have run inside setCompletionBlock().
    EXPECT_TRUE(late);
}
