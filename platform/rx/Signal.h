/*
 * Builds operators on streams by wrapping one subscription function in another. Each operator
 * captures a copy of its upstream signal and does nothing until someone subscribes; then it
 * subscribes upstream with callbacks that forward to the downstream subscriber. Values, errors and
 * completion flow down through those callbacks, while upstream disposables are added to the
 * downstream subscriber so that they end with it. State such as counters, queues and held values
 * is created per subscription, and operators that guard it with a mutex release the lock before
 * sending.
 */
#pragma once
// Signals: streams of values of one type that end with at most one error or completion.
// A Signal is a cheap value (copies share the subscription function). Subscribing runs it; the
// returned disposable ends the subscription early (dropping the disposable does not).
// Callbacks of one subscription never overlap and keep the order of sending.
//
//   auto d = subject.map([](int v) { return v * 2; })
//                   .filter([](int v) { return v > 2; })
//                   .deliverOn(rx::Scheduler::main())
//                   .subscribeNext([](int v) { ... });
#include "platform/rx/Scheduler.h"
#include "platform/rx/Subscriber.h"

#include <atomic>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace rx {

template <class T>
class Signal {
public:
    using value_type = T;
    using NextFn = typename Subscriber<T>::NextFn;
    using ErrorFn = typename Subscriber<T>::ErrorFn;
    using CompletedFn = typename Subscriber<T>::CompletedFn;
    // Called per subscription; sends to the subscriber now or later and may return a disposable
    // that ends the work (also added with subscriber->add()).
    using OnSubscribe = std::function<DisposablePtr(const SubscriberPtr<T>&)>;

    Signal() = default;  // sends nothing, ever
    static Signal create(OnSubscribe onSubscribe) { return Signal(std::move(onSubscribe)); }
    // Sends during subscribe(), so the callbacks have run before the caller receives the
    // disposable.
    static Signal just(T value) {
        return create([value](const SubscriberPtr<T>& s) -> DisposablePtr {
            s->sendNext(value);
            s->sendCompleted();
            return nullptr;
        });
    }
    static Signal empty() {
        return create([](const SubscriberPtr<T>& s) -> DisposablePtr {
            s->sendCompleted();
            return nullptr;
        });
    }
    static Signal error(Error e) {
        return create([e](const SubscriberPtr<T>& s) -> DisposablePtr {
            s->sendError(e);
            return nullptr;
        });
    }
    static Signal never() { return Signal(); }

    DisposablePtr subscribe(const SubscriberPtr<T>& s) const {
        // Without a function nothing is started, but the caller still gets a handle for its
        // subscriber.
        if (onSubscribe_) {
            // Null means the producer has nothing more to hand over; anything else is tied to the
            // subscriber here, which is how a chain of operators is released from the bottom up.
            if (auto d = onSubscribe_(s)) s->add(std::move(d));
        }
        return std::make_shared<detail::SubscriptionHandle<T>>(s);
    }
    DisposablePtr subscribe(NextFn next, ErrorFn error = {}, CompletedFn completed = {}) const {
        return subscribe(Subscriber<T>::create(std::move(next), std::move(error), std::move(completed)));
    }
    DisposablePtr subscribeNext(NextFn next) const { return subscribe(std::move(next)); }
    DisposablePtr subscribeError(ErrorFn error) const { return subscribe(NextFn{}, std::move(error)); }
    DisposablePtr subscribeCompleted(CompletedFn completed) const {
        return subscribe(NextFn{}, ErrorFn{}, std::move(completed));
    }

