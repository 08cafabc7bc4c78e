/*
 * Tests the operators that change when or where events arrive: deliverOn hands them to a
 * scheduler, and throttle holds values for a time. Each test creates a TestRunLoop first and
 * drives it by hand, either with runUntil(), until a condition holds, or with advance(), which
 * moves virtual time. The callbacks write to locals by reference, so results are checked after the
 * loop has run.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/rx/Subject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rx;
using namespace std::chrono_literals;
using dispatch::mainQueue;

TEST(DeliverOn, MainDeliversOnTheMainThreadInOrder) {
    dispatch::TestRunLoop loop;
    Subject<int> subject;
    std::vector<int> values;
    bool completed = false, allOnMain = true;
    subject.deliverOn(Scheduler::main())
        .subscribe(
            [&](int v) {
                allOnMain = allOnMain && dispatch::isMainThread();
                values.push_back(v);
            },
            {}, [&] { completed = true; });
    // Sends from another thread, so that arriving on the main thread proves a hand-over took
    // place.
    std::thread sender([&] {
        for (int i = 0; i < 500; ++i) subject.sendNext(i);
        subject.sendCompleted();
    });
    // After the join all 501 events have been sent, so an empty list shows they are waiting for
    // the loop, not that the sender was slow.
    sender.join();
    EXPECT_TRUE(values.empty());  // nothing before the main loop runs
    ASSERT_TRUE(loop.runUntil([&] { return completed; }));
    ASSERT_EQ(values.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(values[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST(DeliverOn, BackgroundDeliversOffTheMainThreadInOrder) {
    dispatch::TestRunLoop loop;
    Subject<int> subject;
    std::vector<int> values;
    // These are atomic because the callbacks run on another thread. values can stay plain: it is
    // read only after completed, set last, has been seen as true.
    std::atomic<bool> completed{false}, anyOnMain{false};
    subject.deliverOn(Scheduler::background())
        .subscribe(
            [&](int v) {
                if (dispatch::isMainThread()) anyOnMain = true;
                values.push_back(v);
            },
            {}, [&] { completed = true; });
    for (int i = 0; i < 500; ++i) subject.sendNext(i);
    subject.sendCompleted();
    ASSERT_TRUE(loop.runUntil([&] { return completed.load(); }));
    ASSERT_EQ(values.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(values[i], i);
    EXPECT_FALSE(anyOnMain);
}

TEST(Throttle, HoldsPassingValuesInVirtualTimeAndSendsOthersAtOnce) {
    dispatch::TestRunLoop loop;
    Subject<std::string> subject;
    std::vector<std::pair<std::string, dispatch::TimePoint>> sent;
    bool completed = false;
    // Only values starting with "t" are throttled.
    subject.throttle(1s, [](const std::string& v) { return v[0] == 't'; })
        .subscribe([&](const std::string& v) { sent.emplace_back(v, loop.now()); }, {}, [&] { completed = true; });

    // v is captured by copy because the send runs long after at() has returned.
    auto at = [&](dispatch::Duration when, std::string v) {
        mainQueue()->asyncAfter(when, [&subject, v] { subject.sendNext(v); });
    };
    at(0s, "t1");
    at(500ms, "t2");  // replaces t1, restarts the wait
    at(3s, "t3");
    at(3500ms, "now");  // sent at once, drops t3
    at(5s, "t4");
    mainQueue()->asyncAfter(5200ms, [&] { subject.sendCompleted(); });  // flushes t4
    loop.advance(10s);
    using S = std::pair<std::string, dispatch::TimePoint>;
    // t2 arrives at 500 ms and waits 1 s, hence 1500 ms. t3 would be due at 4000 ms, but "now"
    // discards it at 3500 ms. t4 would be due at 6000 ms, but the completion sends it early at
    // 5200 ms.
    EXPECT_EQ(sent, (std::vector<S>{{"t2", dispatch::TimePoint(1500ms)},
                                    {"now", dispatch::TimePoint(3500ms)},
                                    {"t4", dispatch::TimePoint(5200ms)}}));
    EXPECT_TRUE(completed);
}

TEST(Throttle, DisposingCancelsTheHeldValue) {
    dispatch::TestRunLoop loop;
    Subject<int> subject;
    std::vector<int> sent;
    // Without a predicate the value is held, so 1 is still pending when the subscription is
    // disposed.
    auto d = subject.throttle(1s, {}, Scheduler::main()).subscribeNext([&](int v) { sent.push_back(v); });
    subject.sendNext(1);
    d->dispose();
    // Goes well past the 1 s wait, so a timer that survived the disposal would show up in sent.
    loop.advance(5s);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(subject.subscriberCount(), 0u);
}
