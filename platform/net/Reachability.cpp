/*
 * Chooses which monitor a caller gets and holds the reporting logic that monitors share. create()
 * asks the installed factory first and falls back to the Linux monitor. ReachabilityState turns a
 * stream of statuses into reports of the reachable flag, dropping updates while stopped.
 */
#include "platform/net/Reachability.h"

#include "platform/net/LinuxReachability.h"

#include <mutex>
#include <utility>

namespace net {

namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

Reachability::Factory& factorySlot() {
    // The slot is allocated and never freed, so it stays usable while other static objects are
    // destroyed at exit.
    static auto* slot = new Reachability::Factory();
    return *slot;
}

}  // namespace

const char* reachabilityStatusName(ReachabilityStatus status) {
    switch (status) {
        case ReachabilityStatus::NotReachable:
            return "NotReachable";
        case ReachabilityStatus::Reachable:
            return "Reachable";
        case ReachabilityStatus::Unknown:
            break;
    }
    return "Unknown";
}

Reachability::~Reachability() = default;

std::string Reachability::description() const {
    return std::string("<Reachability ") + reachabilityStatusName(status()) + ">";
}

std::shared_ptr<Reachability> Reachability::create() {
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        // The factory is copied and called after the lock is released, so it may itself call
        // setFactory().
        factory = factorySlot();
    }
    if (factory)
        if (auto monitor = factory()) return monitor;
    return std::make_shared<LinuxReachability>();
}

Reachability::Factory Reachability::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex());
    return std::exchange(factorySlot(), std::move(factory));
}

ReachabilityStatus ReachabilityState::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ReachabilityState::setHandler(Reachability::ChangeHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool ReachabilityState::setRunning(bool running) {
    std::lock_guard lock(mutex_);
    if (running_ == running) return false;
    running_ = running;
    // The next start compares with Unknown, so a network still down is reported again.
    if (!running) status_ = ReachabilityStatus::Unknown;
    return true;
}

bool ReachabilityState::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ReachabilityState::update(ReachabilityStatus next) {
    Reachability::ChangeHandler report;
    bool reachable = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        // Unknown to Reachable leaves the flag true and reports nothing; Unknown to NotReachable
        // reports false. The handler is copied here and called unlocked, so it may replace itself
        // or read the status.
        const bool was = status_ != ReachabilityStatus::NotReachable;
        status_ = next;
        reachable = next != ReachabilityStatus::NotReachable;
        if (was != reachable) report = handler_;
    }
    if (report) report(reachable);
}

}  // namespace net