    // Values transformed by `f`.
    template <class F>
    auto map(F f) const -> Signal<std::decay_t<std::invoke_result_t<F&, const T&>>>;
    // Only the values for which `keep` answers true.
    Signal filter(std::function<bool(const T&)> keep) const;
    // Runs `f` for each value before passing it on.
    Signal doNext(std::function<void(const T&)> f) const;
    // The first `n` values, then completion (at once for 0).
    Signal take(std::size_t n) const;
    // Values until `trigger` sends a value or completes; then completion. Errors of the trigger are ignored.
    template <class U>
    Signal takeUntil(const Signal<U>& trigger) const;
    // Values of both; completes when both completed, fails with the first error.
    Signal merge(const Signal& other) const { return merge(std::vector<Signal>{*this, other}); }
    static Signal merge(std::vector<Signal> sources);
    // Every event delivered on `scheduler`, in order.
    Signal deliverOn(Scheduler scheduler) const;
    // Values passing `predicate` (all when none is given) are held for `interval`; a newer value
    // replaces a held one and restarts the wait. Other values are sent at once and drop a held
    // value. Completion sends a held value first; an error drops it. The wait runs on `scheduler`,
    // by default the queue the value arrived on (or a background queue).
    Signal throttle(dispatch::Duration interval, std::function<bool(const T&)> predicate = {},
                    std::optional<Scheduler> scheduler = std::nullopt) const;
    // The latest value of this signal each time `sampler` sends; ends when either ends.
    template <class U>
    Signal sample(const Signal<U>& sampler) const;
    // Pairs of the latest values once both have sent; completes when both completed.
    template <class U>
    Signal<std::tuple<T, U>> combineLatestWith(const Signal<U>& other) const;
    // The latest values of all once each has sent; an empty list completes at once.
    static Signal<std::vector<T>> combineLatest(std::vector<Signal> sources);
    // Pairs of the n-th values of both; completes when either completed and its values are used up.
    template <class U>
    Signal<std::tuple<T, U>> zipWith(const Signal<U>& other) const;
    // Each value mapped to a signal whose events are merged; completes when this and all inner ones completed.
    template <class F>
    auto flattenMap(F f) const -> std::decay_t<std::invoke_result_t<F&, const T&>>;
    // Values dropped; completion and errors passed on.
    Signal<Unit> ignoreValues() const;

private:
    explicit Signal(OnSubscribe onSubscribe) : onSubscribe_(std::move(onSubscribe)) {}
    template <class>
    friend class Subject;
    OnSubscribe onSubscribe_;
};

template <class A, class B>
Signal<std::tuple<A, B>> combineLatest(const Signal<A>& a, const Signal<B>& b) {
    return a.combineLatestWith(b);
}
template <class A, class B>
Signal<std::tuple<A, B>> zip(const Signal<A>& a, const Signal<B>& b) {
    return a.zipWith(b);
}
template <class T>
Signal<T> merge(std::vector<Signal<T>> sources) {
    return Signal<T>::merge(std::move(sources));
}

// ---- implementation ----

template <class T>
template <class F>
auto Signal<T>::map(F f) const -> Signal<std::decay_t<std::invoke_result_t<F&, const T&>>> {
    using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
    // The downstream subscriber takes U, which may differ from T. Each subscription works on its
    // own copy of `f`, and the value callback is mutable so that `f` may have a non-const call
    // operator.
    return Signal<U>::create([up = *this, f](const SubscriberPtr<U>& down) {
        return up.subscribe([down, f](const T& v) mutable { down->sendNext(f(v)); },
                            [down](const Error& e) { down->sendError(e); }, [down] { down->sendCompleted(); });
    });
}

template <class T>
Signal<T> Signal<T>::filter(std::function<bool(const T&)> keep) const {
    return create([up = *this, keep](const SubscriberPtr<T>& down) {
        return up.subscribe(
            [down, keep](const T& v) {
                if (keep(v)) down->sendNext(v);
            },
            [down](const Error& e) { down->sendError(e); }, [down] { down->sendCompleted(); });
    });
}

template <class T>
Signal<T> Signal<T>::doNext(std::function<void(const T&)> f) const {
    return create([up = *this, f](const SubscriberPtr<T>& down) {
        return up.subscribe(
            [down, f](const T& v) {
                // Runs on the sender's thread, and before the value goes on, so downstream sees
                // whatever effect `f` has had.
                f(v);
                down->sendNext(v);
            },
            [down](const Error& e) { down->sendError(e); }, [down] { down->sendCompleted(); });
    });
}

template <class T>
Signal<T> Signal<T>::take(std::size_t n) const {
    // Needs its own case: the counter below starts at 1 for the first value and would never equal
    // 0, so the result would not complete by itself.
    if (n == 0) return empty();
    return create([up = *this, n](const SubscriberPtr<T>& down) {
        // Created per subscription, so two subscribers to the same take(2) signal get two values
        // each.
        auto count = std::make_shared<std::atomic<std::size_t>>(0);
        return up.subscribe(
            [down, count, n](const T& v) {
                const auto c = count->fetch_add(1) + 1;
                // A further value can arrive while the last one is still being sent, for instance
                // from inside its callback. With n = 2, counts 1 and 2 pass, 2 also completes, and
                // 3 stops here.
                if (c > n) return;
                down->sendNext(v);
                if (c == n) down->sendCompleted();
            },
            [down](const Error& e) { down->sendError(e); }, [down] { down->sendCompleted(); });
    });
}

