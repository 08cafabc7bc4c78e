#pragma once
// A queue whose blocks may run at the same time, on a shared pool of threads that grows while
// every thread is busy (so blocks that wait on each other do not starve). sync() runs the block
// on the caller's thread.
#include "platform/dispatch/Queue.h"

namespace dispatch {

class ConcurrentQueue final : public Queue {
public:
    explicit ConcurrentQueue(std::string label);
    static std::shared_ptr<ConcurrentQueue> create(std::string label) {
        return std::make_shared<ConcurrentQueue>(std::move(label));
    }
    void async(Block block) override;
    void sync(const Block& block) override;
};

}  // namespace dispatch
