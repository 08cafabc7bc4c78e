#pragma once
// Network reachability: whether this machine has a route to the internet, and a report of each
// change. A monitor reports only after start() and stops reporting after stop(); "unknown" (no
// answer yet, or the system cannot tell) counts as reachable so nothing waits on a guess.
//
// Reachability::create() makes the process's kind of monitor (the Linux one unless a test
// installed a factory, e.g. FakeNetwork::factory()).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace net {

enum class ReachabilityStatus { Unknown, NotReachable, Reachable };
const char* reachabilityStatusName(ReachabilityStatus status);

class Reachability {
public:
    // Called with the new reachable flag on the monitor's own thread, outside its locks.
    using ChangeHandler = std::function<void(bool reachable)>;
    using Factory = std::function<std::shared_ptr<Reachability>()>;

    virtual ~Reachability();

    virtual ReachabilityStatus status() const = 0;
    bool isReachable() const { return status() != ReachabilityStatus::NotReachable; }
    // Replaces the handler; set it before start() to miss nothing.
    virtual void setChangeHandler(ChangeHandler handler) = 0;
    // Idempotent; answers whether the monitor runs.
    virtual bool start() = 0;
    // Idempotent; no report starts after stop() returns.
    virtual void stop() = 0;
    // "<Reachability Reachable>": for console lines.
    std::string description() const;

    static std::shared_ptr<Reachability> create();
    // Installs the factory behind create() (none: the Linux monitor) and answers the previous one.
    static Factory setFactory(Factory factory);
};

// What every monitor keeps: the status, the handler and the running flag under one lock.
class ReachabilityState {
public:
    ReachabilityStatus status() const;
    void setHandler(Reachability::ChangeHandler handler);
    // Answers whether the flag changed; stopping forgets the status (Unknown).
    bool setRunning(bool running);
    bool isRunning() const;
    // While running: stores `next` and, when the reachable flag changed, calls the handler
    // (outside the lock).
    void update(ReachabilityStatus next);

private:
    mutable std::mutex mutex_;
    ReachabilityStatus status_ = ReachabilityStatus::Unknown;
    Reachability::ChangeHandler handler_;
    bool running_ = false;
};

}  // namespace net
