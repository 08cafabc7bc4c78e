#include "platform/dispatch/ConcurrentQueue.h"

#include "platform/dispatch/Activity.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch {
namespace {

// Threads shared by every concurrent queue. A new thread starts when a block is queued while
// none is idle, up to kMaxThreads; threads then stay for the life of the process.
class ThreadPool {
public:
    static constexpr std::size_t kMaxThreads = 64;

    struct Item {
        Block block;
        const Queue* identity;
        std::weak_ptr<Queue> ref;
        const std::string* label;
    };

    static ThreadPool& shared() {
        static ThreadPool pool;
        return pool;
    }

    void post(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            if (idle_ < items_.size() && threads_.size() < kMaxThreads) threads_.emplace_back([this] { run(); });
        }
        cv_.notify_one();
    }

    ~ThreadPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            items_.clear();
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    struct ScopeAccess : Queue {
        using Queue::runGuarded;
        using Queue::Scope;
    };

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            cv_.wait(lock, [&] { return !items_.empty() || stopping_; });
            --idle_;
            if (stopping_) return;
            Item item = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            {
                ScopeAccess::Scope scope(item.identity, std::move(item.ref));
                ScopeAccess::runGuarded(item.block, *item.label);
                item.block = nullptr;
            }
            activity::end();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

ConcurrentQueue::ConcurrentQueue(std::string label) : Queue(std::move(label)) {}

void ConcurrentQueue::async(Block block) {
    activity::begin();
    // The item keeps the queue alive until its block ran, so the label stays valid.
    auto self = shared_from_this();
    ThreadPool::shared().post({[self, block = std::move(block)] { block(); }, this, self, &label()});
}

void ConcurrentQueue::sync(const Block& block) {
    if (isCurrent()) {
        block();
        return;
    }
    Scope scope(this, weak_from_this());
    block();
}

}  // namespace dispatch
