#pragma once
// The main loop of a test, in virtual time. While it lives, Clock::shared() is its VirtualClock
// and the constructing thread is the main thread. It drains the main queue, waits (in real
// time, bounded) for background blocks and ActivityTokens in flight, and moves virtual time only
// when asked, firing timers in deadline order.
//
//   dispatch::TestRunLoop loop;
//   auto t = dispatch::Timer::once(std::chrono::seconds(5), dispatch::mainQueue(), [&] { fired = true; });
//   loop.advance(std::chrono::seconds(5));      // fired
//   loop.runUntil([&] { return done; });         // idles, then jumps to the next timer, ...
//   loop.waitUntil([&] { return gotFrame; });     // real events from a loopback peer
#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace dispatch {

class TestRunLoop {
public:
    explicit TestRunLoop(WallTime wallStart = WallTime{});
    // Runs until idle, drops the timers still scheduled, restores the previous clock and main thread.
    ~TestRunLoop();
    TestRunLoop(const TestRunLoop&) = delete;
    TestRunLoop& operator=(const TestRunLoop&) = delete;

    VirtualClock& clock() { return *clock_; }
    const std::shared_ptr<VirtualClock>& clockPtr() const { return clock_; }
    TimePoint now() const { return clock_->now(); }

    // Drains the main queue until it is empty and no background work is in flight. Virtual time
    // stands still. Answers false when the real time-out passed first.
    bool runUntilIdle();
    // Moves virtual time forward by `d`, firing every timer due on the way at its own instant
    // and running until idle after each.
    void advance(Duration d);
    // Runs until `done()` holds: drains, waits for background work in flight, then jumps virtual
    // time to the next timer while that stays within `maxVirtual` from now. Answers done(); false
    // once nothing is in flight and no timer is due within the cap.
    bool runUntil(const std::function<bool()>& done, Duration maxVirtual = std::chrono::seconds(60));
    // Runs until `done()` holds, waiting in real time for outside events (a socket, a peer
    // process) that post to the main queue. Virtual time stands still. Answers done().
    bool waitUntil(const std::function<bool()>& done);

    // Real-time bound of each call above (default 10 s); a test that reaches it has hung.
    void setRealTimeout(Duration timeout) { realTimeout_ = timeout; }

private:
    bool idleUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>* done);

    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<Clock> previousClock_;
    long previousMain_ = 0;
    Duration realTimeout_ = std::chrono::seconds(10);
};

}  // namespace dispatch
