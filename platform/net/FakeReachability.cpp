/*
 * Simulates a network whose status is set by a call, and passes each setting to the monitors made
 * from it. The network and its monitors hold each other weakly, so neither keeps the other alive.
 * A monitor reads the network's status when it starts, then receives later values through
 * setStatus(); its ReachabilityState decides whether the handler hears of them.
 */
#include "platform/net/FakeReachability.h"

#include <algorithm>

namespace net {

class FakeNetwork::Monitor final : public Reachability {
public:
    explicit Monitor(std::weak_ptr<FakeNetwork> network) : network_(std::move(network)) {}
    ~Monitor() override { stop(); }

    ReachabilityStatus status() const override { return state_.status(); }
    void setChangeHandler(ChangeHandler handler) override { state_.setHandler(std::move(handler)); }
    bool start() override {
        auto network = network_.lock();
        if (!network) return false;
        // setRunning() answers true just for the call that starts the monitor, so a repeated
        // start() reads nothing. The status before that is Unknown, which counts as reachable:
        // starting on a NotReachable network reports false, on a Reachable one nothing.
        if (state_.setRunning(true)) state_.update(network->status());
        return true;
    }
    void stop() override { state_.setRunning(false); }
    bool isRunning() const { return state_.isRunning(); }
    void networkChanged(ReachabilityStatus status) { state_.update(status); }

private:
    std::weak_ptr<FakeNetwork> network_;
    ReachabilityState state_;
};

std::shared_ptr<FakeNetwork> FakeNetwork::create(ReachabilityStatus status) {
    auto network = std::shared_ptr<FakeNetwork>(new FakeNetwork());
    network->status_ = status;
    return network;
}

ReachabilityStatus FakeNetwork::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void FakeNetwork::setStatus(ReachabilityStatus status) {
    // Strong references are gathered under the lock and notified after it is released, so a
    // handler may call status() or makeMonitor() without blocking on mutex_.
    std::vector<std::shared_ptr<Monitor>> monitors;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        std::erase_if(monitors_, [](const auto& w) { return w.expired(); });
        for (const auto& w : monitors_)
            if (auto m = w.lock()) monitors.push_back(std::move(m));
    }
    for (const auto& m : monitors) m->networkChanged(status);
}

std::shared_ptr<Reachability> FakeNetwork::makeMonitor() {
    auto monitor = std::make_shared<Monitor>(weak_from_this());
    std::lock_guard lock(mutex_);
    monitors_.push_back(monitor);
    return monitor;
}

Reachability::Factory FakeNetwork::factory() {
    return [weak = weak_from_this()]() -> std::shared_ptr<Reachability> {
        auto network = weak.lock();
        return network ? network->makeMonitor() : nullptr;
    };
}

std::size_t FakeNetwork::runningMonitors() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(monitors_.begin(), monitors_.end(), [](const auto& w) {
        auto m = w.lock();
        return m && m->isRunning();
    }));
}

}  // namespace net
