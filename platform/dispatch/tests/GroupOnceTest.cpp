/*
 * Checks that a group's waits and notifications follow its members and that a Once runs a single
 * block, with work spread over real threads. Time-outs use the virtual clock of the TestRunLoop,
 * and main-queue notifications need that loop to run.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/TestRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;

TEST(Group, WaitAndNotifyFollowEveryMember) {
    TestRunLoop loop;
    Group group;
    std::atomic<int> done{0};
    for (int i = 0; i < 16; ++i) group.async(globalQueue(), [&] { done.fetch_add(1); });
    int notifiedWith = -1;
    group.notify(mainQueue(), [&] { notifiedWith = done.load(); });
    group.wait();
    EXPECT_EQ(done.load(), 16);
    // The notification sits on the main queue, which this thread has to run.
    ASSERT_TRUE(loop.runUntil([&] { return notifiedWith >= 0; }));
    EXPECT_EQ(notifiedWith, 16);

    bool atOnce = false;
    group.notify(mainQueue(), [&] { atOnce = true; });  // empty group: queued at once
    loop.runUntilIdle();
    EXPECT_TRUE(atOnce);
    group.leave();  // an extra leave is ignored
    EXPECT_TRUE(group.waitFor(1s));
}

TEST(Group, WaitForTimesOutInVirtualTime) {
    TestRunLoop loop;
    Group group;
    group.enter();
    std::atomic<bool> finished{false};
    bool result = true;
    std::thread waiter([&] {
        result = group.waitFor(5s);
        finished = true;
    });
    // The waiter schedules its time-out on the virtual clock; step time until it gives up.
    for (int i = 0; i < 1000000 && !finished; ++i) {
        // Repeated, as the waiter may not have set its 5s time-out yet when a step is taken.
        loop.clock().advance(1s);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(result);
    group.leave();
    // Nobody moves the clock now, so this returns only because the group is empty.
    EXPECT_TRUE(group.waitFor(5s));
}

TEST(Once, RunsOnceAcrossThreads) {
    Once once;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once([&] { runs.fetch_add(1); }); });
    for (auto& t : threads) t.join();
    // A later call with another block is skipped too, so the count stays 1.
    once([&] { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 1);
}
