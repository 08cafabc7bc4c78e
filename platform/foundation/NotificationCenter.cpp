/*
 * Keeps a list of observers and calls the matching ones for each post. The list is held by the
 * centre, while each token holds its own entry, and the entry points back to the list weakly. A
 * token can therefore be reset after its centre is gone, and no ownership cycle arises.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace foundation {

struct NotificationCenter::Shared {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<ObserverToken::Entry>> entries;
};

struct ObserverToken::Entry {
    std::string name;
    const void* sender;
    NotificationCenter::Observer observer;
    std::atomic<bool> active{true};
    std::weak_ptr<NotificationCenter::Shared> center;
};

void ObserverToken::reset() {
    // Emptying entry_ first makes a second reset() do nothing. This local reference also outlives
    // the lock below, so an observer is not destroyed while the mutex is held.
    auto entry = std::move(entry_);
    if (!entry) return;
    // Tells a post that has already copied this entry to skip it, if it has not passed its check
    // yet.
    entry->active = false;
    if (auto center = entry->center.lock()) {
        std::lock_guard lock(center->mutex);
        auto& v = center->entries;
        v.erase(std::remove(v.begin(), v.end(), entry), v.end());
    }
}

NotificationCenter::NotificationCenter() : shared_(std::make_shared<Shared>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // never destroyed: tokens may outlive statics
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer, const void* sender) {
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = std::move(name);
    entry->sender = sender;
    entry->observer = std::move(observer);
    entry->center = shared_;
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back(entry);
    return ObserverToken(entry);
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo, const void* sender) {
    // Shared copies keep the entries alive once the lock is released, even when a token is reset
    // meanwhile.
    std::vector<std::shared_ptr<ObserverToken::Entry>> targets;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& e : shared_->entries)
            if ((e->name.empty() || e->name == name) && (!e->sender || e->sender == sender)) targets.push_back(e);
    }
    if (!userInfo.is_object()) userInfo = nlohmann::json::object();  // observers may always index it
    const Notification notification{name, std::move(userInfo), sender};
    // Runs in order of registration. The active check is made just before each call, so an
    // observer removed by an earlier one is skipped.
    for (const auto& e : targets)
        if (e->active && e->observer) e->observer(notification);
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries.size();
}

}  // namespace foundation
