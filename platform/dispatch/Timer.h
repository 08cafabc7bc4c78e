#pragma once
// One-shot and repeating timers that fire on a queue, timed by Clock::shared(). A Timer owns
// its schedule: assigning a replacement or destroying the Timer cancels it, so a slot such as
// `reconnectTimer_ = Timer::once(...)` never leaves an old timer running. Cancelling on the
// timer's own queue guarantees no later fire.
#include "platform/dispatch/Queue.h"

namespace dispatch {

class Timer {
public:
    Timer() = default;  // no timer
    static Timer once(Duration delay, QueuePtr queue, Block fn);
    // Fires every `interval` (first after one interval); the cadence follows the clock, not the block.
    static Timer repeating(Duration interval, QueuePtr queue, Block fn);

    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;  // cancels the timer it replaces
    ~Timer();

    void cancel();
    // True until cancelled or, for a one-shot timer, until it fired.
    bool isValid() const;

    struct State;

private:
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace dispatch
