/*
 * Checks serial, concurrent and main queues: which thread a block runs on, in what order, and when
 * a sync call may run at once instead of waiting. The test thread plays the main thread, so blocks
 * posted to the main queue wait until it drives the TestRunLoop or drains the queue. Background
 * results are therefore awaited through the loop before they are read.
 */
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;

TEST(SerialQueue, SyncOnTheQueueItIsAlreadyOnRunsAtOnce) {
    TestRunLoop loop;
    auto a = SerialQueue::create("a"), b = SerialQueue::create("b");
    std::vector<std::string> trace;
    a->sync([&] {
        trace.push_back("a");
        a->sync([&] { trace.push_back("a-in-a"); });
        b->sync([&] {
            EXPECT_TRUE(a->isCurrent());
            EXPECT_TRUE(b->isCurrent());
            EXPECT_EQ(Queue::current(), b);
            // a is held further up this same call chain, not by the innermost queue; waiting for
            // it would deadlock.
            a->sync([&] { trace.push_back("a-in-b-in-a"); });
        });
    });
    bool asyncDone = false;
    a->async([&] {
        a->sync([&] { trace.push_back("a-in-async"); });
        mainQueue()->sync([&] { asyncDone = true; });  // waits for the test's main loop
    });
    // Blocking here instead would deadlock, as the queue's block waits for the main queue that
    // this thread serves.
    ASSERT_TRUE(loop.runUntil([&] { return asyncDone; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "a-in-a", "a-in-b-in-a", "a-in-async"}));
    EXPECT_FALSE(a->isCurrent());
}

TEST(SerialQueue, RunsOneAtATimeInOrderUnderManyProducers) {
    TestRunLoop loop;
    constexpr int kThreads = 8, kPerThread = 500;
    auto queue = SerialQueue::create("ordered");
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> inside{0};
    // Not atomic: like `seen`, it is written only in the queue's blocks, which must not overlap.
    bool overlapped = false;
    std::atomic<int> onMain{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                queue->async([&, t, i] {
                    // A value other than 0 means another block was still between its add and its
                    // subtract.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                    if (i % 50 == 0) mainQueue()->async([&] { onMain.fetch_add(1); });
                });
        });
    for (auto& p : producers) p.join();
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_FALSE(overlapped);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kPerThread));
        // Order is checked for each producer on its own; how the producers interleave is left
        // open.
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(s[i], i);
    }
    // i = 0, 50, ... 450 gives 10 posts a thread, so 8 * 500 / 50 = 80.
    EXPECT_EQ(onMain.load(), kThreads * kPerThread / 50);
}

TEST(SerialQueue, SyncHandsBackResultsAndExceptions) {
    auto queue = SerialQueue::create("results");
    EXPECT_EQ(queue->syncResult([] { return 42; }), 42);
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // A throwing async block is reported and the queue carries on.
    queue->async([] { throw std::runtime_error("async boom"); });
    // Queued behind the throwing block, so an answer shows that the queue outlived it.
    EXPECT_EQ(queue->syncResult([] { return std::string("still running"); }), "still running");
}

TEST(SerialQueue, ReleasedByItsOwnBlockFinishesCleanly) {
    TestRunLoop loop;
    std::atomic<bool> ran{false};
    {
        auto queue = SerialQueue::create("self-release");
        // mutable lets the block reset its captured owner, which may end the queue from its own
        // thread.
        queue->async([q = queue]() mutable {
            q.reset();  // may be the last owner once the outer scope ended
        });
        // Must run even though the block before it gives up its reference to the queue.
        queue->async([&ran] { ran = true; });
    }
    EXPECT_TRUE(loop.waitUntil([&] { return ran.load(); }));
}

TEST(ConcurrentQueue, BlocksThatWaitForEachOtherAllFinish) {
    TestRunLoop loop;
    // More mutually waiting blocks than cores: the pool has to grow.
    constexpr int kBlocks = 24;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < kBlocks; ++i)
        globalQueue()->async([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            // Releases m while waiting. A pool held to fewer than 24 threads would leave some
            // blocks queued and the others here for ever.
            cv.wait(lock, [&] { return arrived == kBlocks; });
            finished.fetch_add(1);
        });
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_EQ(finished.load(), kBlocks);
}

TEST(ConcurrentQueue, SyncRunsOnTheCallerAsTheQueue) {
    auto queue = ConcurrentQueue::create("c");
    const auto caller = std::this_thread::get_id();
    queue->sync([&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_TRUE(queue->isCurrent());
        queue->sync([&] { EXPECT_TRUE(queue->isCurrent()); });
    });
    EXPECT_FALSE(queue->isCurrent());
}

TEST(MainQueue, SyncFromBackgroundRunsOnTheMainThreadAndFromMainAtOnce) {
    TestRunLoop loop;
    bool ranAtOnce = false;
    mainQueue()->sync([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);

    std::atomic<bool> onMain{false}, done{false};
    globalQueue()->async([&] {
        EXPECT_FALSE(isMainThread());
        // Blocks the pool thread until runUntil() below runs this block on the test thread.
        mainQueue()->sync([&] { onMain = isMainThread(); });
        done = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(Queue::current(), mainQueue());
}

// A queue thread may still post to the main queue while the process exits, after the exit has
// destroyed the static objects made before that post. The child process (which starts afresh)
// posts from an exit handler registered before the queue is first made, so that it runs after
// the queue's static would be destroyed.
TEST(MainQueueDeathTest, APostWhileTheProcessExitsFindsTheQueue) {
    // This style starts the child program afresh, where a plain fork would inherit a main queue
    // made by earlier tests and upset the order of registration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { mainQueue()->async([] {}); });
            mainQueue()->async([] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MainQueue, WakeHandlerIsToldOfEachPost) {
    auto main = MainQueue::shared();
    std::atomic<int> wakes{0};
    main->setWakeHandler([&] { wakes.fetch_add(1); });
    std::thread([&] {
        main->async([] {});
        main->async([] {});
    }).join();
    // Removed before `wakes` goes out of scope, as the handler refers to it.
    main->setWakeHandler(nullptr);
    EXPECT_EQ(wakes.load(), 2);
    // Waking did not run the posts, so both are still there to drain.
    EXPECT_EQ(main->drain(), 2u);
}
