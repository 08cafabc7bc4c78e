/*
 * Checks that a subject over the store reads the matching events afresh for each new subscription
 * and sends the result to the earlier subscriber too. Three messages go into a temporary store,
 * one of them given an event id so that it should not match, and two subscriptions then follow,
 * each waited for before the next step.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

#include <filesystem>

#include "platform/dispatch/TestRunLoop.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVEventSubject.h"
#include "sdk/core/datamodel/QVMessageEvent.h"

namespace {

TEST(QVEventSubject, EachSubscriptionResendsTheMatchingEventsOldestFirstToEverySubscriber) {
    dispatch::TestRunLoop loop;
    auto dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("subject-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto manager = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir);
    ASSERT_FALSE(manager->loadStoredData());
    std::atomic<bool> created{false};
    manager->createBG(
        QVMessageEvent::entityName(), 3,
        [](const store::ManagedObjectPtr& o, int i) {
            auto e = qv_cast<QVMessageEvent>(o);
            // Times are 100, 99 and 98 for c0, c1 and c2, so insertion order and time order
            // disagree and a missing sort would show.
            e->setCreatedAt(100 - i);  // created in reverse order
            e->setClientUUID("c" + std::to_string(i));
            e->setIsOutgoing(true);
            // The event id takes c1 out of the unsent set, which leaves c2 (98) before c0 (100).
            if (i == 1) e->setEventId("sent");
        },
        [&](const OCDObjects&, const OCDError&) { created = true; });
    ASSERT_TRUE(loop.runUntil([&] { return created.load(); }));

    auto unsent = QVEventSubject::withOCDManager(manager, QVEvent::unsent() && QVEvent::outcoming());
    std::vector<std::vector<std::string>> first, second;
    auto ids = [](const OCDObjects& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(qv_cast<QVEvent>(e)->clientUUID());
        return out;
    };
    // Values arrive on the root context's queue; reading them there is safe.
    std::mutex m;
    auto d1 = unsent->signal().subscribeNext([&](const OCDObjects& e) {
        std::lock_guard lock(m);
        first.push_back(ids(e));
    });
    ASSERT_TRUE(loop.runUntil([&] {
        std::lock_guard lock(m);
        return first.size() == 1;
    }));
    // Made once the first result is in, so the second array in `first` can only come from this
    // subscription.
    auto d2 = unsent->signal().subscribeNext([&](const OCDObjects& e) {
        std::lock_guard lock(m);
        second.push_back(ids(e));
    });
    ASSERT_TRUE(loop.runUntil([&] {
        std::lock_guard lock(m);
        return second.size() == 1;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(first, (std::vector<std::vector<std::string>>{{"c2", "c0"}, {"c2", "c0"}}));
    EXPECT_EQ(second, (std::vector<std::vector<std::string>>{{"c2", "c0"}}));
    manager.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
