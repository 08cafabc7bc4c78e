#pragma once
// The receiving end of a subscription. Events reach the callbacks one at a time and in the
// order sent, whatever thread sends them: an event sent while another is being delivered
// (from another thread, or from inside a callback) waits in a small queue and is delivered
// right after. After an error or completion, nothing more is delivered and the subscription's
// resources are disposed (before the terminal callback runs).
#include "platform/foundation/Error.h"
#include "platform/rx/Disposable.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace rx {

using Error = foundation::Error;

// The value of signals that only tell that something happened.
struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

struct Completed {};

template <class T>
using Event = std::variant<T, Error, Completed>;

template <class T>
class Subscriber final : public Disposable {
public:
    using NextFn = std::function<void(const T&)>;
    using ErrorFn = std::function<void(const Error&)>;
    using CompletedFn = std::function<void()>;

    static std::shared_ptr<Subscriber> create(NextFn next, ErrorFn error = {}, CompletedFn completed = {}) {
        return std::shared_ptr<Subscriber>(new Subscriber(std::move(next), std::move(error), std::move(completed)));
    }

    void sendNext(const T& value) {
        if (push(Event<T>(std::in_place_index<0>, value))) drain();
    }
    void sendError(const Error& error) {
        if (push(Event<T>(std::in_place_index<1>, error))) drain();
    }
    void sendCompleted() {
        if (push(Event<T>(std::in_place_index<2>))) drain();
    }

    // Ties `d` to the subscription: disposed when it ends (at once if it has ended).
    void add(DisposablePtr d) { resources_->add(std::move(d)); }

    // For subjects: queue an event without delivering it (answers false once stopped), then
    // deliver with drain() after letting go of their own locks.
    bool push(Event<T> event) {
        std::lock_guard lock(mutex_);
        if (stopped_ || isDisposed()) return false;
        if (event.index() != 0) stopped_ = true;
        queue_.push_back(std::move(event));
        return true;
    }

    void drain() {
        {
            std::lock_guard lock(mutex_);
            if (draining_) return;
            draining_ = true;
        }
        while (true) {
            std::shared_ptr<Callbacks> callbacks;
            std::optional<Event<T>> event;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty() || !callbacks_) {
                    queue_.clear();
                    draining_ = false;
                    return;
                }
                event.emplace(std::move(queue_.front()));
                queue_.pop_front();
                callbacks = callbacks_;
            }
            switch (event->index()) {
                case 0:
                    if (callbacks->next) callbacks->next(std::get<0>(*event));
                    break;
                case 1:
                    dispose();
                    if (callbacks->error) callbacks->error(std::get<1>(*event));
                    break;
                default:
                    dispose();
                    if (callbacks->completed) callbacks->completed();
                    break;
            }
        }
    }

private:
    struct Callbacks {
        NextFn next;
        ErrorFn error;
        CompletedFn completed;
    };

    Subscriber(NextFn next, ErrorFn error, CompletedFn completed)
        : callbacks_(std::make_shared<Callbacks>(Callbacks{std::move(next), std::move(error), std::move(completed)})),
          resources_(CompositeDisposable::create()) {}

    void onDispose() override {
        std::shared_ptr<Callbacks> released;  // freed outside the lock (captures may be heavy)
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            released = std::move(callbacks_);
            if (!draining_) queue_.clear();
        }
        resources_->dispose();
    }

    std::mutex mutex_;
    std::deque<Event<T>> queue_;
    std::shared_ptr<Callbacks> callbacks_;
    std::shared_ptr<CompositeDisposable> resources_;
    bool draining_ = false;
    bool stopped_ = false;
};

template <class T>
using SubscriberPtr = std::shared_ptr<Subscriber<T>>;

namespace detail {
// What subscribe() hands back: disposes the subscriber while it lives, without keeping it
// alive (the source that sends to it does that).
template <class T>
class SubscriptionHandle final : public Disposable {
public:
    explicit SubscriptionHandle(const SubscriberPtr<T>& s) : subscriber_(s) {}

private:
    void onDispose() override {
        if (auto s = subscriber_.lock()) s->dispose();
    }
    std::weak_ptr<Subscriber<T>> subscriber_;
};
}  // namespace detail

}  // namespace rx