template <class T>
template <class U>
Signal<T> Signal<T>::takeUntil(const Signal<U>& trigger) const {
    return create([up = *this, trigger](const SubscriberPtr<T>& down) -> DisposablePtr {
        // The trigger is subscribed before the source, so one that sends during subscribe() stops
        // the stream before any source value gets through.
        down->add(trigger.subscribe([down](const U&) { down->sendCompleted(); }, [](const Error&) {},
                                    [down] { down->sendCompleted(); }));
        // Avoids starting the source's work for a subscription that is already over.
        if (down->isDisposed()) return nullptr;
        return up.subscribe([down](const T& v) { down->sendNext(v); }, [down](const Error& e) { down->sendError(e); },
                            [down] { down->sendCompleted(); });
    });
}

template <class T>
Signal<T> Signal<T>::merge(std::vector<Signal> sources) {
    return create([sources](const SubscriberPtr<T>& down) -> DisposablePtr {
        // With no sources no completion callback would ever run, so completion has to be sent
        // here.
        if (sources.empty()) {
            down->sendCompleted();
            return nullptr;
        }
        // Set to the full count before the loop, so a source that completes while being subscribed
        // cannot end the merge before the later ones are started.
        auto remaining = std::make_shared<std::atomic<std::size_t>>(sources.size());
        for (const auto& s : sources) {
            down->add(s.subscribe([down](const T& v) { down->sendNext(v); },
                                  [down](const Error& e) { down->sendError(e); },
                                  [down, remaining] {
                                      // fetch_sub() returns the count before subtraction: three
                                      // sources see 3, 2 and 1, and the one that sees 1 is the
                                      // last to complete.
                                      if (remaining->fetch_sub(1) == 1) down->sendCompleted();
                                  }));
        }
        return nullptr;
    });
}

template <class T>
Signal<T> Signal<T>::deliverOn(Scheduler scheduler) const {
    return create([up = *this, scheduler](const SubscriberPtr<T>& down) {
        struct State {
            std::mutex mutex;
            std::deque<Event<T>> events;
            bool scheduled = false;
        };
        auto state = std::make_shared<State>();
        // Queues an event and starts a drain block unless one is already pending or running. With
        // a single drain at a time, events leave in the order they were queued even if the
        // scheduler's queue could run blocks in parallel. On the immediate scheduler, an event
        // sent from inside a callback is picked up by the outer loop instead of being delivered in
        // a nested call.
        auto enqueue = [down, state, scheduler](Event<T> e) {
            bool schedule;
            {
                std::lock_guard lock(state->mutex);
                state->events.push_back(std::move(e));
                schedule = !state->scheduled;
                state->scheduled = true;
            }
            if (!schedule) return;
            scheduler.schedule([down, state] {
                while (true) {
                    std::optional<Event<T>> e;
                    {
                        std::lock_guard lock(state->mutex);
                        // The emptiness check and the clearing of the flag share one lock. An
                        // event pushed at the same moment is therefore either seen by this loop or
                        // finds the flag false and schedules a new drain; none is left stranded.
                        if (state->events.empty()) {
                            state->scheduled = false;
                            return;
                        }
                        // Taken out under the lock but delivered without it, since a downstream
                        // callback may send again and re-enter enqueue.
                        e.emplace(std::move(state->events.front()));
                        state->events.pop_front();
                    }
                    if (e->index() == 0)
                        down->sendNext(std::get<0>(*e));
                    else if (e->index() == 1)
                        down->sendError(std::get<1>(*e));
                    else
                        down->sendCompleted();
                }
            });
        };
        // Alternatives are picked by position (0 value, 1 error, 2 completion), which stays
        // unambiguous even if T is itself the error type.
        return up.subscribe([enqueue](const T& v) { enqueue(Event<T>(std::in_place_index<0>, v)); },
                            [enqueue](const Error& err) { enqueue(Event<T>(std::in_place_index<1>, err)); },
                            [enqueue] { enqueue(Event<T>(std::in_place_index<2>)); });
    });
}

