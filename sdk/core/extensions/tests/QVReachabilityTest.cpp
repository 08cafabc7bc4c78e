/*
 * Runs the reachability signal on a fake network, so changes happen when a test asks for them and
 * running monitors can be counted. The fixture installs the fake's factory before a test
 * subscribes, because the signal creates its monitor at subscription.
 */
#include "sdk/core/extensions/QVReachability.h"

#include "platform/net/FakeReachability.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class QVReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = net::Reachability::setFactory(network_->factory()); }
    // The factory is shared by the process, so the earlier one is put back for other tests.
    void TearDown() override { net::Reachability::setFactory(previous_); }

    std::shared_ptr<net::FakeNetwork> network_ = net::FakeNetwork::create();
    net::Reachability::Factory previous_;
};

}  // namespace

TEST_F(QVReachabilityTest, SendsTheMonitorOnEachChangeAndStopsItWithTheSubscription) {
    struct Case {
        bool sendAtOnce;
        std::vector<bool> expected;  // reachable flag of each value
    };
    // Both rounds see false then true from the two changes below; sendAtOnce adds a leading true,
    // as the fake network is reachable at the start of each round.
    for (const auto& c : {Case{false, {false, true}}, Case{true, {true, false, true}}}) {
        std::vector<bool> seen;
        auto subscription =
            qv_reachabilitySignal(c.sendAtOnce).subscribeNext([&](const std::shared_ptr<net::Reachability>& m) {
                seen.push_back(m->isReachable());
            });
        EXPECT_EQ(network_->runningMonitors(), 1u);
        network_->setReachable(false);
        network_->setReachable(true);
        EXPECT_EQ(seen, c.expected) << "sendAtOnce=" << c.sendAtOnce;

        subscription->dispose();
        EXPECT_EQ(network_->runningMonitors(), 0u);
        // The network changes twice more after disposal, and the count of values must not grow.
        network_->setReachable(false);
        network_->setReachable(true);
        EXPECT_EQ(seen.size(), c.expected.size());
    }
}

TEST_F(QVReachabilityTest, EachSubscriberGetsItsOwnMonitor) {
    int first = 0, second = 0;
    auto a = qv_reachabilitySignal(false).subscribeNext([&](const auto&) { ++first; });
    auto b = qv_reachabilitySignal(false).subscribeNext([&](const auto&) { ++second; });
    EXPECT_EQ(network_->runningMonitors(), 2u);
    network_->setReachable(false);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    a->dispose();
    EXPECT_EQ(network_->runningMonitors(), 1u);
    // Only b still listens, so second rises to 2 while first stays at 1: disposing one
    // subscription leaves the other's monitor running.
    network_->setReachable(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    b->dispose();
    EXPECT_EQ(network_->runningMonitors(), 0u);
}
