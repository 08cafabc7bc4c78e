/*
 * Checks when scheduled calls and timers fire, in virtual time except for the last test. A
 * TestRunLoop installs its own clock as the shared one, so it has to exist before a timer is made,
 * and advance() then moves time and runs what falls due. Expected fire times are therefore exact
 * instants, not ranges.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;

TEST(VirtualClock, FiresInDeadlineOrderIncludingCallsScheduledOnTheWay) {
    VirtualClock clock;
    std::vector<std::pair<int, Duration>> fired;
    // The callback records the time it reads itself, which shows that the clock stands at the
    // call's own deadline while it runs.
    auto at = [&](int id) { return [&, id] { fired.emplace_back(id, clock.now().time_since_epoch()); }; };
    clock.schedule(TimePoint(3s), at(3));
    clock.schedule(TimePoint(1s), [&] {
        fired.emplace_back(1, clock.now().time_since_epoch());
        clock.scheduleAfter(1s, at(2));  // lands between the two others
    });
    auto cancelled = clock.schedule(TimePoint(2500ms), at(99));
    cancelled->cancel();
    clock.schedule(TimePoint(10s), at(10));

    // Five seconds cover 1s, the added 1s + 1s = 2s, and 3s; the cancelled call at 2.5s leaves no
    // entry and the one at 10s stays pending.
    clock.advance(5s);
    const std::vector<std::pair<int, Duration>> expected{{1, 1s}, {2, 2s}, {3, 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now(), TimePoint(5s));
    EXPECT_EQ(clock.nextDeadline(), TimePoint(10s));
    EXPECT_EQ(clock.wallNow(), WallTime(5s));  // wall time starts at the epoch
}

TEST(TestRunLoop, InstallsItsClockAndRestoresTheOneBefore) {
    const auto before = Clock::shared();
    {
        // The loop's lifetime bounds the swap, so its block has to end before the old clock can be
        // compared.
        TestRunLoop loop;
        EXPECT_EQ(Clock::shared(), loop.clockPtr());
        EXPECT_TRUE(mainQueue()->isCurrent());
    }
    EXPECT_EQ(Clock::shared(), before);
}

TEST(Timer, OneShotFiresOnItsQueueAtItsInstantOnly) {
    TestRunLoop loop;
    std::vector<TimePoint> fires;
    auto timer = Timer::once(5s, mainQueue(), [&] {
        EXPECT_TRUE(isMainThread());
        fires.push_back(loop.now());
    });
    loop.advance(4999ms);
    EXPECT_TRUE(fires.empty());
    EXPECT_TRUE(timer.isValid());
    // Moves to 14.999s in one step, yet the fire must read 5s: time stops at the deadline on the
    // way.
    loop.advance(10s);
    ASSERT_EQ(fires, std::vector<TimePoint>{TimePoint(5s)});
    EXPECT_FALSE(timer.isValid());
}

TEST(Timer, RepeatingKeepsItsCadenceUntilCancelled) {
    TestRunLoop loop;
    std::vector<TimePoint> fires;
    auto timer = Timer::repeating(2s, mainQueue(), [&] { fires.push_back(loop.now()); });
    loop.advance(7s);
    EXPECT_EQ(fires, (std::vector<TimePoint>{TimePoint(2s), TimePoint(4s), TimePoint(6s)}));
    timer.cancel();
    // On to 17s, where an uncancelled timer would have added fires from 8s on.
    loop.advance(10s);
    EXPECT_EQ(fires.size(), 3u);
    EXPECT_FALSE(timer.isValid());
}

TEST(Timer, AssigningAReplacementOrDestroyingCancels) {
    TestRunLoop loop;
    std::vector<std::string> fired;
    Timer slot = Timer::once(5s, mainQueue(), [&] { fired.push_back("first"); });
    // The first timer, due at 5s, is cancelled here; the second stays due at 8s.
    slot = Timer::once(8s, mainQueue(), [&] { fired.push_back("second"); });
    {
        auto dropped = Timer::repeating(1s, mainQueue(), [&] { fired.push_back("dropped"); });
    }
    loop.advance(20s);
    EXPECT_EQ(fired, std::vector<std::string>{"second"});
}

TEST(Timer, ABlockMayCancelOrReplaceItsOwnTimer) {
    TestRunLoop loop;
    int ticks = 0, replaced = 0;
    Timer slot;
    slot = Timer::repeating(1s, mainQueue(), [&] {
        // The tick at 3s drops the repeating timer from inside its own block; the replacement then
        // fires once at 4s.
        if (++ticks == 3) slot = Timer::once(1s, mainQueue(), [&] { ++replaced; });
    });
    loop.advance(10s);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(replaced, 1);
}

TEST(Timer, FiresOnASerialQueueAndCancelThereStopsLaterFires) {
    TestRunLoop loop;
    auto queue = SerialQueue::create("timer.queue");
    int ticks = 0;
    bool onQueue = true;
    Timer timer;
    // Created on the queue itself, so no tick can touch `timer` while it is being assigned.
    queue->sync([&] {
        timer = Timer::repeating(1s, queue, [&] {
            onQueue = onQueue && queue->isCurrent();
            if (++ticks == 2) timer.cancel();
        });
    });
    loop.advance(5s);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(onQueue);
}

TEST(TestRunLoop, RunUntilJumpsToTimersWithinTheVirtualCap) {
    TestRunLoop loop;
    bool done = false;
    mainQueue()->asyncAfter(30s, [&] { done = true; });
    // 30s lies past the 10s cap, so this gives up; the second call, with 60s, reaches it.
    EXPECT_FALSE(loop.runUntil([&] { return done; }, 10s));
    EXPECT_FALSE(done);
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 60s));
    EXPECT_EQ(loop.now(), TimePoint(30s));

    // Background work is waited for before virtual time moves.
    bool background = false;
    auto queue = SerialQueue::create("bg");
    queue->async([&] { mainQueue()->async([&] { background = true; }); });
    // Its deadline an hour ahead would show up in loop.now() if time jumped before the background
    // post arrived.
    Timer never = Timer::once(1h, mainQueue(), [] {});
    EXPECT_TRUE(loop.runUntil([&] { return background; }));
    EXPECT_EQ(loop.now(), TimePoint(30s));
}

// A camera or queue thread may still ask the time while the process exits: the clock is there.
TEST(RealClock, AThreadAskingTheTimeDuringExitMeetsALiveClock) {
    EXPECT_EXIT(
        {
            static std::atomic<int> asking{0};
            for (int i = 0; i < 4; ++i)
                std::thread([] {
                    // Loops for ever, so the threads are still calling when the exit begins; each
                    // adds to the count once, after its first reading.
                    for (bool first = true;; first = false) {
                        (void)Clock::shared()->now();
                        if (first) ++asking;
                    }
                }).detach();
            while (asking < 4) std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
