#pragma once
// Subjects are signals that code sends to by hand. Copies share one subject.
//   Subject<T>          hot: subscribers get what is sent after they subscribed; late ones get nothing.
//   ReplaySubject<T>(n) also replays the last n values and, once ended, the error or completion
//                       (n = 0: a late subscriber gets only the completion, at once).
//   BehaviorSubject<T>  a replay subject of one value that starts with a value.
// Sending after an error or completion does nothing (completing twice has no effect). Events are
// handed to subscribers after the subject's lock is released, so callbacks may subscribe,
// dispose or send again.
#include "platform/rx/Signal.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace rx {

namespace detail {

template <class T>
class SubjectState : public std::enable_shared_from_this<SubjectState<T>> {
public:
    SubjectState(std::size_t capacity, bool replayEnd) : capacity_(capacity), replayEnd_(replayEnd) {}
    // Nothing can send to these subscribers any more: end their subscriptions.
    ~SubjectState() {
        for (auto& s : subscribers_) s->dispose();
    }

    void send(Event<T> event) {
        std::vector<SubscriberPtr<T>> targets;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            if (event.index() == 0) {
                if (capacity_ > 0) {
                    values_.push_back(std::get<0>(event));
                    if (values_.size() > capacity_) values_.pop_front();
                }
            } else {
                ended_ = true;
                end_.emplace(event);
            }
            targets = subscribers_;
            // Queued while locked so every subscriber sees the events in the same order.
            for (auto& s : targets) s->push(event);
            if (ended_) subscribers_.clear();
        }
        for (auto& s : targets) s->drain();
    }

    DisposablePtr subscribe(const SubscriberPtr<T>& s) {
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& v : values_) s->push(Event<T>(std::in_place_index<0>, v));
            if (ended_) {
                if (replayEnd_) s->push(*end_);
            } else {
                subscribers_.push_back(s);
                added = true;
            }
        }
        if (added) {
            std::weak_ptr<SubjectState> weak = this->weak_from_this();
            Subscriber<T>* raw = s.get();
            s->add(Disposable::create([weak, raw] {
                if (auto self = weak.lock()) self->remove(raw);
            }));
        }
        s->drain();
        return nullptr;
    }

    std::optional<T> latest() const {
        std::lock_guard lock(mutex_);
        if (values_.empty()) return std::nullopt;
        return values_.back();
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(mutex_);
        return subscribers_.size();
    }

    void seed(T value) { values_.push_back(std::move(value)); }

private:
    void remove(Subscriber<T>* raw) {
        SubscriberPtr<T> removed;  // released outside the lock
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(subscribers_.begin(), subscribers_.end(), [raw](const auto& s) { return s.get() == raw; });
        if (it == subscribers_.end()) return;
        removed = std::move(*it);
        subscribers_.erase(it);
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    const bool replayEnd_;
    std::deque<T> values_;
    std::vector<SubscriberPtr<T>> subscribers_;
    bool ended_ = false;
    std::optional<Event<T>> end_;
};

}  // namespace detail

template <class T>
class Subject : public Signal<T> {
public:
    Subject() : Subject(0, false) {}

    void sendNext(const T& value) const { state_->send(Event<T>(std::in_place_index<0>, value)); }
    void sendError(const Error& error) const { state_->send(Event<T>(std::in_place_index<1>, error)); }
    void sendCompleted() const { state_->send(Event<T>(std::in_place_index<2>)); }
    // The subject as a plain signal (it already is one; this reads better at call sites).
    Signal<T> signal() const { return *this; }
    std::size_t subscriberCount() const { return state_->subscriberCount(); }

protected:
    Subject(std::size_t capacity, bool replayEnd)
        : Subject(std::make_shared<detail::SubjectState<T>>(capacity, replayEnd)) {}
    explicit Subject(std::shared_ptr<detail::SubjectState<T>> state)
        : Signal<T>([state](const SubscriberPtr<T>& s) { return state->subscribe(s); }), state_(std::move(state)) {}
    std::shared_ptr<detail::SubjectState<T>> state_;
};

template <class T>
class ReplaySubject : public Subject<T> {
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
    explicit ReplaySubject(std::size_t capacity = kUnlimited) : Subject<T>(capacity, true) {}
};

template <class T>
class BehaviorSubject : public Subject<T> {
public:
    explicit BehaviorSubject(T initial) : Subject<T>(seeded(std::move(initial))) {}
    // The latest value sent (or the initial one).
    T value() const { return *this->state_->latest(); }

private:
    static std::shared_ptr<detail::SubjectState<T>> seeded(T initial) {
        auto state = std::make_shared<detail::SubjectState<T>>(1, true);
        state->seed(std::move(initial));
        return state;
    }
};

}  // namespace rx
