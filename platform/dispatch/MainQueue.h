#pragma once
// The main queue. Blocks wait in a FIFO until the thread that owns the main loop drains them:
// RunLoop in programs, TestRunLoop in tests, or a host event-loop adaptor that calls drain()
// when its wake handler fires.
#include "platform/dispatch/Queue.h"

namespace dispatch {

class MainQueue final : public Queue {
public:
    static std::shared_ptr<MainQueue> shared();

    void async(Block block) override;
    // On the main thread: runs at once. Elsewhere: waits until the main thread ran it.
    // Never call it while holding a lock the main thread may need.
    void sync(const Block& block) override;
    bool isCurrent() const override { return isMainThread(); }

    // Runs queued blocks on the calling thread (the main thread), also ones queued meanwhile,
    // up to `limit`; answers how many ran.
    std::size_t drain(std::size_t limit = static_cast<std::size_t>(-1));
    bool hasPending() const;
    std::size_t pendingCount() const;
    // Called after each post, on the posting thread and outside any lock.
    void setWakeHandler(std::function<void()> handler);

    // Makes the calling thread the main thread; answers the previous main thread's id (0: the default).
    static long bindMainThread();
    static void restoreMainThread(long previous);

    MainQueue();  // use shared()

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dispatch
