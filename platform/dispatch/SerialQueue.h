#pragma once
// A queue that runs one block at a time in the order queued, on a thread of its own (started on
// first use). sync() runs the block on the caller's thread once everything queued before it has run.
#include "platform/dispatch/Queue.h"

namespace dispatch {

class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label);
    // Runs what is still queued, then ends the thread.
    ~SerialQueue() override;
    static std::shared_ptr<SerialQueue> create(std::string label) {
        return std::make_shared<SerialQueue>(std::move(label));
    }

    void async(Block block) override;
    void sync(const Block& block) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dispatch
