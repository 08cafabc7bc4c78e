/*
 * Tests how list updates are recorded, merged and delivered. The first tests feed
 * QVBatchLayoutUpdateInfo directly and compare the items left after merging. The engine tests
 * share a fixture with a run loop and a delegate that stores the batches it gets. They open a
 * transaction with begin(), record changes, commit, and then run the loop, because a batch reaches
 * the delegate through the main queue and only after the outermost commit.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "sdk/chat/list/QVBatchLayoutUpdate.h"

namespace qv {
namespace {

// Its description is its name, so a test can tell which of several layouts ended up in an item;
// the sizes play no part.
class NamedLayout : public CellLayout {
public:
    explicit NamedLayout(std::string n) : name(std::move(n)) {}
    std::string reuseCellIdentifier() const override { return "Cell"; }
    void calculateLayout() override {}
    double height() const override { return 0; }
    void setHeight(double) override {}
    double width() const override { return 0; }
    void setWidth(double) override {}
    std::string description() const override { return name; }
    std::string name;
};

using T = QVBatchLayoutUpdateType;

// One call to record. A null layout is handed on as a null pointer, as the deletions in the table
// do.
struct Op {
    T type;
    std::int64_t index;
    const char* layout;  // nullptr: none
};
// One item that must be left after merging, at its place in the result.
struct Expect {
    T type;
    std::int64_t index;
    const char* layout;
};

// Each index counts rows in the list as the earlier operations left it. Where an insertion is
// dropped, A goes in at 2, a row is deleted at 5, C goes in at 4, and the deletion at 2 hits A
// again. What stays must read as if A had never been there, so 5 becomes 4 and 4 becomes 3.
TEST(QVBatchLayoutUpdateInfo, MergeTable) {
    struct Case {
        const char* name;
        // Order matters: after A and then B are inserted at 0, A stands at 1, so an update at 1
        // changes A's insertion and not B's.
        std::vector<Op> ops;
        std::vector<Expect> expected;
    } cases[] = {
        {"insert then delete of that row: nothing", {{T::Insert, 3, "A"}, {T::Delete, 3, nullptr}}, {}},
        {"insert A then update B of that row: one insert of B",
         {{T::Insert, 3, "A"}, {T::Update, 3, "B"}},
         {{T::Insert, 3, "B"}}},
        {"update then delete: one delete", {{T::Update, 2, "A"}, {T::Delete, 2, nullptr}}, {{T::Delete, 2, nullptr}}},
        {"replace then delete: one delete", {{T::Replace, 1, "R"}, {T::Delete, 1, nullptr}}, {{T::Delete, 1, nullptr}}},
        {"two updates of one row stay two",
         {{T::Update, 2, "A"}, {T::Update, 2, "B"}},
         {{T::Update, 2, "A"}, {T::Update, 2, "B"}}},
        // In the ordered list the second deletion at 2 names the row that moved up: two rows go.
        {"delete at 2 twice deletes two rows",
         {{T::Delete, 2, nullptr}, {T::Delete, 2, nullptr}},
         {{T::Delete, 2, nullptr}, {T::Delete, 2, nullptr}}},
        {"replace is never merged into an insert",
         {{T::Insert, 1, "A"}, {T::Replace, 1, "R"}},
         {{T::Insert, 1, "A"}, {T::Replace, 1, "R"}}},
        {"insert, replace, delete of one row: nothing",
         {{T::Insert, 1, "A"}, {T::Replace, 1, "R"}, {T::Delete, 1, nullptr}},
         {}},
        {"an update below an insertion is another row",
         {{T::Insert, 1, "A"}, {T::Update, 2, "B"}},
         {{T::Insert, 1, "A"}, {T::Update, 2, "B"}}},
        {"update follows its inserted row after a shift",
         {{T::Insert, 0, "A"}, {T::Insert, 0, "B"}, {T::Update, 1, "A2"}},
         {{T::Insert, 0, "A2"}, {T::Insert, 0, "B"}}},
        {"dropping an insertion shifts later indexes",
         {{T::Insert, 2, "A"}, {T::Delete, 5, nullptr}, {T::Insert, 4, "C"}, {T::Delete, 2, nullptr}},
         {{T::Delete, 4, nullptr}, {T::Insert, 3, "C"}}},
        {"a deletion above the dropped row keeps its index",
         {{T::Insert, 3, "A"}, {T::Delete, 0, nullptr}, {T::Delete, 2, nullptr}},
         {{T::Delete, 0, nullptr}}},
        {"a delete of an untouched row is plain", {{T::Delete, 7, nullptr}}, {{T::Delete, 7, nullptr}}},
    };
    for (const auto& c : cases) {
        QVBatchLayoutUpdateInfo info;
        for (const auto& op : c.ops)
            info.addUpdateOfType(op.type, op.layout ? std::make_shared<NamedLayout>(op.layout) : nullptr, op.index);
        // A wrong count ends the whole test, later cases included, because the loop below reads
        // items() by the expected positions.
        ASSERT_EQ(info.items().size(), c.expected.size()) << c.name << ": " << info.description();
        EXPECT_EQ(info.hasItems(), !c.expected.empty()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const auto& got = info.items()[i];
            EXPECT_EQ(got.type, c.expected[i].type) << c.name << " #" << i;
            EXPECT_EQ(got.index, c.expected[i].index) << c.name << " #" << i;
            // A missing layout on either side is compared as an empty description, so no null
            // pointer is read.
            EXPECT_EQ(got.layout ? got.layout->description() : "", c.expected[i].layout ? c.expected[i].layout : "")
                << c.name << " #" << i;
        }
    }
}

// The insertion recorded between the two replacements is left out of replacingItems(), which makes
// R2 its second entry, while allItems() holds all three.
TEST(QVBatchLayoutUpdateInfo, ReplacingItemsAndFlags) {
    QVBatchLayoutUpdateInfo info;
    info.addUpdateOfType(T::Replace, std::make_shared<NamedLayout>("R1"), 0);
    info.addUpdateOfType(T::Insert, std::make_shared<NamedLayout>("I"), 1);
    info.addUpdateOfType(T::Replace, std::make_shared<NamedLayout>("R2"), 3);
    ASSERT_EQ(info.replacingItems().size(), 2u);
    EXPECT_EQ(info.replacingItems()[1].layout->description(), "R2");
    EXPECT_EQ(info.allItems().size(), 3u);
}

// Completes inside the delivery call itself, with finishWith as the flag that the commit's handler
// should then receive.
class RecordingDelegate : public QVBatchLayoutUpdateDelegate {
public:
    std::vector<std::shared_ptr<QVBatchLayoutUpdateInfo>> batches;
    bool finishWith = true;
    bool onMainThread = true;
    void batchLayoutUpdate(QVBatchLayoutUpdate&, std::shared_ptr<QVBatchLayoutUpdateInfo> info,
                           std::function<void(bool)> completion) override {
        // Once a batch has arrived off the main thread this stays false, whatever comes later.
        onMainThread = onMainThread && dispatch::isMainThread();
        batches.push_back(std::move(info));
        completion(finishWith);
    }
};

struct EngineFixture : ::testing::Test {
    // Declared first, so the loop exists before the engine is built and is destroyed after it.
    dispatch::TestRunLoop loop;
    // The tests count on this being the delegate's only owner: resetting it must leave the engine
    // without one.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QVBatchLayoutUpdate> engine = std::make_shared<QVBatchLayoutUpdate>(delegate);
};

TEST_F(EngineFixture, NestedTransactionsDeliverOnlyAtTheOuterCommit) {
    std::vector<std::string> calls;
    engine->begin();
    engine->begin();
    engine->insertLayout(std::make_shared<NamedLayout>("A"), 0);
    // Closes the inner level only. Its handler is dropped, not postponed: at the end calls holds
    // the outer entry alone.
    engine->commitWithCompletionHandler([&](bool) { calls.push_back("inner"); });
    loop.runUntilIdle();
    EXPECT_TRUE(delegate->batches.empty());
    EXPECT_TRUE(engine->isInTransaction());
    engine->setAnimated();
    engine->setDelayAfter(0.3);
    // The last value wins: 0 replaces the 0.3 set just before, and the batch must report 0.
    engine->setDelayAfter(0);
    engine->commitWithCompletionHandler([&](bool f) { calls.push_back(f ? "outer:yes" : "outer:no"); });
    EXPECT_TRUE(delegate->batches.empty()) << "delivery waits for the main queue";
    loop.runUntilIdle();
    ASSERT_EQ(delegate->batches.size(), 1u);
    EXPECT_TRUE(delegate->onMainThread);
    const auto& b = *delegate->batches[0];
    ASSERT_EQ(b.items().size(), 1u);
    EXPECT_EQ(b.items()[0].type, T::Insert);
    EXPECT_TRUE(b.animated());
    EXPECT_FALSE(b.needsScrollToBottom());
    EXPECT_EQ(b.delayAfter(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"outer:yes"}));
    EXPECT_FALSE(engine->isInTransaction());

    // The next batch starts empty, and the handler gets the delegate's flag.
    delegate->finishWith = false;
    engine->begin();
    // Nothing was recorded since begin(), yet the batch is still delivered, without items and
    // without the animated flag of the one before.
    engine->commitWithCompletionHandler([&](bool f) { calls.push_back(f ? "next:yes" : "next:no"); });
    loop.runUntilIdle();
    ASSERT_EQ(delegate->batches.size(), 2u);
    EXPECT_FALSE(delegate->batches[1]->hasItems());
    EXPECT_FALSE(delegate->batches[1]->animated());
    EXPECT_EQ(calls.back(), "next:no");
}

// An unmatched commit reaches neither the delegate nor its own handler, and the counter stays at 0
// instead of going below it.
TEST_F(EngineFixture, CommitWithoutTransactionDoesNothingALostDelegateStillEndsTheCommit) {
    bool called = false;
    engine->commitWithCompletionHandler([&](bool) { called = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(delegate->batches.empty());
    EXPECT_FALSE(called);
    EXPECT_EQ(engine->transactionCounter(), 0u);

    engine->begin();
    engine->deleteLayoutAtIndex(1);
    // The optional tells a handler that never ran from one that ran with false, the flag expected
    // when the delegate is gone.
    std::optional<bool> finished;
    engine->commitWithCompletionHandler([&](bool f) { finished = f; });
    delegate.reset();  // gone before the main queue runs the delivery
    loop.runUntilIdle();
    EXPECT_EQ(finished, std::optional<bool>(false));
}

TEST_F(EngineFixture, RecordsFromAnotherThreadTravelWithTheNextCommit) {
    auto worker = dispatch::globalQueue();
    // sync() blocks this thread until the worker has committed, so the batch is waiting when the
    // loop runs. A commit that waited for the main queue would hang here.
    worker->sync([&] {
        engine->begin();
        engine->updateLayout(std::make_shared<NamedLayout>("U"), 4);
        engine->setNeedsScrollToBottom();
        // A commit must also work with an empty handler.
        engine->commitWithCompletionHandler({});
    });
    loop.runUntilIdle();
    ASSERT_EQ(delegate->batches.size(), 1u);
    EXPECT_TRUE(delegate->batches[0]->needsScrollToBottom());
    EXPECT_EQ(delegate->batches[0]->items()[0].index, 4);
}

}  // namespace
}  // namespace qv
