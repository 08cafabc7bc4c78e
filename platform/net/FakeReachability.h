#pragma once
// A network for tests that the test switches: monitors made by the network's factory report
// each change while started. Install it with Reachability::setFactory(network->factory()).
#include "platform/net/Reachability.h"

#include <memory>
#include <mutex>
#include <vector>

namespace net {

class FakeNetwork : public std::enable_shared_from_this<FakeNetwork> {
public:
    static std::shared_ptr<FakeNetwork> create(ReachabilityStatus status = ReachabilityStatus::Reachable);

    ReachabilityStatus status() const;
    // Every started monitor whose reachable flag changes reports it, on the calling thread.
    void setStatus(ReachabilityStatus status);
    void setReachable(bool reachable) {
        setStatus(reachable ? ReachabilityStatus::Reachable : ReachabilityStatus::NotReachable);
    }

    std::shared_ptr<Reachability> makeMonitor();
    Reachability::Factory factory();
    // Monitors alive and started.
    std::size_t runningMonitors() const;

    class Monitor;

private:
    FakeNetwork() = default;
    mutable std::mutex mutex_;
    ReachabilityStatus status_ = ReachabilityStatus::Reachable;
    std::vector<std::weak_ptr<Monitor>> monitors_;
};

}  // namespace net
