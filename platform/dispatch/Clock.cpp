/*
 * Keeps pending calls in maps ordered by deadline and fires them, either from a timer thread that
 * follows steady_clock or from whichever thread advances the virtual time. The map and the caller
 * share each ScheduledCall: cancelling marks and empties it, and the clock discards the entry when
 * it comes across it. Firing goes through take(), so a call is either run or cancelled, not both.
 * Both clocks invoke blocks with their own mutex released, so a block may read the time or
 * schedule again.
 */
#include "platform/dispatch/Clock.h"

#include <condition_variable>
#include <thread>

namespace dispatch {

void ScheduledCall::cancel() {
    // Outlives the lock below, because freeing the block runs the destructors of its captures, and
    // one that came back to this call would deadlock on mutex_.
    Block dropped;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        dropped = std::move(fn_);
        fn_ = nullptr;
    }
}

bool ScheduledCall::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Gives the block out at most once; null means a cancel or an earlier take won, so callers test
// the result. Afterwards isCancelled() is true for a fired call too.
Block ScheduledCall::take() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return nullptr;
    cancelled_ = true;  // fired: a later cancel has nothing to stop
    Block fn = std::move(fn_);
    fn_ = nullptr;
    return fn;
}

Clock::~Clock() = default;

namespace {
// The clocks outlive static destruction: a camera, player or queue thread still finishing its
// last frame while the process exits asks for the time, and must not meet a destroyed clock.
std::mutex gSharedMutex;
std::shared_ptr<Clock>& sharedSlot() {
    static auto* slot = new std::shared_ptr<Clock>();
    return *slot;
}
}  // namespace

std::shared_ptr<Clock> Clock::real() {
    static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::shared() {
    {
        std::lock_guard lock(gSharedMutex);
        if (sharedSlot()) return sharedSlot();
    }
    return real();
}

// An empty slot stands for the real clock, so the result may be null; passing it back in restores
// that state.
std::shared_ptr<Clock> Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gSharedMutex);
    auto previous = std::move(sharedSlot());
    sharedSlot() = std::move(clock);
    return previous;
}

// ---- RealClock ----

struct RealClock::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    // The sequence number breaks ties: two calls due at 5 ms with numbers 0 and 1 fire in the
    // order they were scheduled.
    std::multimap<std::pair<TimePoint, std::uint64_t>, ScheduledCallPtr> calls;
    std::uint64_t sequence = 0;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (calls.empty()) {
                cv.wait(lock);
                continue;
            }
            const auto first = calls.begin();
            const auto due = first->first.first;
            if (std::chrono::steady_clock::now() < due) {
                // May wake early for a new call, a stop or no reason, so the loop looks up the
                // first entry again instead of firing this one.
                cv.wait_until(lock, due);
                continue;
            }
            auto call = first->second;
            calls.erase(first);
            lock.unlock();
            if (auto fn = call->take()) fn();
            lock.lock();
        }
    }
};

RealClock::RealClock() : impl_(std::make_unique<Impl>()) {}

RealClock::~RealClock() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id())
            impl_->thread.detach();
        else
            impl_->thread.join();
    }
}

TimePoint RealClock::now() const { return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()); }

WallTime RealClock::wallNow() const { return std::chrono::system_clock::now(); }

ScheduledCallPtr RealClock::schedule(TimePoint deadline, Block fn) {
    auto call = std::make_shared<ScheduledCall>();
    call->fn_ = std::move(fn);
    {
        std::lock_guard lock(impl_->mutex);
        // Started on first use, under the lock, so concurrent callers start just one; run() then
        // blocks on the mutex until the call is in the map.
        if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
        impl_->calls.emplace(std::make_pair(deadline, impl_->sequence++), call);
    }
    impl_->cv.notify_all();
    return call;
}

// ---- VirtualClock ----

VirtualClock::VirtualClock(WallTime wallStart) : wallStart_(wallStart) {}

TimePoint VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

WallTime VirtualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

ScheduledCallPtr VirtualClock::schedule(TimePoint deadline, Block fn) {
    auto call = std::make_shared<ScheduledCall>();
    call->fn_ = std::move(fn);
    std::lock_guard lock(mutex_);
    calls_.emplace(std::make_pair(deadline, sequence_++), call);
    return call;
}

// The caller holds mutex_. Only the front is cleared, so a cancelled call behind a live one stays
// until it gets there.
void VirtualClock::dropCancelledLocked() const {
    while (!calls_.empty() && calls_.begin()->second->isCancelled()) calls_.erase(calls_.begin());
}

std::optional<TimePoint> VirtualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (calls_.empty()) return std::nullopt;
    return calls_.begin()->first.first;
}

bool VirtualClock::fireNext(TimePoint limit) {
    ScheduledCallPtr call;
    {
        std::lock_guard lock(mutex_);
        dropCancelledLocked();
        if (calls_.empty() || calls_.begin()->first.first > limit) return false;
        const auto first = calls_.begin();
        // An overdue call fires at the current time: with now_ at 5 ms, a deadline of 3 ms leaves
        // now_ at 5.
        if (first->first.first > now_) now_ = first->first.first;
        call = first->second;
        calls_.erase(first);
    }
    if (auto fn = call->take()) fn();
    return true;
}

void VirtualClock::advanceTo(TimePoint target) {
    // With a target of 10 ms, a call at 4 ms that schedules another 3 ms later fires at 4, 7 and
    // 10, since the limit is inclusive.
    while (fireNext(target)) {
    }
    std::lock_guard lock(mutex_);
    if (target > now_) now_ = target;
}

void VirtualClock::cancelAll() {
    // Swapped out first so that captures are released without mutex_ held; their destructors may
    // use this clock.
    decltype(calls_) dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(calls_);
    }
    for (auto& [key, call] : dropped) call->cancel();
}

std::size_t VirtualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    std::size_t n = 0;
    // Skips cancelled calls still waiting behind a live one.
    for (const auto& [key, call] : calls_) n += call->isCancelled() ? 0 : 1;
    return n;
}

}  // namespace dispatch
