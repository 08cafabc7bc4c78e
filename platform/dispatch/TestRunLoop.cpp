/*
 * Runs a test's main queue and virtual clock from one thread. idleUntil() is the core: it drains,
 * then sleeps until background work ends or posts more. The other calls repeat it, and advance()
 * and runUntil() fire one timer between rounds. One real-time deadline covers all the rounds of a
 * call.
 */
#include "platform/dispatch/TestRunLoop.h"

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/MainQueue.h"

#include <cstdio>

namespace dispatch {

TestRunLoop::TestRunLoop(WallTime wallStart)
    : clock_(std::make_shared<VirtualClock>(wallStart)),
      previousClock_(Clock::setShared(clock_)),
      previousMain_(MainQueue::bindMainThread()) {}

TestRunLoop::~TestRunLoop() {
    runUntilIdle();
    clock_->cancelAll();
    MainQueue::shared()->drain();
    Clock::setShared(previousClock_);
    MainQueue::restoreMainThread(previousMain_);
}

bool TestRunLoop::idleUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>* done) {
    auto queue = MainQueue::shared();
    while (true) {
        const auto seen = activity::generation();
        if (queue->drain() > 0) continue;
        if (done && (*done)()) return true;
        if (activity::count() == 0 && !queue->hasPending()) return true;
        if (!activity::wait(seen, deadline)) {
            std::fprintf(stderr, "TestRunLoop: real time-out with %d background activities in flight\n",
                         activity::count());
            return false;
        }
    }
}

bool TestRunLoop::runUntilIdle() { return idleUntil(std::chrono::steady_clock::now() + realTimeout_, nullptr); }

void TestRunLoop::advance(Duration d) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout_;
    // Fixed before anything runs. With timers at 2 s and 4 s and a step of 5 s, the clock fires at
    // 2, idles, fires at 4, idles, then moves on to 5. A timer that the first one sets for 3 s
    // fires in between.
    const auto target = clock_->now() + d;
    idleUntil(deadline, nullptr);
    while (clock_->fireNext(target)) idleUntil(deadline, nullptr);
    clock_->advanceTo(target);
    idleUntil(deadline, nullptr);
}

bool TestRunLoop::runUntil(const std::function<bool()>& done, Duration maxVirtual) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout_;
    const auto limit = clock_->now() + maxVirtual;
    while (true) {
        if (!idleUntil(deadline, &done)) return done();
        if (done()) return true;
        if (!clock_->fireNext(limit)) return done();
    }
}

bool TestRunLoop::waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout_;
    auto queue = MainQueue::shared();
    while (true) {
        const auto seen = activity::generation();
        // Unlike idleUntil(), an empty queue with no activity in flight does not end this loop,
        // since the awaited event comes from outside.
        if (queue->drain() > 0) continue;
        if (done()) return true;
        if (!activity::wait(seen, deadline)) return done();
    }
}

}  // namespace dispatch
