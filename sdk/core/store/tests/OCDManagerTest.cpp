/*
 * Runs OCDManager against real SQLite files in a scratch folder and checks what reaches the disk,
 * what completes and on which terms. Most tests write through createBG, pump the run loop until
 * the completion sets a flag, then read back with a synchronous select. Persistence is checked by
 * dropping the manager and opening a new one on the same folder. Damage tests alter the file,
 * either closed or in use, and expect a report, a set-aside copy and an empty store that works
 * again.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/store/StoreError.h"
#include "platform/store/testing/DamagePages.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/store/OCDManager.h"

namespace {

// Gives each test a loaded manager on an empty folder. Tests that reopen the store replace
// manager_ and must first reset it and drain the loop, so that the old store is let go before its
// file is touched.
class OCDManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("ocd-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        manager_ = make();
        // A load returns an optional error, so false means success. The contexts exist only from
        // here on.
        ASSERT_FALSE(manager_->loadStoredData());
    }
    void TearDown() override {
        manager_.reset();
        // Work still queued gets its turn before the folder is deleted.
        loop_.runUntilIdle();
        std::filesystem::remove_all(dir_);
    }
    // Only builds the manager; the caller loads it, which lets tests look at the result of the
    // load.
    std::shared_ptr<OCDManager> make(const std::filesystem::path& folder = {}) {
        return OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(),
                                                            folder.empty() ? dir_ : folder);
    }

    void createApplicant(const std::shared_ptr<OCDManager>& m, const std::string& id) {
        // Atomic because the completion runs on the queue of a background context while this
        // thread polls the flag.
        std::atomic<bool> done{false};
        m->createBG(
            QVApplicant::entityName(),
            [&](const store::ManagedObjectPtr& o) { qv_cast<QVApplicant>(o)->setApplicantID(id); },
            [&](const store::ManagedObjectPtr& o, const OCDError& e) {
                EXPECT_TRUE(o);
                EXPECT_FALSE(e);
                done = true;
            });
        // Pumping until the flag is set lets the completion finish with the locals it captured by
        // reference.
        ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }));
    }

    std::vector<std::string> applicants(const std::shared_ptr<OCDManager>& m) {
        std::vector<std::string> out;
        OCDRequestBuilder b = OCDRequestBuilder::builderWithEntityClass<QVApplicant>();
        b.synchronously(false);  // any argument makes the query synchronous
        // The select waits, so `out` is filled when the call returns and needs no flag or run
        // loop.
        m->selectBG(b, [&](const OCDObjects& objects, const OCDError& e) {
            EXPECT_FALSE(e);
            for (const auto& o : objects) out.push_back(qv_cast<QVApplicant>(o)->applicantID());
        });
        return out;
    }

    dispatch::TestRunLoop loop_;
    std::filesystem::path dir_;
    std::shared_ptr<OCDManager> manager_;
};

TEST_F(OCDManagerTest, StoreFileIsNamedAfterTheModelAndSurvivesReopening) {
    EXPECT_EQ(manager_->databaseURL(), dir_ / "QvxSDK.sqlite");
    createApplicant(manager_, "a-1");
    // A new manager has no objects in memory, so what it finds below must come from the file.
    manager_.reset();
    loop_.runUntilIdle();
    manager_ = make();
    ASSERT_FALSE(manager_->loadStoredData());
    EXPECT_EQ(applicants(manager_), std::vector<std::string>{"a-1"});
}

TEST_F(OCDManagerTest, StoreFolderAndFilesAreTheUsersOnly) {
    namespace fs = std::filesystem;
    createApplicant(manager_, "a-1");
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);
    // Every file of the store (its journals included), also one an earlier version left readable.
    manager_.reset();
    loop_.runUntilIdle();
    // Loosens the closed file to 0644, so the next load has to tighten an existing file and not
    // just create new ones properly.
    fs::permissions(dir_ / "QvxSDK.sqlite",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    manager_ = make();
    ASSERT_FALSE(manager_->loadStoredData());
    // Writes once more so that files which appear only on writing are in the folder for the check.
    createApplicant(manager_, "a-2");
    // Goes through whatever the folder holds instead of a list of names; each entry must be
    // exactly 0600.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
}

TEST_F(OCDManagerTest, ClearingTwiceLeavesAnEmptyUsableStore) {
    createApplicant(manager_, "a-1");
    auto oldSave = manager_->saveContext();
    manager_->clearStoredDataAndReload();
    // The second call clears a store that is already empty and freshly reloaded.
    manager_->clearStoredDataAndReload();
    // Clearing brings new contexts, so callers must fetch them again and not keep old ones.
    EXPECT_NE(manager_->saveContext(), oldSave);
    EXPECT_TRUE(applicants(manager_).empty());
    createApplicant(manager_, "a-2");
    EXPECT_EQ(applicants(manager_), std::vector<std::string>{"a-2"});
}

TEST_F(OCDManagerTest, AStoreThatFailsToLoadIsReplacedByAnEmptyOne) {
    // The fixture's own store has to be closed before its folder is swapped for one with a bad
    // file.
    manager_.reset();
    loop_.runUntilIdle();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    { std::ofstream(dir_ / "QvxSDK.sqlite") << std::string(4096, 'z'); }
    manager_ = make();
    // Loading only reports the failure and leaves the manager unloaded; the empty replacement
    // comes from clearStoredDataAndReload.
    ASSERT_TRUE(manager_->loadStoredData());
    EXPECT_FALSE(manager_->isLoaded());
    manager_->clearStoredDataAndReload();
    ASSERT_TRUE(manager_->isLoaded());
    createApplicant(manager_, "fresh");
    EXPECT_EQ(applicants(manager_), std::vector<std::string>{"fresh"});
}

// A store damaged in its pages opened and failed every write from then on; one cut short or with a
// bad header was replaced without a word. Each is now reported, set aside and rebuilt empty.
TEST_F(OCDManagerTest, ADamagedStoreIsReportedSetAsideAndRebuilt) {
    std::vector<std::string> reports;
    // The report handler is global and captures a local vector, so the previous one is put back at
    // the end of the test.
    const auto previous =
        qv_setErrorReportHandler([&](const std::optional<foundation::Error>&, const std::string& message,
                                     const std::string&, int, const std::string&) { reports.push_back(message); });
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const auto overwrite = [](const std::filesystem::path& file, std::uintmax_t at, std::size_t n) {
        // Opening for both reading and writing keeps the existing contents; output mode alone
        // would truncate the file.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f << std::string(n, '\x5a');
    };
    // The first case overwrites bytes 4096 to 12287 and leaves the SQLite header intact, the
    // second overwrites the first 64 bytes including the format signature, and the third drops the
    // latter half of the file.
    const Case cases[] = {
        {"damaged pages", [&](const auto& f) { overwrite(f, 4096, 2 * 4096); }},
        {"bad header", [&](const auto& f) { overwrite(f, 0, 64); }},
        {"cut short", [](const auto& f) { std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that the count of one below belongs to this load alone.
        reports.clear();
        // Forty IDs of 311 or 312 characters make 12,470 bytes of text, enough to spread the data
        // well past the first 4096 bytes.
        for (int i = 0; i < 40; ++i)
            createApplicant(manager_, "applicant-" + std::to_string(i) + std::string(300, 'x'));
        const auto file = manager_->databaseURL();
        // The file is damaged only after the manager is gone, so the damage is met on loading and
        // not in use.
        manager_.reset();
        loop_.runUntilIdle();
        c.damage(file);

        manager_ = make();
        const OCDError error = manager_->loadStoredData();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), store::kStoreDamaged) << error->description();
        EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged")) << "kept for a look";
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("The local store is damaged"), std::string::npos);
        manager_->clearStoredDataAndReload();  // what the engine does after a failed load
        ASSERT_TRUE(manager_->isLoaded());
        EXPECT_TRUE(applicants(manager_).empty());
        createApplicant(manager_, "fresh");
        EXPECT_EQ(applicants(manager_), std::vector<std::string>{"fresh"});
        // The manager carries over into the next case, which must start without the "fresh" row.
        manager_->clearStoredDataAndReload();
    }
    qv_setErrorReportHandler(previous);
}

// A store damaged while in use kept failing every write until the next start. Its owner now
// hears of it once and can set it aside at once: the old contexts read nothing more from it.
TEST_F(OCDManagerTest, AStoreDamagedInUseIsHandedToItsOwnerAndSetAsideAtOnce) {
    std::vector<std::string> reports;
    const auto previous =
        qv_setErrorReportHandler([&](const std::optional<foundation::Error>&, const std::string& message,
                                     const std::string&, int, const std::string&) { reports.push_back(message); });
    // The handler runs on the thread where the write failed, which need not be this one.
    std::atomic<int> damaged{0};
    manager_->setOnStoreDamaged([&](const foundation::Error& e) {
        EXPECT_EQ(e.code(), store::kStoreDamaged);
        ++damaged;
    });
    for (int i = 0; i < 40; ++i) createApplicant(manager_, "applicant-" + std::to_string(i) + std::string(300, 'x'));
    const auto file = manager_->databaseURL();
    // Unlike the cases above, the store stays open and loaded while its pages are damaged.
    ASSERT_TRUE(store::testing::damagePagesInUse(file));
    // Two failing writes, each completing with the damage error, show that the handler still runs
    // once per loaded store.
    for (int i = 0; i < 2; ++i) {
        std::atomic<bool> done{false};
        manager_->createBG(QVApplicant::entityName(), {}, [&](const store::ManagedObjectPtr&, const OCDError& e) {
            EXPECT_TRUE(e && e->code() == store::kStoreDamaged);
            done = true;
        });
        ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }));
    }
    EXPECT_EQ(damaged.load(), 1);
    // With a handler set, finding the damage reports nothing; the one report comes from
    // setAsideAndReload, which adds what was lost.
    EXPECT_TRUE(reports.empty()) << "the owner reports it";

    // Taken before the reload to show afterwards that a context of the old store cannot read the
    // new file.
    const auto oldRoot = manager_->saveContext();
    ASSERT_FALSE(manager_->setAsideAndReload(store::storeError(store::kStoreDamaged, "test"), "2 replies carried"));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("set aside and rebuilt in the session; 2 replies carried"), std::string::npos);
    // A context may be used only on its own queue, hence the fetch inside performAndWait.
    oldRoot->performAndWait([&] {
        OCDError error;
        oldRoot->execute(OCDRequestBuilder(QVApplicant::entityName()).fetchRequest(), error);
        ASSERT_TRUE(error);
        // Not kStoreDamaged: the old store is closed, so the fetch fails before it could meet the
        // bad pages.
        EXPECT_EQ(error->code(), store::kStoreNotLoaded);
    });
    EXPECT_NE(manager_->saveContext(), oldRoot);
    EXPECT_TRUE(applicants(manager_).empty());
    createApplicant(manager_, "fresh");
    EXPECT_EQ(applicants(manager_), std::vector<std::string>{"fresh"});
    qv_setErrorReportHandler(previous);
}

TEST_F(OCDManagerTest, AnUnloadableStoreCompletesEveryOperationAtOnceWithAnError) {
    // A folder below a plain file can be created by nobody, root included.
    std::filesystem::create_directories(dir_);
    { std::ofstream(dir_ / "plain-file") << "x"; }
    auto locked = dir_ / "plain-file" / "data";
    auto m = make(locked);
    EXPECT_TRUE(m->loadStoredData());
    // Replacing the file does not help when the folder itself cannot be made, so the manager stays
    // unloaded.
    m->clearStoredDataAndReload();
    EXPECT_FALSE(m->isLoaded());
    // A plain int is enough, as these completions run on the calling thread.
    int completions = 0;
    auto expectNotLoaded = [&](const OCDError& e) {
        // A failed ASSERT leaves only this lambda, before the count goes up, so the total below
        // would fall short as well.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), store::kStoreNotLoaded);
        ++completions;
    };
    // The builder is not synchronous, so completing at once is due to the unloaded store and not
    // to waiting.
    OCDRequestBuilder b(QVApplicant::entityName());
    m->selectBG(b, [&](const OCDObjects&, const OCDError& e) { expectNotLoaded(e); });
    m->updateBG(b, {}, [&](const OCDObjects&, const OCDError& e) { expectNotLoaded(e); });
    m->createBG(QVApplicant::entityName(), {},
                [&](const store::ManagedObjectPtr&, const OCDError& e) { expectNotLoaded(e); });
    m->createUI(QVApplicant::entityName(), {},
                [&](const store::ManagedObjectPtr&, const OCDError& e) { expectNotLoaded(e); });
    m->removeEntities(b, [&](const OCDError& e) { expectNotLoaded(e); });
    EXPECT_EQ(completions, 5);  // before anything ran on a queue
}

TEST_F(OCDManagerTest, CreateCountCallsTheBlockPerIndexAndSavesOnce) {
    // Filled on the background queue without a lock; reading is sound because the atomic flag is
    // set last and awaited first.
    std::vector<int> indices;
    std::size_t created = 0;
    std::atomic<bool> done{false};
    manager_->createBG(
        QVMessageEvent::entityName(), 3,
        [&](const store::ManagedObjectPtr& o, int i) {
            indices.push_back(i);
            qv_cast<QVMessageEvent>(o)->setSortIndex(i);
        },
        [&](const OCDObjects& objects, const OCDError& e) {
            EXPECT_FALSE(e);
            created = objects.size();
            done = true;
        });
    ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }));
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(created, 3u);

    OCDRequestBuilder b(QVMessageEvent::entityName());
    b.setSortDescriptors({{"sortIndex", false}});
    struct Case {
        std::uint64_t limit;
        std::size_t expected;
    };
    // Zero means no limit, and limits above the three rows return them all. UINT64_MAX would
    // become -1 in a signed 64-bit integer, so the largest values check that conversion does no
    // harm.
    for (const auto& c : {Case{0, 3}, Case{1, 1}, Case{std::uint64_t(INT64_MAX), 3}, Case{UINT64_MAX, 3}}) {
        b.setLimit(c.limit);
        b.synchronously(true);
        // No case expects 99, so a completion that did not run before the return shows up as a
        // failure.
        std::size_t n = 99;
        manager_->selectBG(b, [&](const OCDObjects& objects, const OCDError&) { n = objects.size(); });
        EXPECT_EQ(n, c.expected) << c.limit;
    }
}

TEST_F(OCDManagerTest, UpdateBGSavesTheBlocksChangesThroughTheChain) {
    createApplicant(manager_, "a-1");
    OCDRequestBuilder b(QVApplicant::entityName());
    b.synchronously(true);
    std::atomic<bool> completed{false};
    manager_->updateBG(
        b, [](const OCDObjects& objects) { qv_cast<QVApplicant>(objects.at(0))->setName("Ann"); },
        [&](const OCDObjects& objects, const OCDError& e) {
            EXPECT_EQ(objects.size(), 1u);
            EXPECT_FALSE(e);
            completed = true;
        });
    // Checked without pumping the loop: a synchronous builder makes updateBG wait for the block,
    // the saves and the completion.
    EXPECT_TRUE(completed);
    // The block changed objects in a child context. Reopening proves the change went through the
    // root context into the file and did not stop in memory.
    manager_.reset();
    loop_.runUntilIdle();
    manager_ = make();
    ASSERT_FALSE(manager_->loadStoredData());
    std::string name;
    manager_->selectBG(b, [&](const OCDObjects& o, const OCDError&) { name = qv_cast<QVApplicant>(o.at(0))->name(); });
    EXPECT_EQ(name, "Ann");
}

TEST_F(OCDManagerTest, BuilderPredicateComposition) {
    auto a = store::Predicate::equal("message", "a");
    auto b = store::Predicate::equal("message", "b");
    OCDRequestBuilder builder(QVMessageEvent::entityName());
    // Neither a missing argument nor a negation may create a predicate out of nothing.
    builder.and_(std::nullopt).invertPredicate();
    EXPECT_FALSE(builder.predicate());
    builder.and_(a);
    // The first predicate is taken as it is, with no AND around it.
    EXPECT_EQ(builder.predicate()->description(), a.description());
    builder.or_(b).and_(std::nullopt);
    EXPECT_EQ(builder.predicate()->description(), "(message == \"a\" OR message == \"b\")");
    // The negation covers the whole composition so far, not just the last part added.
    builder.invertPredicate();
    EXPECT_EQ(builder.predicate()->description(), "NOT (message == \"a\" OR message == \"b\")");
    auto copy = builder.copyWithFetchingClass(QVApplicant::entityName());
    EXPECT_EQ(copy.fetchingClass(), "QVApplicant");
    EXPECT_EQ(copy.predicate()->description(), builder.predicate()->description());
}

TEST_F(OCDManagerTest, SavingAContextWithoutChangesLeavesParentsAlone) {
    auto save = manager_->saveContext();
    // Left unsaved on purpose, as a change in the root context that a needless save would write
    // out.
    save->performAndWait([&] { save->insert(QVApplicant::entityName()); });
    // The sync context has no changes, so the walk ends there and does not go on to its parents.
    EXPECT_FALSE(manager_->saveContextChanges(manager_->syncContext()));
    bool pending = false;
    save->performAndWait([&] {
        pending = save->hasChanges();
        // Drops the pending insert so that it does not outlive the check.
        save->reset();
    });
    EXPECT_TRUE(pending);
}

TEST_F(OCDManagerTest, PerformBlockOnTheMainThreadForMainContextObjectsRunsAtOnce) {
    auto main = manager_->mainContext();
    store::ManagedObjectPtr object;
    main->performAndWait([&] { object = main->insert(QVApplicant::entityName()); });
    bool ran = false;
    // The test runs on the main thread, so the block runs inside the call, with no turn of the
    // loop.
    performBlock(object, [&] { ran = true; });
    EXPECT_TRUE(ran);
    // The reset detaches the object from its context, and both calls below must then skip their
    // work.
    main->performAndWait([&] { main->reset(); });
    bool detached = false;
    performBlock(object, [&] { detached = true; });
    performBlockAndWait(object, [&] { detached = true; });
    // Empty work must be ignored and not called, since calling an empty std::function throws.
    safePerformBlock(main, {});
    // Gives a wrongly queued block the chance to run before the flag is checked.
    loop_.runUntilIdle();
    EXPECT_FALSE(detached);
}

}  // namespace
