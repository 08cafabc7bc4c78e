#include "platform/dispatch/Activity.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace dispatch {
namespace {
std::atomic<int> gCount{0};
// Never destroyed: a queue thread that outlives its queue (released by one of its own blocks)
// may still end an activity while the process exits.
std::mutex& gWakeMutex = *new std::mutex;
std::condition_variable& gWake = *new std::condition_variable;
std::uint64_t gGeneration = 0;
}  // namespace

ActivityToken::ActivityToken() { activity::begin(); }
ActivityToken::~ActivityToken() { end(); }

ActivityToken& ActivityToken::operator=(ActivityToken&& other) noexcept {
    if (this != &other) {
        end();
        active_ = other.active_;
        other.active_ = false;
    }
    return *this;
}

void ActivityToken::end() {
    if (active_) {
        active_ = false;
        activity::end();
    }
}

void activity::begin() { gCount.fetch_add(1, std::memory_order_acq_rel); }

void activity::end() {
    gCount.fetch_sub(1, std::memory_order_acq_rel);
    notify();
}

int activity::count() { return gCount.load(std::memory_order_acquire); }

std::uint64_t activity::generation() {
    std::lock_guard lock(gWakeMutex);
    return gGeneration;
}

void activity::notify() {
    {
        std::lock_guard lock(gWakeMutex);
        ++gGeneration;
    }
    gWake.notify_all();
}

bool activity::wait(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(gWakeMutex);
    return gWake.wait_until(lock, deadline, [&] { return gGeneration != seen; });
}

}  // namespace dispatch
