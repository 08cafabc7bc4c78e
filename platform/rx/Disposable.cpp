/*
 * Runs each disposable's cleanup hook once and lets holders pass disposal on to what they hold.
 * The holders move their contents out under a mutex and dispose them after releasing it, so
 * cleanup code may call back into the same holder without deadlock.
 */
#include "platform/rx/Disposable.h"

namespace rx {

Disposable::~Disposable() = default;

void Disposable::dispose() {
    // exchange() returns the old flag, so one of several racing callers sees false and runs the
    // hook, with the flag already set.
    if (!disposed_.exchange(true, std::memory_order_acq_rel)) onDispose();
}

namespace {
class ActionDisposable final : public Disposable {
public:
    explicit ActionDisposable(std::function<void()> action) : action_(std::move(action)) {}

private:
    void onDispose() override {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            action.swap(action_);
        }
        if (action) action();
    }
    std::mutex mutex_;
    std::function<void()> action_;
};

class EmptyDisposable final : public Disposable {
public:
    EmptyDisposable() { dispose(); }
};
}  // namespace

DisposablePtr Disposable::create(std::function<void()> action) {
    return std::make_shared<ActionDisposable>(std::move(action));
}

DisposablePtr Disposable::empty() { return std::make_shared<EmptyDisposable>(); }

void CompositeDisposable::add(DisposablePtr d) {
    if (!d) return;
    {
        std::lock_guard lock(mutex_);
        // The flag is set before onDispose() takes this mutex, so an item stored while it still
        // reads false will be found by that hook.
        if (!isDisposed()) {
            items_.push_back(std::move(d));
            return;
        }
    }
    d->dispose();
}

void CompositeDisposable::onDispose() {
    std::vector<DisposablePtr> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(items_);
    }
    for (auto& d : items) d->dispose();
}

void SerialDisposable::set(DisposablePtr d) {
    DisposablePtr previous;
    {
        std::lock_guard lock(mutex_);
        if (!isDisposed()) {
            previous = std::move(current_);
            current_ = std::move(d);
        } else {
            previous = std::move(d);
        }
    }
    if (previous) previous->dispose();
}

void SerialDisposable::onDispose() {
    DisposablePtr current;
    {
        std::lock_guard lock(mutex_);
        current = std::move(current_);
    }
    if (current) current->dispose();
}

}  // namespace rx
