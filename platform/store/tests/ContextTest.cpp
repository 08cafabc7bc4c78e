/*
 * Tests how contexts, their parent chain and the store work together: what a save passes on, what
 * a fetch sees, how relationships stay paired and how root saves reach a main-queue context. Each
 * test gets a fixture with an opened store and one root context. Private contexts are worked on
 * inside performAndWait, while the main-queue context is also used directly from the main thread.
 * save() reads as false on success, so EXPECT_FALSE around it demands a save that worked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/store/Context.h"
#include "platform/store/tests/TestModel.h"

namespace store {
namespace {

using test::chatModel;
using test::TempDir;

class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<foundation::Error> error;
        store_ = PersistentStore::open(dir_.file("c.sqlite"), chatModel(), error);
        ASSERT_TRUE(store_);
        root_ = Context::makeRoot(store_);
    }

    // Sorts by sortIndex so that results have a known order. Call it where ctx may be used: inside
    // its performAndWait, or on the main thread for a main-queue context. An error is recorded but
    // does not end the test.
    std::vector<ManagedObjectPtr> fetch(const ContextPtr& ctx, const std::string& entity,
                                        std::optional<Predicate> p = {}) {
        FetchRequest r{entity};
        r.predicate = std::move(p);
        r.sortDescriptors = {{"sortIndex", true}};
        std::optional<foundation::Error> error;
        auto out = ctx->execute(r, error);
        EXPECT_FALSE(error);
        return out;
    }

    // Counts through a fresh root context on the same store, so changes still waiting in root_ are
    // not included. That makes it the measure of what a save really brought to the store.
    std::size_t storedCount(const std::string& entity) {
        auto probe = Context::makeRoot(store_, "probe");
        std::size_t n = 0;
        probe->performAndWait([&] { n = fetch(probe, entity).size(); });
        return n;
    }

    // Members go away in reverse order: root_ and store_ are released before dir_, and loop_ goes
    // last. New members need a place that keeps this.
    dispatch::TestRunLoop loop_;
    TempDir dir_;
    std::shared_ptr<PersistentStore> store_;
    ContextPtr root_;
};

// Each save moves changes one level up, so a message inserted in leaf needs three saves, by leaf,
// middle and root_, before the store has it.
TEST_F(ContextTest, SavesTravelThroughTheParentChainToTheFile) {
    auto middle = Context::makeChild(root_, ConcurrencyType::PrivateQueue, "middle");
    auto leaf = Context::makeChild(middle, ConcurrencyType::PrivateQueue, "leaf");
    leaf->performAndWait([&] {
        leaf->insert("Message")->setValue("message", "hi");
        EXPECT_TRUE(leaf->hasChanges());
        EXPECT_FALSE(leaf->save());
        EXPECT_FALSE(leaf->hasChanges());
    });
    bool middleHas = false, rootHas = false;
    middle->performAndWait([&] { middleHas = middle->hasChanges(); });
    root_->performAndWait([&] { rootHas = root_->hasChanges(); });
    EXPECT_TRUE(middleHas);
    EXPECT_FALSE(rootHas);
    EXPECT_EQ(storedCount("Message"), 0u);
    middle->performAndWait([&] { EXPECT_FALSE(middle->save()); });
    root_->performAndWait([&] { EXPECT_FALSE(root_->save()); });
    EXPECT_EQ(storedCount("Message"), 1u);
}

// A sibling's save rests in the parent until the parent saves: its id, handed out meanwhile,
// still resolves in the other child (a reply to a scenario just mapped was lost otherwise).
TEST_F(ContextTest, LookUpByIdFindsWhatTheParentHoldsUnsaved) {
    auto writer = Context::makeChild(root_, ConcurrencyType::PrivateQueue, "writer");
    auto reader = Context::makeChild(root_, ConcurrencyType::PrivateQueue, "reader");
    ObjectID id, gone;
    writer->performAndWait([&] {
        auto o = writer->insert("Message");
        o->setValue("message", "held");
        auto d = writer->insert("Message");
        id = o->objectID();
        gone = d->objectID();
        EXPECT_FALSE(writer->save());
        // The parent already holds d from the first save, so the second one has to take it out
        // again; the reader must then not find it, although its id was handed out.
        writer->deleteObject(d);
        EXPECT_FALSE(writer->save());
    });
    EXPECT_EQ(storedCount("Message"), 0u);
    reader->performAndWait([&] {
        std::optional<foundation::Error> error;
        auto found = reader->existingObject(id, error);
        ASSERT_TRUE(found);
        EXPECT_FALSE(error);
        EXPECT_EQ(found->value("message"), "held");
        EXPECT_FALSE(reader->existingObject(gone, error));
    });
}

TEST_F(ContextTest, FetchesIncludeTheContextsOwnUnsavedChanges) {
    root_->performAndWait([&] {
        for (int i = 0; i < 3; ++i) {
            auto o = root_->insert("Message");
            o->setValue("sortIndex", i * 10);
            o->setValue("message", "saved" + std::to_string(i));
        }
        ASSERT_FALSE(root_->save());
    });
    auto child = Context::makeChild(root_, ConcurrencyType::PrivateQueue);
    child->performAndWait([&] {
        auto all = fetch(child, "Message");
        ASSERT_EQ(all.size(), 3u);
        child->deleteObject(all[0]);
        all[1]->setValue("sortIndex", 25);  // moves behind saved2
        auto fresh = child->insert("Message");
        fresh->setValue("sortIndex", 5);
        fresh->setValue("message", "new");
        std::vector<std::string> order;
        for (const auto& o : fetch(child, "Message")) order.push_back(o->stringValue("message"));
        // By sortIndex, new has 5, saved2 still 20 and saved1 now 25 instead of 10; saved0 was
        // deleted. Sorting on the stored values would put saved1 before saved2.
        EXPECT_EQ(order, (std::vector<std::string>{"new", "saved2", "saved1"}));
        EXPECT_EQ(fetch(child, "Message", Predicate::equal("message", "new")).size(), 1u);
        EXPECT_TRUE(fetch(child, "Message", Predicate::equal("message", "saved0")).empty());
        FetchRequest limited{"Message"};
        limited.sortDescriptors = {{"sortIndex", false}};
        // The limit must count after pending changes are applied: by stored values alone saved2
        // would be on top with 20, but saved1 now has 25.
        limited.fetchLimit = 1;
        std::optional<foundation::Error> error;
        auto top = child->execute(limited, error);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0]->stringValue("message"), "saved1");
    });
}

// Checks that setting one side of a relationship updates the other, and that an object taken by a
// new owner leaves the old one, both before saving and after reading back.
TEST_F(ContextTest, RelationshipsKeepTheirInverses) {
    root_->performAndWait([&] {
        auto a1 = root_->insert("Action");
        auto a2 = root_->insert("Action");
        auto s1 = root_->insert("Scenario");
        auto s2 = root_->insert("Scenario");
        a1->setToMany("scenarios", {s1, s2});
        EXPECT_EQ(s1->toOne("action"), a1);
        EXPECT_EQ(a1->toMany("scenarios").size(), 2u);
        // Offering a scenario again from another action moves it there.
        a2->addToMany("scenarios", s2);
        EXPECT_EQ(a1->toMany("scenarios"), std::vector<ManagedObjectPtr>{s1});
        EXPECT_EQ(s2->toOne("action"), a2);
        // One-to-one: a reply answering s1 takes it from the reply that answered it before.
        auto r1 = root_->insert("Message");
        auto r2 = root_->insert("Message");
        r1->setToOne("requestScenario", s1);
        EXPECT_EQ(s1->toOne("repliedBy"), r1);
        r2->setToOne("requestScenario", s1);
        EXPECT_EQ(s1->toOne("repliedBy"), r2);
        EXPECT_FALSE(r1->toOne("requestScenario"));
        ASSERT_FALSE(root_->save());
    });
    // The relationships read back from the file in a new context.
    auto other = Context::makeRoot(store_, "other");
    other->performAndWait([&] {
        auto actions = fetch(other, "Action");
        ASSERT_EQ(actions.size(), 2u);
        // s1 stayed with a1 and s2 moved to a2, so each action has one scenario, whichever comes
        // first in the fetch.
        EXPECT_EQ(actions[0]->toMany("scenarios").size(), 1u);
        EXPECT_EQ(actions[1]->toMany("scenarios").size(), 1u);
        auto replies = fetch(other, "Message", Predicate::isNotNull("requestScenario"));
        ASSERT_EQ(replies.size(), 1u);
        // Following the link there and back must end at the same pointer: within a context an id
        // has one object.
        EXPECT_EQ(replies[0]->toOne("requestScenario")->toOne("repliedBy"), replies[0]);
    });
}

TEST_F(ContextTest, DeletingNullifiesOrCascades) {
    root_->performAndWait([&] {
        auto action = root_->insert("Action");
        auto scenario = root_->insert("Scenario");
        scenario->setToOne("action", action);
        auto step1 = root_->insert("Step");
        auto step2 = root_->insert("Step");
        scenario->setToMany("steps", {step1, step2});
        ASSERT_FALSE(root_->save());
    });
    auto child = Context::makeChild(root_, ConcurrencyType::PrivateQueue);
    child->performAndWait([&] {
        auto scenario = fetch(child, "Scenario").at(0);
        child->deleteObject(scenario);
        // The cascade to the steps and the action's lost link must both show in the child before
        // it saves; the store's counts follow once root_ has saved too.
        EXPECT_TRUE(fetch(child, "Step").empty());  // cascaded
        EXPECT_TRUE(fetch(child, "Action").at(0)->toMany("scenarios").empty());
        ASSERT_FALSE(child->save());
    });
    root_->performAndWait([&] { ASSERT_FALSE(root_->save()); });
    EXPECT_EQ(storedCount("Step"), 0u);
    EXPECT_EQ(storedCount("Scenario"), 0u);
    EXPECT_EQ(storedCount("Action"), 1u);
}

// A save of root_ does not change main at once: the merge waits for the main queue, so the loop
// has to run before main shows it.
TEST_F(ContextTest, RootSavesAreMergedIntoTheMainContext) {
    auto main = Context::makeChild(root_, ConcurrencyType::MainQueue, "main");
    root_->addMergeTarget(main);
    root_->performAndWait([&] {
        root_->insert("Message")->setValue("message", "v1");
        ASSERT_FALSE(root_->save());
    });
    loop_.runUntilIdle();
    auto object = fetch(main, "Message").at(0);  // main queue: runs at once on the main thread
    root_->performAndWait([&] {
        fetch(root_, "Message").at(0)->setValue("message", "v2");
        ASSERT_FALSE(root_->save());
    });
    // The loop has not run since the save, so the old value must still be there; afterwards the
    // same object, without a new fetch, shows v2.
    EXPECT_EQ(object->stringValue("message"), "v1");
    loop_.runUntilIdle();
    EXPECT_EQ(object->stringValue("message"), "v2");
    root_->performAndWait([&] {
        root_->deleteObject(fetch(root_, "Message").at(0));
        ASSERT_FALSE(root_->save());
    });
    loop_.runUntilIdle();
    EXPECT_TRUE(object->isDeleted());
    EXPECT_FALSE(object->managedObjectContext());
}

// A caller may still hold an object after a reset, but it has no context any more, so
// performAndWait on it must skip the block instead of running it.
TEST_F(ContextTest, ResetDetachesObjects) {
    ManagedObjectPtr object;
    root_->performAndWait([&] {
        object = root_->insert("Message");
        root_->reset();
        EXPECT_FALSE(root_->hasChanges());
    });
    EXPECT_FALSE(object->managedObjectContext());
    bool ran = false;
    object->performAndWait([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(storedCount("Message"), 0u);
}

// Wrong names are reported by exceptions, not by error values; "scenarios" is refused here as a
// to-one key of a Message.
TEST_F(ContextTest, InsertingBaseOnlyOrUnknownEntitiesThrows) {
    root_->performAndWait([&] {
        EXPECT_THROW(root_->insert("Event"), std::invalid_argument);
        EXPECT_THROW(root_->insert("Nope"), std::invalid_argument);
        auto m = root_->insert("Message");
        EXPECT_THROW(m->setValue("nope", 1), std::invalid_argument);
        EXPECT_THROW(m->setToOne("scenarios", nullptr), std::invalid_argument);
    });
}

// Background children write while several threads read through the main context and its
// own queue; run under ThreadSanitizer in the test script.
TEST_F(ContextTest, BackgroundWritesAndMainContextReadsFromSeveralThreads) {
    auto main = Context::makeChild(root_, ConcurrencyType::MainQueue, "main");
    root_->addMergeTarget(main);
    constexpr int kWriters = 4, kPerWriter = 25;
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                auto child = Context::makeChild(root_, ConcurrencyType::PrivateQueue, "writer");
                child->performAndWait([&] {
                    auto o = child->insert("Message");
                    o->setValue("clientUUID", std::to_string(w) + "-" + std::to_string(i));
                    o->setValue("sortIndex", i);
                    ASSERT_FALSE(child->save());
                    // The child's save only hands the message to root_, so root_ must save after
                    // it. Messages other writers have put there by then may go to the store with
                    // it.
                    root_->performAndWait([&] { ASSERT_FALSE(root_->save()); });
                });
                ++written;
            }
        });
    }
    std::vector<std::thread> readers;
    std::atomic<std::size_t> reads{0};
    std::atomic<int> readersDone{0};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // Each round needs the main thread to serve the block, so a reader sees stop only
            // after its current block has run.
            while (!stop) {
                // A thread other than main reads main-context objects on the main queue.
                main->performAndWait([&] {
                    for (const auto& o : fetch(main, "Message")) (void)o->stringValue("clientUUID");
                });
                ++reads;
            }
            ++readersDone;
        });
    }
    // The main thread serves the main queue while the other threads work (bounded in real time).
    // A few blocks at a time: the readers post again as soon as theirs has run, so a drain until
    // empty may never come back to look at the goal or the deadline.
    auto serveMainUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (dispatch::MainQueue::shared()->drain(8) == 0) std::this_thread::yield();
        }
        return done();
    };
    // Waits for all 100 messages (4 writers times 25) and at least 5 reads, so the test cannot
    // pass without reads having taken place.
    EXPECT_TRUE(serveMainUntil([&] { return written == kWriters * kPerWriter && reads > 4; }));
    stop = true;
    // The main queue has to be served after stop is set, because a reader may still be waiting in
    // performAndWait; joining at once could then hang.
    EXPECT_TRUE(serveMainUntil([&] { return readersDone == 2; }));
    for (auto& t : writers) t.join();
    for (auto& t : readers) t.join();
    // Merges still queued from the last saves must be delivered before the messages in main are
    // counted.
    loop_.runUntilIdle();
    EXPECT_EQ(fetch(main, "Message").size(), static_cast<std::size_t>(kWriters * kPerWriter));
    EXPECT_EQ(storedCount("Message"), static_cast<std::size_t>(kWriters * kPerWriter));
}

}  // namespace
}  // namespace store
