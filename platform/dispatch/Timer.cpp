/*
 * A timer is a shared State that the clock and the target queue both work on under its mutex. The
 * clock's call runs due(), which posts fire() to the queue, and fire() runs a copy of the block
 * unless a cancel came first. A Timer holds the State and cancels it when replaced or destroyed.
 */
#include "platform/dispatch/Timer.h"

#include <mutex>

namespace dispatch {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
    QueuePtr queue;
    Block fn;
    Duration interval{};
    bool repeats = false;
    bool valid = true;
    TimePoint deadline{};
    ScheduledCallPtr call;

    void arm() {  // with mutex held
        // Weak, so a call left with the clock does not keep a dropped timer's state alive.
        std::weak_ptr<State> weak = weak_from_this();
        call = clock->schedule(deadline, [weak] {
            if (auto self = weak.lock()) self->due();
        });
    }

    // On the clock's thread: post the fire and, for a repeating timer, schedule the next one.
    void due() {
        QueuePtr target;
        {
            std::lock_guard lock(mutex);
            if (!valid) return;
            target = queue;
            if (repeats) {
                // Counted from the last deadline and not from now, so lateness does not add up:
                // 2s, 4s, 6s.
                deadline += interval;
                arm();
            }
        }
        target->async([self = shared_from_this()] { self->fire(); });
    }

    void fire() {
        Block copy;
        {
            std::lock_guard lock(mutex);
            // A cancel may have come between the post and this run.
            if (!valid) return;
            copy = fn;  // a copy: the block may cancel or replace this very timer
            if (!repeats) {
                valid = false;
                fn = nullptr;
                queue = nullptr;
            }
        }
        copy();
    }

    void cancel() {
        // Declared before the lock, so what they hold is released once the mutex is free and may
        // call back into the timer.
        Block dropped;
        QueuePtr droppedQueue;
        ScheduledCallPtr droppedCall;
        {
            std::lock_guard lock(mutex);
            valid = false;
            dropped = std::move(fn);
            droppedQueue = std::move(queue);
            droppedCall = std::move(call);
        }
        if (droppedCall) droppedCall->cancel();
    }
};

namespace {
std::shared_ptr<Timer::State> makeState(Duration delay, QueuePtr queue, Block fn, bool repeats) {
    auto s = std::make_shared<Timer::State>();
    s->clock = Clock::shared();
    s->queue = std::move(queue);
    s->fn = std::move(fn);
    s->interval = delay;
    s->repeats = repeats;
    // arm() needs the mutex, and a call due at once on the clock's thread waits for it until the
    // state is complete.
    std::lock_guard lock(s->mutex);
    s->deadline = s->clock->now() + delay;
    s->arm();
    return s;
}
}  // namespace

Timer Timer::once(Duration delay, QueuePtr queue, Block fn) {
    return Timer(makeState(delay, std::move(queue), std::move(fn), false));
}

Timer Timer::repeating(Duration interval, QueuePtr queue, Block fn) {
    if (interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
    return Timer(makeState(interval, std::move(queue), std::move(fn), true));
}

Timer& Timer::operator=(Timer&& other) noexcept {
    // Without this check a self-assignment would cancel and lose the timer.
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
    if (auto s = std::move(state_)) s->cancel();
}

bool Timer::isValid() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

}  // namespace dispatch