template <class T>
Signal<T> Signal<T>::throttle(dispatch::Duration interval, std::function<bool(const T&)> predicate,
                              std::optional<Scheduler> scheduler) const {
    return create([up = *this, interval, predicate, scheduler](const SubscriberPtr<T>& down) {
        struct State {
            std::mutex mutex;
            std::optional<T> held;
            // Incremented for each held value, so the first one gets 1 and 0 stays free to mean
            // "whatever is held".
            std::uint64_t generation = 0;
            // Background scheduler made on first need and kept, because each call to
            // Scheduler::background() creates another queue.
            std::optional<Scheduler> fallback;
            std::shared_ptr<SerialDisposable> wait = SerialDisposable::create();
            // Takes the held value if it is still the one of `gen` (0: whatever is held).
            std::optional<T> takeHeld(std::uint64_t gen) {
                std::lock_guard lock(mutex);
                // Cancelling a timer may come too late to stop its block. If A is held as 1 and B
                // replaces it as 2, a late block for A asks for 1, finds 2 and gets nothing, so B
                // still waits its full interval.
                if (gen != 0 && gen != generation) return std::nullopt;
                std::optional<T> v = std::move(held);
                // Moving from an optional leaves it engaged, so without this reset a moved-from
                // value could be taken a second time.
                held.reset();
                return v;
            }
        };
        auto state = std::make_shared<State>();
        // Ties the pending wait to the subscription, so ending that cancels the timer.
        down->add(state->wait);
        return up.subscribe(
            [down, state, interval, predicate, scheduler](const T& v) {
                const bool throttled = !predicate || predicate(v);
                if (!throttled) {
                    // A value that is not throttled supersedes the held one, which must be gone
                    // before this one is sent or it could follow as a stale value.
                    state->takeHeld(0);
                    state->wait->set(nullptr);
                    down->sendNext(v);
                    return;
                }
                std::uint64_t gen;
                // Only a placeholder, since Scheduler has no default constructor; each branch
                // below overwrites it.
                Scheduler delay = Scheduler::immediate();
                {
                    std::lock_guard lock(state->mutex);
                    state->held = v;
                    gen = ++state->generation;
                    if (scheduler)
                        delay = *scheduler;
                    else if (auto current = dispatch::Queue::current())
                        delay = Scheduler::on(std::move(current));
                    else {
                        if (!state->fallback) state->fallback = Scheduler::background("rx.throttle");
                        delay = *state->fallback;
                    }
                }
                // The pending block must not keep the subscriber alive. If the subscriber is gone
                // when the timer fires, the block returns without sending.
                std::weak_ptr<Subscriber<T>> weakDown = down;
                // set() disposes the previous timer, which is what restarts the wait. With an
                // interval of 100 ms and values at 0 and 60 ms, the second goes out at about 160
                // ms and the first not at all.
                state->wait->set(delay.after(interval, [weakDown, state, gen] {
                    auto d = weakDown.lock();
                    if (!d) return;
                    if (auto held = state->takeHeld(gen)) d->sendNext(*held);
                }));
            },
            [down, state](const Error& e) {
                state->takeHeld(0);
                state->wait->set(nullptr);
                down->sendError(e);
            },
            [down, state] {
                // Stops the timer, then flushes. If the timer's block is already running,
                // takeHeld() lets just one of the two have the value, so it is not sent twice.
                state->wait->set(nullptr);
                if (auto held = state->takeHeld(0)) down->sendNext(*held);
                down->sendCompleted();
            });
    });
}

template <class T>
template <class U>
Signal<T> Signal<T>::sample(const Signal<U>& sampler) const {
    return create([up = *this, sampler](const SubscriberPtr<T>& down) -> DisposablePtr {
        struct State {
            std::mutex mutex;
            std::optional<T> last;
        };
        auto state = std::make_shared<State>();
        // The source is subscribed before the sampler, so a value it sends during subscribe() is
        // already stored when the first sample comes.
        down->add(up.subscribe(
            [state](const T& v) {
                std::lock_guard lock(state->mutex);
                state->last = v;
            },
            [down](const Error& e) { down->sendError(e); }, [down] { down->sendCompleted(); }));
        // A source that completes while being subscribed ends the result before the sampler
        // starts; sampling just(1) therefore yields completion and no value.
        if (down->isDisposed()) return nullptr;
        return sampler.subscribe(
            [down, state](const U&) {
                std::optional<T> v;
                {
                    std::lock_guard lock(state->mutex);
                    // Copied rather than moved, so the value stays: two samples with no new source
                    // value between them send the same value twice.
                    v = state->last;
                }
                if (v) down->sendNext(*v);
            },
            [down](const Error& e) { down->sendError(e); }, [down] { down->sendCompleted(); });
    });
}

