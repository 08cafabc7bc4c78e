/*
 * Checks the signal operators by subscribing recorders and comparing the values, errors and
 * completions they collect. Some cases start from range(), which emits inside the subscribe call;
 * the others use subjects, so the test itself decides the order in which several sources send.
 * Delivery is synchronous on the calling thread, so an expectation can directly follow the send it
 * checks. With a plain Subject the recorder must subscribe before the sends, because nothing is
 * replayed.
 */
#include "platform/rx/Subject.h"
#include "platform/rx/tests/Recorder.h"

#include <gtest/gtest.h>

using namespace rx;
using rxtest::Recorder;

namespace {
// Bounds are inclusive, and from > to gives a completion without values. Each subscription runs
// the loop again from the start.
Signal<int> range(int from, int to) {
    return Signal<int>::create([from, to](const SubscriberPtr<int>& s) -> DisposablePtr {
        // The disposal check ends the loop early. Without it the remaining sends would be dropped
        // one by one in push().
        for (int i = from; i <= to && !s->isDisposed(); ++i) s->sendNext(i);
        // Needs no check of its own: push() refuses it if the subscriber has been disposed.
        s->sendCompleted();
        return nullptr;
    });
}
}  // namespace

TEST(Operators, MapFilterTakeDoNext) {
    struct Case {
        const char* name;
        Signal<int> signal;
        std::vector<int> values;
    };
    std::vector<int> seen;
    // Building the table emits nothing, since range() needs a subscriber. The doNext row fills
    // seen only when the loop below reaches it.
    const std::vector<Case> cases = {
        {"map", range(1, 3).map([](int v) { return v * 10; }), {10, 20, 30}},
        {"filter", range(1, 6).filter([](int v) { return v % 2 == 0; }), {2, 4, 6}},
        {"take", range(1, 100).take(2), {1, 2}},
        {"take0", range(1, 100).take(0), {}},
        {"doNext", range(1, 2).doNext([&](int v) { seen.push_back(v); }), {1, 2}},
        {"just", Signal<int>::just(7), {7}},
        {"empty", Signal<int>::empty(), {}},
    };
    for (const auto& c : cases) {
        Recorder<int> r;
        r.subscribe(c.signal);
        EXPECT_EQ(r.values, c.values) << c.name;
        EXPECT_EQ(r.completions, 1) << c.name;
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    Recorder<std::string> mapped;
    mapped.subscribe(range(1, 2).map([](int v) { return std::to_string(v); }));
    EXPECT_EQ(mapped.values, (std::vector<std::string>{"1", "2"}));
}

TEST(Operators, TakeDisconnectsFromItsSource) {
    Subject<int> source;
    Recorder<int> r;
    r.subscribe(source.take(1));
    source.sendNext(1);
    // take(1) must end with its last value, not on the arrival of one more, so the source is
    // already released before 2 is sent.
    EXPECT_EQ(source.subscriberCount(), 0u);
    source.sendNext(2);
    EXPECT_EQ(r.values, (std::vector<int>{1}));
    EXPECT_EQ(r.completions, 1);
}

TEST(Operators, TakeUntilEndsOnTheTriggersValueOrCompletion) {
    for (const bool byCompletion : {false, true}) {
        Subject<int> source;
        Subject<Unit> trigger;
        Recorder<int> r;
        r.subscribe(source.takeUntil(trigger));
        source.sendNext(1);
        if (byCompletion)
            trigger.sendCompleted();
        else
            trigger.sendNext(Unit{});
        // Reaches nobody, as takeUntil has left the source; values therefore stay at 1 in both
        // rounds.
        source.sendNext(2);
        EXPECT_EQ(r.values, (std::vector<int>{1}));
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(source.subscriberCount(), 0u);
    }
    // An error of the trigger is not an end.
    Subject<int> source;
    Subject<Unit> trigger;
    Recorder<int> r;
    r.subscribe(source.takeUntil(trigger));
    trigger.sendError(Error("t", 1));
    // Still passes through, and the trigger's error is swallowed rather than forwarded.
    source.sendNext(5);
    EXPECT_EQ(r.values, (std::vector<int>{5}));
    EXPECT_TRUE(r.errors.empty());
}

TEST(Operators, MergeEndsWhenAllEndOrAtTheFirstError) {
    Subject<int> a, b;
    Recorder<int> r;
    r.subscribe(a.merge(b));
    a.sendNext(1);
    b.sendNext(2);
    // One finished input does not end the merge: b can still deliver 3, and the completion waits
    // for b.
    a.sendCompleted();
    b.sendNext(3);
    EXPECT_EQ(r.completions, 0);
    b.sendCompleted();
    EXPECT_EQ(r.values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.completions, 1);

    Subject<int> c, d;
    Recorder<int> failed;
    failed.subscribe(merge<int>({c, d}));
    // The error also disconnects the input that did not fail, so the 1 sent by c afterwards is not
    // recorded.
    d.sendError(Error("net", -1001));
    c.sendNext(1);
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.errors[0].code(), -1001);
    EXPECT_TRUE(failed.values.empty());
    EXPECT_EQ(c.subscriberCount(), 0u);
}

