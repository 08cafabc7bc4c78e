#pragma once
// Notifications by name. post() calls the matching observers on the posting thread, after the
// centre's lock is released (observers may post, add or remove). An observer stays registered
// while its token lives; an observer removed during a post may still get that one post.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

struct Notification {
    std::string name;
    nlohmann::json userInfo;  // always an object
    const void* sender = nullptr;
};

class NotificationCenter;

// Removes its observer when destroyed or reset.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&&) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept {
        if (this != &other) {
            reset();
            entry_ = std::move(other.entry_);
        }
        return *this;
    }
    ~ObserverToken() { reset(); }
    void reset();
    explicit operator bool() const { return entry_ != nullptr; }

    struct Entry;

private:
    friend class NotificationCenter;
    explicit ObserverToken(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    static NotificationCenter& defaultCenter();

    // `name` empty: every notification. `sender` set: only posts from that sender.
    [[nodiscard]] ObserverToken addObserver(std::string name, Observer observer, const void* sender = nullptr);
    void post(const std::string& name, nlohmann::json userInfo = nlohmann::json::object(),
              const void* sender = nullptr);
    std::size_t observerCount() const;

private:
    friend class ObserverToken;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace foundation
