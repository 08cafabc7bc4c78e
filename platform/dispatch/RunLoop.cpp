/*
 * Makes the calling thread the main thread, then alternates between draining the main queue and
 * sleeping on the activity signal.
 */
#include "platform/dispatch/RunLoop.h"

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/MainQueue.h"

namespace dispatch {

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

void RunLoop::run() {
    stopped_ = false;
    MainQueue::bindMainThread();
    auto queue = MainQueue::shared();
    while (!stopped_) {
        // Read before draining: a post or stop() arriving after the drain changes the generation,
        // so the wait does not sleep through it. The one-second limit also bounds each sleep
        // before stopped_ is checked again.
        const auto seen = activity::generation();
        if (queue->drain() > 0) continue;
        if (stopped_) break;
        activity::wait(seen, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
    MainQueue::bindMainThread();
    auto queue = MainQueue::shared();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto seen = activity::generation();
        if (queue->drain() > 0) continue;
        if (done()) return true;
        if (!activity::wait(seen, deadline)) return done();
    }
    return true;
}

void RunLoop::stop() {
    stopped_ = true;
    activity::notify();
}

}  // namespace dispatch