template <class T>
template <class U>
Signal<std::tuple<T, U>> Signal<T>::combineLatestWith(const Signal<U>& other) const {
    using Out = std::tuple<T, U>;
    return Signal<Out>::create([a = *this, b = other](const SubscriberPtr<Out>& down) -> DisposablePtr {
        struct State {
            std::mutex mutex;
            std::optional<T> a;
            std::optional<U> b;
            int completed = 0;
        };
        auto state = std::make_shared<State>();
        // Passed to both sides, so the second call completes the result. A side that completes
        // early leaves its last value in place for pairing with later values of the other.
        auto complete = [down, state] {
            bool all;
            {
                std::lock_guard lock(state->mutex);
                all = ++state->completed == 2;
            }
            if (all) down->sendCompleted();
        };
        auto fail = [down](const Error& e) { down->sendError(e); };
        // `a` is subscribed first. If both sides send during subscribe(), say 1, 2 from `a` and
        // 10, 20 from `b`, the pairs are (2, 10) and (2, 20), since `b` had nothing to pair with
        // 1.
        down->add(a.subscribe(
            [down, state](const T& v) {
                std::optional<Out> out;
                {
                    std::lock_guard lock(state->mutex);
                    state->a = v;
                    // The pair is copied under the lock, so it reflects one consistent moment, and
                    // sent after release so that downstream code may re-enter.
                    if (state->b) out.emplace(*state->a, *state->b);
                }
                if (out) down->sendNext(*out);
            },
            fail, complete));
        down->add(b.subscribe(
            [down, state](const U& v) {
                std::optional<Out> out;
                {
                    std::lock_guard lock(state->mutex);
                    state->b = v;
                    if (state->a) out.emplace(*state->a, *state->b);
                }
                if (out) down->sendNext(*out);
            },
            fail, complete));
        return nullptr;
    });
}

template <class T>
Signal<std::vector<T>> Signal<T>::combineLatest(std::vector<Signal> sources) {
    using Out = std::vector<T>;
    return Signal<Out>::create([sources](const SubscriberPtr<Out>& down) -> DisposablePtr {
        if (sources.empty()) {
            down->sendCompleted();
            return nullptr;
        }
        struct State {
            std::mutex mutex;
            std::vector<std::optional<T>> latest;
            // `have` counts the sources that have sent at least once, which saves scanning all
            // slots for each value; `completed` counts those that have ended.
            std::size_t have = 0, completed = 0;
        };
        auto state = std::make_shared<State>();
        // Sized before any source is subscribed, because a source may send at once and its
        // callback indexes this vector.
        state->latest.resize(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            down->add(sources[i].subscribe(
                [down, state, i](const T& v) {
                    std::optional<Out> out;
                    {
                        std::lock_guard lock(state->mutex);
                        // Counts a slot on its first value only; a second value from the same
                        // source must not stand in for a source that is still silent.
                        if (!state->latest[i]) ++state->have;
                        state->latest[i] = v;
                        // All slots are filled from here on, so each dereference below is valid.
                        // The list keeps the order of `sources`, whichever of them sent last.
                        if (state->have == state->latest.size()) {
                            out.emplace();
                            for (const auto& l : state->latest) out->push_back(*l);
                        }
                    }
                    if (out) down->sendNext(*out);
                },
                [down](const Error& e) { down->sendError(e); },
                [down, state] {
                    bool all;
                    {
                        std::lock_guard lock(state->mutex);
                        // Compared with the number of slots, which stays fixed after the resize,
                        // so the last source to complete ends the result.
                        all = ++state->completed == state->latest.size();
                    }
                    if (all) down->sendCompleted();
                }));
        }
        return nullptr;
    });
}

