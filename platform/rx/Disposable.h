#pragma once
// Disposables end subscriptions and release what they hold. Disposing is thread-safe and
// happens once; later calls do nothing.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rx {

class Disposable;
using DisposablePtr = std::shared_ptr<Disposable>;

class Disposable {
public:
    virtual ~Disposable();
    void dispose();
    bool isDisposed() const { return disposed_.load(std::memory_order_acquire); }

    // Runs `action` on the first dispose().
    static DisposablePtr create(std::function<void()> action);
    // Already disposed; for signals that hold nothing.
    static DisposablePtr empty();

protected:
    Disposable() = default;
    virtual void onDispose() {}

private:
    std::atomic<bool> disposed_{false};
};

// Holds many disposables and disposes them together; one added after disposal is disposed at once.
class CompositeDisposable final : public Disposable {
public:
    static std::shared_ptr<CompositeDisposable> create() {
        return std::shared_ptr<CompositeDisposable>(new CompositeDisposable);
    }
    void add(DisposablePtr d);

private:
    CompositeDisposable() = default;
    void onDispose() override;
    std::mutex mutex_;
    std::vector<DisposablePtr> items_;
};

// Holds one disposable; setting another disposes the previous one.
class SerialDisposable final : public Disposable {
public:
    static std::shared_ptr<SerialDisposable> create() {
        return std::shared_ptr<SerialDisposable>(new SerialDisposable);
    }
    void set(DisposablePtr d);

private:
    SerialDisposable() = default;
    void onDispose() override;
    std::mutex mutex_;
    DisposablePtr current_;
};

// Disposes what it holds when it goes out of scope or is reassigned (for members of objects
// whose subscriptions must end with them).
class ScopedDisposable {
public:
    ScopedDisposable() = default;
    ScopedDisposable(DisposablePtr d) : d_(std::move(d)) {}  // NOLINT: implicit by design
    ScopedDisposable(ScopedDisposable&&) noexcept = default;
    ScopedDisposable& operator=(ScopedDisposable&& other) noexcept {
        if (this != &other) {
            reset();
            d_ = std::move(other.d_);
        }
        return *this;
    }
    ~ScopedDisposable() { reset(); }
    void reset() {
        if (auto d = std::move(d_)) d->dispose();
    }
    const DisposablePtr& get() const { return d_; }

private:
    DisposablePtr d_;
};

}  // namespace rx
