#pragma once
// All time of the SDK: delays, timers, retries and animations read an injectable clock.
// Programs use the real clock; tests install a VirtualClock (TestRunLoop does) so time only
// moves when the test moves it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace dispatch {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
using WallTime = std::chrono::system_clock::time_point;
using Block = std::function<void()>;

// A call scheduled on a clock. Cancelling stops a call that has not started; it never waits.
class ScheduledCall {
public:
    void cancel();
    bool isCancelled() const;

private:
    friend class RealClock;
    friend class VirtualClock;
    mutable std::mutex mutex_;
    Block fn_;  // released on cancel so captured objects go at once
    bool cancelled_ = false;
    Block take();
};
using ScheduledCallPtr = std::shared_ptr<ScheduledCall>;

class Clock {
public:
    virtual ~Clock();
    // Monotonic time for deadlines and intervals.
    virtual TimePoint now() const = 0;
    // Calendar time for timestamps (event creation times, report dates).
    virtual WallTime wallNow() const = 0;
    // Calls `fn` once when now() reaches `deadline`: on the clock's own timer thread (real clock)
    // or inside VirtualClock::advance/fireNext. `fn` must be short; it normally posts to a queue.
    virtual ScheduledCallPtr schedule(TimePoint deadline, Block fn) = 0;
    ScheduledCallPtr scheduleAfter(Duration delay, Block fn) { return schedule(now() + delay, std::move(fn)); }

    // The process clock: the real clock unless a test installed another.
    static std::shared_ptr<Clock> shared();
    // Installs `clock` (nullptr: the real clock) and answers the one it replaced.
    static std::shared_ptr<Clock> setShared(std::shared_ptr<Clock> clock);
    static std::shared_ptr<Clock> real();
};

// Real time: steady_clock and system_clock; scheduled calls fire on one timer thread.
class RealClock final : public Clock {
public:
    RealClock();
    ~RealClock() override;
    TimePoint now() const override;
    WallTime wallNow() const override;
    ScheduledCallPtr schedule(TimePoint deadline, Block fn) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Time that moves only when told to. Thread-safe; calls fire on the thread that advances.
class VirtualClock final : public Clock {
public:
    // now() starts at TimePoint{} (zero); wallNow() starts at `wallStart` (default: the Unix epoch).
    explicit VirtualClock(WallTime wallStart = WallTime{});
    TimePoint now() const override;
    WallTime wallNow() const override;
    ScheduledCallPtr schedule(TimePoint deadline, Block fn) override;

    // Deadline of the earliest call not cancelled, if any.
    std::optional<TimePoint> nextDeadline() const;
    // Fires the earliest call due at or before `limit`, moving now() to its deadline (never back).
    // Answers false when there is none.
    bool fireNext(TimePoint limit);
    // Fires every call due on the way in deadline order (also ones scheduled by those calls),
    // then sets now() to the target.
    void advance(Duration d) { advanceTo(now() + d); }
    void advanceTo(TimePoint target);
    // Drops every scheduled call.
    void cancelAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
    WallTime wallStart_;
    std::uint64_t sequence_ = 0;
    mutable std::multimap<std::pair<TimePoint, std::uint64_t>, ScheduledCallPtr> calls_;
    void dropCancelledLocked() const;
};

}  // namespace dispatch