template <class T>
template <class U>
Signal<std::tuple<T, U>> Signal<T>::zipWith(const Signal<U>& other) const {
    using Out = std::tuple<T, U>;
    return Signal<Out>::create([a = *this, b = other](const SubscriberPtr<Out>& down) -> DisposablePtr {
        struct State {
            std::mutex mutex;
            // At most one of the two queues holds values at a time, because a value is queued only
            // when the other side has none waiting.
            std::deque<T> as;
            std::deque<U> bs;
            bool aDone = false, bDone = false;
            // A completed side with nothing waiting can form no more pairs. If `a` sends 1, 2 and
            // completes, the zip goes on until `b` has sent two values; the second empties `as`
            // and ends it.
            bool finished() const { return (aDone && as.empty()) || (bDone && bs.empty()); }
        };
        auto state = std::make_shared<State>();
        auto fail = [down](const Error& e) { down->sendError(e); };
        // A value pairs with the other side's oldest waiting one, or waits in its own side's queue.
        auto next = [down, state](auto own, auto others, auto pair) {
            // One handler serves both sides: `own` and `others` are member pointers that select
            // the queues, and `pair` puts the two values in (T, U) order whichever side arrived
            // last.
            return [down, state, own, others, pair](const auto& v) {
                std::optional<Out> out;
                bool done;
                {
                    std::lock_guard lock(state->mutex);
                    auto& waiting = (*state).*others;
                    if (!waiting.empty()) {
                        out.emplace(pair(v, std::move(waiting.front())));
                        waiting.pop_front();
                    } else
                        ((*state).*own).push_back(v);
                    // Checked after values as well as after completions, since taking the last
                    // waiting value of a completed side is what finishes the zip.
                    done = state->finished();
                }
                // The pair goes out before completion, or the last one would arrive after the end
                // of the stream.
                if (out) down->sendNext(*out);
                if (done) down->sendCompleted();
            };
        };
        // Marks one side as ended. Values of that side may still be waiting, in which case
        // completion is left to the value handler that uses up the last of them.
        auto completed = [down, state](bool State::*sideDone) {
            return [down, state, sideDone] {
                bool done;
                {
                    std::lock_guard lock(state->mutex);
                    (*state).*sideDone = true;
                    done = state->finished();
                }
                if (done) down->sendCompleted();
            };
        };
        down->add(a.subscribe(next(&State::as, &State::bs, [](const T& x, U&& y) { return Out(x, std::move(y)); }),
                              fail, completed(&State::aDone)));
        down->add(b.subscribe(next(&State::bs, &State::as, [](const U& y, T&& x) { return Out(std::move(x), y); }),
                              fail, completed(&State::bDone)));
        return nullptr;
    });
}

template <class T>
template <class F>
auto Signal<T>::flattenMap(F f) const -> std::decay_t<std::invoke_result_t<F&, const T&>> {
    using Inner = std::decay_t<std::invoke_result_t<F&, const T&>>;
    using U = typename Inner::value_type;
    return Inner::create([up = *this, f](const SubscriberPtr<U>& down) {
        // One for the outer signal plus one per inner signal still running.
        auto active = std::make_shared<std::atomic<std::size_t>>(1);
        // Shared by the outer signal and the inner ones, so whichever ends last, in any order,
        // sends the completion.
        auto finishOne = [down, active] {
            if (active->fetch_sub(1) == 1) down->sendCompleted();
        };
        return up.subscribe(
            [down, f, active, finishOne](const T& v) mutable {
                // Must precede the subscribe call. For an inner just(), the count goes 1 to 2 here
                // and back to 1 when it completes; counted afterwards, it would drop to 0 and
                // complete the result while the outer signal is still running.
                active->fetch_add(1);
                // Inner signals run side by side, so their values interleave as they arrive, and
                // an error from one inner signal fails the whole result.
                down->add(f(v).subscribe([down](const U& u) { down->sendNext(u); },
                                         [down](const Error& e) { down->sendError(e); }, finishOne));
            },
            [down](const Error& e) { down->sendError(e); }, finishOne);
    });
}

template <class T>
Signal<Unit> Signal<T>::ignoreValues() const {
    return Signal<Unit>::create([up = *this](const SubscriberPtr<Unit>& down) {
        // The source is still subscribed and does its work; the empty value callback merely
        // discards what it sends.
        return up.subscribe([](const T&) {}, [down](const Error& e) { down->sendError(e); },
                            [down] { down->sendCompleted(); });
    });
}

}  // namespace rx
