/*
 * Keeps one process-wide maker of video step flows behind a mutex and runs a copy of it on
 * request.
 */
#include "sdk/capture/scenario/QVVideoStepFlow.h"

#include <mutex>

namespace {

struct Slot {
    std::mutex mutex;
    QVVideoStepFlow::Maker maker;
};

Slot& slot() {
    static auto* s = new Slot();  // process-wide; outlives every scenario
    return *s;
}

}  // namespace

QVScenarioVideoHost::~QVScenarioVideoHost() = default;
QVVideoStepFlow::~QVVideoStepFlow() = default;

void QVVideoStepFlow::setMaker(Maker maker) {
    std::lock_guard lock(slot().mutex);
    slot().maker = std::move(maker);
}

std::shared_ptr<QVVideoStepFlow> QVVideoStepFlow::make() {
    Maker maker;
    {
        std::lock_guard lock(slot().mutex);
        maker = slot().maker;
    }
    // Runs after the lock is released, so a maker may itself call setMaker() without deadlock.
    return maker ? maker() : nullptr;
}
