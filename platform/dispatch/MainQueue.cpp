/*
 * Holds blocks in one mutex-guarded FIFO that any thread can fill and that drain() empties on the
 * thread calling it. A post appends the block, raises the activity signal so that a sleeping loop
 * looks again, and then calls the wake handler. sync() from another thread is built on async(): it
 * posts a wrapper and sleeps until a drain has run it. Which thread counts as main is a
 * process-wide thread id, kept apart from the queue's own state.
 */
#include "platform/dispatch/MainQueue.h"

#include "platform/dispatch/Activity.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace dispatch {
namespace {

std::atomic<long> gMainThread{0};  // 0: the process's first thread

long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

bool isMainThread() {
    // On Linux the first thread's id equals the process id. With 0 stored, process 4242 takes
    // thread 4242 as main; after thread 4250 binds itself, 4250 matches instead.
    const long bound = gMainThread.load(std::memory_order_acquire);
    return currentThreadId() == (bound ? bound : static_cast<long>(::getpid()));
}

long MainQueue::bindMainThread() { return gMainThread.exchange(currentThreadId(), std::memory_order_acq_rel); }

void MainQueue::restoreMainThread(long previous) { gMainThread.store(previous, std::memory_order_release); }

struct MainQueue::State {
    mutable std::mutex mutex;
    std::deque<Block> items;
    std::shared_ptr<const std::function<void()>> wake;
};

MainQueue::MainQueue() : Queue("main"), state_(std::make_shared<State>()) {}

std::shared_ptr<MainQueue> MainQueue::shared() {
    // Never destroyed: a queue thread still at work while the process exits (releasing the last
    // reference to a view, say) may post to it; what it posts then never runs.
    static const std::shared_ptr<MainQueue>& queue = *new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return queue;
}

void MainQueue::async(Block block) {
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(block));
        // Copied under the lock but called after it is released, so the handler can post or drain
        // without deadlocking. The shared pointer also keeps it alive if setWakeHandler() replaces
        // it during the call.
        wake = state_->wake;
    }
    activity::notify();
    if (wake && *wake) (*wake)();
}

void MainQueue::sync(const Block& block) {
    if (isMainThread()) {
        block();
        return;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto wait = std::make_shared<Wait>();
    // The block can be captured by reference because the caller does not return before done is
    // set. Wait is shared because the caller may wake and leave while the main thread is still
    // inside notify_all(). Catching here keeps the exception from runGuarded(), which would print
    // it instead of passing it to the caller.
    async([wait, &block] {
        try {
            block();
        } catch (...) {
            wait->error = std::current_exception();
        }
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    if (wait->error) std::rethrow_exception(wait->error);
}

std::size_t MainQueue::drain(std::size_t limit) {
    std::size_t ran = 0;
    while (ran < limit) {
        Block block;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) break;
            // Taken off the queue before it runs, so the lock is free for blocks that post more.
            block = std::move(state_->items.front());
            state_->items.pop_front();
        }
        Scope scope(this, weak_from_this());
        runGuarded(block, label());
        ++ran;
    }
    return ran;
}

bool MainQueue::hasPending() const {
    std::lock_guard lock(state_->mutex);
    return !state_->items.empty();
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    auto wake = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
}

}  // namespace dispatch