TEST(Operators, CombineLatestZipAndSample) {
    Subject<int> a;
    Subject<std::string> b;
    Recorder<std::tuple<int, std::string>> latest, zipped;
    latest.subscribe(combineLatest(a.signal(), b.signal()));
    zipped.subscribe(zip(a.signal(), b.signal()));
    // combineLatest stays silent until both sides have a value, so 1 is overwritten by 2 and "x"
    // gives {2, x}. zip queues instead and pairs by position: "x" takes 1 and "y" takes 2, leaving
    // 3 in its queue.
    a.sendNext(1);
    a.sendNext(2);
    b.sendNext("x");
    a.sendNext(3);
    b.sendNext("y");
    using P = std::tuple<int, std::string>;
    EXPECT_EQ(latest.values, (std::vector<P>{{2, "x"}, {3, "x"}, {3, "y"}}));
    EXPECT_EQ(zipped.values, (std::vector<P>{{1, "x"}, {2, "y"}}));
    a.sendCompleted();  // zip still has 3 waiting for a partner
    EXPECT_EQ(zipped.completions, 0);
    b.sendNext("z");
    EXPECT_EQ(zipped.values.back(), (P{3, "z"}));
    EXPECT_EQ(zipped.completions, 1);
    // combineLatest goes on after a has ended, because b can still change the pair; it ends when
    // both have ended.
    EXPECT_EQ(latest.completions, 0);
    b.sendCompleted();
    EXPECT_EQ(latest.completions, 1);

    Subject<int> x, y;
    Recorder<std::vector<int>> all;
    all.subscribe(Signal<int>::combineLatest({x, y}));
    x.sendNext(1);
    y.sendNext(2);
    x.sendNext(3);
    // Slots follow the order of the input list. The first result waits for y, then x alone
    // changing to 3 gives {3, 2}.
    EXPECT_EQ(all.values, (std::vector<std::vector<int>>{{1, 2}, {3, 2}}));
    Recorder<std::vector<int>> none;
    // With no inputs there is nothing to wait for, so it completes during subscribe.
    none.subscribe(Signal<int>::combineLatest({}));
    EXPECT_EQ(none.completions, 1);

    Subject<int> values;
    Subject<Unit> ticks;
    Recorder<int> sampled;
    sampled.subscribe(values.sample(ticks));
    ticks.sendNext(Unit{});  // nothing yet
    values.sendNext(1);
    values.sendNext(2);
    ticks.sendNext(Unit{});
    ticks.sendNext(Unit{});
    // The first tick had no value to send, 1 was replaced before a tick came, and the last tick
    // repeats 2 because sampling does not use the value up.
    EXPECT_EQ(sampled.values, (std::vector<int>{2, 2}));
    // The end of the ticks is enough, although values is still open.
    ticks.sendCompleted();
    EXPECT_EQ(sampled.completions, 1);
}

TEST(Operators, FlattenMapAndIgnoreValues) {
    Recorder<int> r;
    // Each inner range finishes inside the outer send, so the results cannot interleave: 2 gives
    // 20 and 21 before 3 is mapped.
    r.subscribe(range(1, 3).flattenMap([](int v) { return range(v * 10, v * 10 + 1); }));
    EXPECT_EQ(r.values, (std::vector<int>{10, 11, 20, 21, 30, 31}));
    EXPECT_EQ(r.completions, 1);

    Subject<int> outer;
    Subject<int> inner;
    Recorder<int> waits;
    waits.subscribe(outer.flattenMap([&](int) { return inner.signal(); }));
    outer.sendNext(1);
    outer.sendCompleted();
    inner.sendNext(5);
    EXPECT_EQ(waits.completions, 0);  // the inner signal still runs
    inner.sendCompleted();
    EXPECT_EQ(waits.values, (std::vector<int>{5}));
    EXPECT_EQ(waits.completions, 1);

    Recorder<Unit> ignored;
    ignored.subscribe(range(1, 3).ignoreValues());
    EXPECT_TRUE(ignored.values.empty());
    EXPECT_EQ(ignored.completions, 1);
}
