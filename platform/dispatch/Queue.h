#pragma once
// A dispatch queue: blocks run asynchronously or synchronously on it. Each queue has an identity;
// code can ask whether it runs on a given queue, and a synchronous call on a queue the caller is
// already on (directly or through nested syncs) runs at once instead of deadlocking.
#include "platform/dispatch/Clock.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace dispatch {

class Queue;
using QueuePtr = std::shared_ptr<Queue>;

// Queues live in a std::shared_ptr (make them with create() or std::make_shared): delayed blocks
// and Queue::current() rely on it.
class Queue : public std::enable_shared_from_this<Queue> {
public:
    explicit Queue(std::string label);
    virtual ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `block`; never waits. A block that throws is reported on stderr and dropped.
    virtual void async(Block block) = 0;
    // Runs `block` on the queue and waits for it to finish; exceptions reach the caller.
    virtual void sync(const Block& block) = 0;
    // Queues `block` after `delay` measured by Clock::shared().
    void asyncAfter(Duration delay, Block block);

    // sync() that hands back the block's result.
    template <class F>
    auto syncResult(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            sync([&] { f(); });
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); });
            return std::move(*out);
        }
    }

    // True when the calling thread runs a block of this queue (also inside nested syncs).
    virtual bool isCurrent() const;
    // The innermost queue whose block the calling thread runs; the main queue on the main
    // thread outside any block; otherwise none.
    static QueuePtr current();

protected:
    // Marks this queue as current on the calling thread for the scope's lifetime.
    class Scope {
    public:
        explicit Scope(const Queue* queue, std::weak_ptr<Queue> ref = {});
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    static void runGuarded(const Block& block, const std::string& label);

private:
    std::string label_;
};

// The main queue: runs on the main thread, drained by a run loop (RunLoop, TestRunLoop or a host adaptor).
QueuePtr mainQueue();
// The default-priority global concurrent queue.
QueuePtr globalQueue();
// True on the main thread: the process's first thread unless MainQueue::bindMainThread() chose another.
bool isMainThread();

}  // namespace dispatch
