/*
 * Checks who receives which event from a subject: early and late subscribers, replay, the end,
 * disposal, callbacks that use the subject again, and many threads at once. Recorders collect
 * deliveries where only the content matters; the last two tests use callbacks of their own to
 * observe nesting and overlap. On a single thread a send delivers before it returns, unless it
 * comes from inside a callback of the same subscriber, so results can be checked straight away.
 */
#include "platform/rx/Subject.h"
#include "platform/rx/tests/Recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rx;
using rxtest::Recorder;

TEST(Subject, HotSubscribersGetOnlyWhatFollowsAndNothingAfterTheEnd) {
    Subject<int> subject;
    Recorder<int> early, late, afterEnd;
    early.subscribe(subject);
    subject.sendNext(1);
    late.subscribe(subject);
    subject.sendNext(2);
    subject.sendCompleted();
    // This and the next send are dropped in send(), because the first completion has set ended_.
    subject.sendCompleted();
    subject.sendNext(3);
    afterEnd.subscribe(subject);
    EXPECT_EQ(early.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(late.values, (std::vector<int>{2}));
    EXPECT_EQ(early.completions, 1);
    EXPECT_EQ(late.completions, 1);
    EXPECT_TRUE(afterEnd.values.empty());
    // A plain subject does not replay its end, so this subscriber hears nothing at all.
    EXPECT_EQ(afterEnd.completions, 0);
    // The end empties the subscriber list, and a subscriber that comes later is not added to it.
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(ReplaySubject, CapacityZeroHandsALateSubscriberTheCompletionAtOnce) {
    // Works as a latch: no value is stored, but the end is kept for those who come later.
    ReplaySubject<Unit> ready(0);
    Recorder<Unit> early, late;
    early.subscribe(ready);
    ready.sendNext(Unit{});
    ready.sendCompleted();
    ready.sendCompleted();  // no effect
    late.subscribe(ready);  // synchronously, inside subscribe
    EXPECT_EQ(early.values.size(), 1u);
    EXPECT_EQ(early.completions, 1);
    EXPECT_TRUE(late.values.empty());
    EXPECT_EQ(late.completions, 1);
}

TEST(ReplaySubject, ReplaysTheLastValuesAndTheEnd) {
    struct Case {
        std::size_t capacity;
        std::vector<int> replayed;
    };
    // With capacity 2, each value past the second pushes out the oldest one, so 1 to 4 leave 3 and
    // 4.
    const Case cases[] = {{0, {}}, {2, {3, 4}}, {ReplaySubject<int>::kUnlimited, {1, 2, 3, 4}}};
    for (const auto& c : cases) {
        ReplaySubject<int> subject(c.capacity);
        for (int v : {1, 2, 3, 4}) subject.sendNext(v);
        subject.sendError(Error("test", 5));
        // Must not enter the replay buffer, where it would push out a value sent before the error.
        subject.sendNext(9);
        Recorder<int> late;
        late.subscribe(subject);
        EXPECT_EQ(late.values, c.replayed) << c.capacity;
        ASSERT_EQ(late.errors.size(), 1u);
        EXPECT_TRUE(late.errors[0].is("test", 5));
        EXPECT_EQ(late.completions, 0);
    }
}

TEST(BehaviorSubject, StartsWithItsValueAndKeepsTheLatest) {
    BehaviorSubject<std::string> state("idle");
    Recorder<std::string> first;
    // Receives "idle" inside this call, because the constructor seeds the buffer before anyone can
    // subscribe.
    first.subscribe(state);
    state.sendNext("busy");
    Recorder<std::string> second;
    second.subscribe(state);
    EXPECT_EQ(first.values, (std::vector<std::string>{"idle", "busy"}));
    // The buffer has room for one value, so "busy" has replaced "idle".
    EXPECT_EQ(second.values, (std::vector<std::string>{"busy"}));
    EXPECT_EQ(state.value(), "busy");
}

TEST(Subject, DisposedSubscriptionsReceiveNothingMore) {
    Subject<int> subject;
    Recorder<int> kept, dropped;
    kept.subscribe(subject);
    auto d = dropped.subscribe(subject);
    subject.sendNext(1);
    d->dispose();
    // Disposing again must do no harm; in particular it must not remove the other subscriber.
    d->dispose();
    subject.sendNext(2);
    EXPECT_EQ(kept.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(dropped.values, (std::vector<int>{1}));
    // Disposal takes the subscriber off the subject's list and does not merely silence it.
    EXPECT_EQ(subject.subscriberCount(), 1u);
}

TEST(Subject, CallbacksMaySubscribeDisposeAndSendWithoutDeadlock) {
    Subject<int> subject;
    std::vector<std::string> trace;
    // Declared first so the callback can capture it. It is assigned before the callback runs, as a
    // plain subject sends nothing during subscribe.
    DisposablePtr self;
    Recorder<int> joined;
    self = subject.subscribeNext([&](int v) {
        trace.push_back("a" + std::to_string(v));
        if (v == 1) {
            // Misses 1, whose targets were copied before this callback ran, but is on the list in
            // time for 2.
            joined.subscribe(subject);
            subject.sendNext(2);  // delivered to this subscriber after this callback returns
            trace.push_back("a1-end");
        } else {
            self->dispose();
        }
    });
    subject.sendNext(1);
    subject.sendNext(3);
    // The nested 2 is queued while "a1" is still being delivered, so it follows "a1-end". It then
    // disposes this subscriber, which leaves 3 to joined alone.
    EXPECT_EQ(trace, (std::vector<std::string>{"a1", "a1-end", "a2"}));
    EXPECT_EQ(joined.values, (std::vector<int>{2, 3}));
}

TEST(Subject, ManySendersAndChurningSubscribersStayOrderedAndSerial) {
    constexpr int kThreads = 8, kPerThread = 2000, kSubscribers = 4;
    Subject<std::pair<int, int>> subject;
    // The two atomics detect overlapping callbacks. The other fields are plain because they rely
    // on the serial delivery under test.
    struct Sink {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        // Starts at -1 so that the first number of each sender, 0, counts as an increase.
        std::vector<int> lastPerThread = std::vector<int>(kThreads, -1);
        bool ordered = true;
        int count = 0;
    };
    // Sized once: the callbacks keep references to the elements, so the vector must not grow.
    std::vector<Sink> sinks(kSubscribers);
    for (auto& sink : sinks) {
        subject.subscribeNext([&sink](const std::pair<int, int>& v) {
            if (sink.inside.fetch_add(1) != 0) sink.overlapped = true;
            // Order is defined per sender only: (0, 5) followed by (1, 2) is fine, (0, 5) followed
            // by (0, 4) is not.
            if (v.second <= sink.lastPerThread[v.first]) sink.ordered = false;
            sink.lastPerThread[v.first] = v.second;
            ++sink.count;
            sink.inside.fetch_sub(1);
        });
    }
    std::atomic<bool> stop{false};
    // Keeps changing the subscriber list while the senders use it.
    std::thread churn([&] {
        while (!stop) {
            auto d = subject.map([](const std::pair<int, int>& v) { return v.second; }).subscribeNext([](int) {});
            d->dispose();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) subject.sendNext({t, i});
        });
    // Senders are joined before churn is stopped, so the list keeps changing during all the sends.
    for (auto& s : senders) s.join();
    stop = true;
    churn.join();
    subject.sendCompleted();
    for (const auto& sink : sinks) {
        // 8 * 2000 = 16000 for each sink. One sender may deliver what another queued, so the count
        // is final only after all of them have joined.
        EXPECT_EQ(sink.count, kThreads * kPerThread);
        EXPECT_FALSE(sink.overlapped);
        EXPECT_TRUE(sink.ordered);
    }
}
