/*
 * Runs the engine against a real store on disk and checks what reaches its signals, its handshake
 * headers and the store itself. A test sets up an engine for an applicant, writes records straight
 * through the save context or replies to a scenario, then turns the run loop until the expected
 * batch arrives. Time belongs to the loop, so holds can be measured exactly instead of slept
 * through. The data directory is shared by the whole suite, and a test gets an empty store by
 * using an applicant id of its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <future>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/store/Context.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/models/QVOrphanMessageEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/texts/QVCellModel.h"

namespace fs = std::filesystem;

namespace {

class EngineTest : public ::testing::Test {
protected:
    // The process id in the path keeps test processes running side by side out of each other's
    // stores. Removing the directory first clears what an earlier run with the same id may have
    // left, and the location has to be set before the first engine opens its store.
    static void SetUpTestSuite() {
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("engine-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        foundation::FileLocations::setDataDirectory(dir_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    void SetUp() override { QVSessionValues::configure("applicant-1", "token", "en_US", "", "127.0.0.1:9"); }
    // Work still queued by the test is finished here, while the loop and the suite's directory
    // both exist.
    void TearDown() override { loop_.runUntilIdle(); }

    // Turning the loop until idle lets the work queued by the start finish before the test touches
    // the store. The result can be null, so callers assert it.
    std::shared_ptr<QVEngine> setUp(const std::string& applicant) {
        auto engine = QVEngine::initForApplicant(applicant, "token");
        loop_.runUntilIdle();
        return engine;
    }
    // A stored event made directly in the store, as the message handler would.
    void storeEvent(QVEngine& engine, const std::string& uuid, std::optional<std::string> serverId, std::int64_t at) {
        auto ctx = engine.manager()->saveContext();
        ctx->performAndWait([&] {
            auto e = qv_cast<QVMessageEvent>(ctx->insert(QVMessageEvent::entityName()));
            e->setClientUUID(uuid);
            e->setEventId(serverId);
            e->setCreatedAt(at);
            // save() hands back an error when it fails, so a false value means success. ASSERT
            // leaves only the lambda: the test is marked as failed but the caller goes on.
            ASSERT_FALSE(ctx->save());
        });
    }
    // Saves a scenario on the save context, then fetches it again by id through selectUIByIDs, so
    // that the test replies with an object obtained the way the UI gets one. The fill callback
    // runs before the save, so its values are part of the stored record.
    template <class T>
    std::shared_ptr<T> mainScenario(QVEngine& engine, std::function<void(T&)> fill) {
        std::shared_ptr<T> scenario;
        auto ctx = engine.manager()->saveContext();
        store::ObjectID id;
        ctx->performAndWait([&] {
            auto s = qv_cast<T>(ctx->insert(T::entityName()));
            s->setScenarioId("sc-1");
            fill(*s);
            ASSERT_FALSE(ctx->save());
            id = s->objectID();
        });
        engine.manager()->selectUIByIDs({id}, [&](const OCDObjects& found) {
            if (!found.empty()) scenario = qv_cast<T>(found.front());
        });
        // The fetch answers through a callback, so the loop has to turn until the scenario is
        // there.
        loop_.runUntil([&] { return scenario != nullptr; });
        return scenario;
    }

    static fs::path dir_;
    dispatch::TestRunLoop loop_;
};
fs::path EngineTest::dir_;

TEST_F(EngineTest, SameApplicantKeepsTheStoreAnotherEmptiesStoreAndMediaCache) {
    {
        // The block drops the test's own reference to the first engine before the same applicant
        // is set up again.
        auto engine = setUp("applicant-1");
        ASSERT_TRUE(engine);
        EXPECT_EQ(QVEngine::instance(), engine);
        EXPECT_EQ(engine->applicant()->applicantID(), "applicant-1");
        storeEvent(*engine, "u1", "s1", 1000);
    }
    QVFileCache::instance()->saveImage({"photo.jpeg", {1, 2, 3}});
    {
        auto again = setUp("applicant-1");
        ASSERT_TRUE(again);
        auto request = again->socketRequest();
        // The id was stored through the first engine, so finding it in the second one's request
        // shows that the store was kept.
        EXPECT_EQ(request.valueForHTTPHeaderField("X-CLIENT-LASTEVENTID"), "s1");
        EXPECT_TRUE(QVFileCache::instance()->containsImageWithFileId("photo.jpeg"));
    }
    auto other = setUp("applicant-2");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->applicant()->applicantID(), "applicant-2");
    EXPECT_FALSE(QVFileCache::instance()->containsImageWithFileId("photo.jpeg"));
    auto request = other->socketRequest();
    // With no confirmed event in the emptied store the last event header is absent, while the time
    // header is still sent, as 0.
    EXPECT_FALSE(request.valueForHTTPHeaderField("X-CLIENT-LASTEVENTID"));
    EXPECT_EQ(request.valueForHTTPHeaderField("X-CLIENT-LSD"), "0");
}

// Of the three events u3 is the newest, at 3000, but has no server id. Both headers must therefore
// come from u2: id s2 and time 2000.
TEST_F(EngineTest, HandshakeCarriesNewestConfirmedEventNotNewerUnsentOnes) {
    auto engine = setUp("applicant-3");
    ASSERT_TRUE(engine);
    storeEvent(*engine, "u1", "s1", 1000);
    storeEvent(*engine, "u2", "s2", 2000);
    storeEvent(*engine, "u3", std::nullopt, 3000);
    auto request = engine->socketRequest();
    EXPECT_EQ(request.valueForHTTPHeaderField("X-CLIENT-LASTEVENTID"), "s2");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-CLIENT-LSD"), "2000");
}

TEST_F(EngineTest, HistoryThenAReplyShownAsSendingAfterTheHold) {
    auto engine = setUp("applicant-4");
    ASSERT_TRUE(engine);
    storeEvent(*engine, "u1", "s1", 1000);
    std::vector<std::vector<QVOrphanEventPtr>> batches;
    std::mutex m;
    auto d = engine->eventsSignal().subscribeNext([&](const std::vector<QVOrphanEventPtr>& b) {
        // The subscriber and count() take the same lock, so the loop's condition can't read the
        // size while a batch is being appended on another thread.
        std::lock_guard lock(m);
        batches.push_back(b);
    });
    auto count = [&] {
        std::lock_guard lock(m);
        return batches.size();
    };
    // The first batch is the stored history. Waiting for it here makes the reply's batch the
    // second one, which the checks below index as batches[1].
    ASSERT_TRUE(loop_.runUntil([&] { return count() == 1; }));
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0]->uuid, "u1");

    auto scenario = mainScenario<QVMessageScenario>(*engine, [](QVMessageScenario& s) { s.setMessage("Yes, go on"); });
    ASSERT_TRUE(scenario);
    const auto start = loop_.now();
    engine->replyToScenarioMessageScenario(scenario);
    ASSERT_TRUE(loop_.runUntil([&] { return count() == 2; }));
    // The clock is read just before the reply, and the check is for equality: a batch shown too
    // early fails as well as one shown too late.
    EXPECT_EQ(loop_.now() - start, QVEngine::kUnsentBatchHold);
    auto reply = std::dynamic_pointer_cast<QVOrphanMessageEvent>(batches[1].at(0));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isUnsent());
    EXPECT_TRUE(reply->isOutgoing);
    EXPECT_EQ(reply->message, "Yes, go on");
    EXPECT_FALSE(reply->uuid.empty());
    d->dispose();
}

TEST_F(EngineTest, UnsentBatchFollowedByAnotherWithinTheHoldIsDropped) {
    auto engine = setUp("applicant-5");
    ASSERT_TRUE(engine);
    std::vector<std::size_t> sizes;
    auto d = engine->eventsSignal().subscribeNext(
        [&](const std::vector<QVOrphanEventPtr>& b) { sizes.push_back(b.size()); });
    loop_.advance(std::chrono::seconds(1));  // the empty history: all unsent, held and then shown
    ASSERT_EQ(sizes, (std::vector<std::size_t>{0}));
    auto a = mainScenario<QVMessageScenario>(*engine, [](QVMessageScenario& s) { s.setMessage("a"); });
    engine->replyToScenarioMessageScenario(a);
    // Saves the reply without moving the clock past the hold, so its batch is still waiting when
    // the confirmed event is stored.
    loop_.runUntilIdle();
    storeEvent(*engine, "s", "srv", 5);
    // A mixed later batch passes at once and drops the held reply batch.
    auto subjectResend = engine->eventsSignal().subscribeNext([](const std::vector<QVOrphanEventPtr>&) {});
    loop_.advance(std::chrono::seconds(1));
    // The re-read list (the confirmed event and the reply) came; the reply's own batch never did.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 2}));
    d->dispose();
    subjectResend->dispose();
}

TEST_F(EngineTest, PickerReplyFillsTheTemplateAndAnnouncesTheScenario) {
    auto engine = setUp("applicant-6");
    ASSERT_TRUE(engine);
    std::shared_ptr<QVPickerScenario> announced;
    auto dp = engine->didReplyToPickerScenarioSignal().subscribeNext([&](const auto& s) { announced = s; });
    std::vector<QVOrphanEventPtr> last;
    auto d = engine->eventsSignal().subscribeNext([&](const std::vector<QVOrphanEventPtr>& b) { last = b; });
    auto picker =
        mainScenario<QVPickerScenario>(*engine, [](QVPickerScenario& s) { s.setMessageTemplate("I live in %s."); });
    engine->replyToPickerScenario(picker, QVCellModel("FR", "France"));
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(announced, picker);
    ASSERT_EQ(last.size(), 1u);
    auto row = std::dynamic_pointer_cast<QVOrphanMessageEvent>(last[0]);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isPickerReply);
    EXPECT_EQ(row->message, "I live in France.");
    bool stored = false;
    // The row on screen carries only the finished text, so the picked key is checked on the stored
    // record.
    auto ctx = engine->manager()->saveContext();
    ctx->performAndWait([&] {
        std::optional<foundation::Error> error;
        store::FetchRequest request(QVPickerReplyEvent::entityName());
        for (const auto& o : ctx->execute(request, error))
            if (auto e = qv_cast<QVPickerReplyEvent>(o)) stored = e->picked() == "FR" && e->isOutgoing();
    });
    EXPECT_TRUE(stored);
    d->dispose();
    dp->dispose();
}

TEST_F(EngineTest, DebugScenariosAndApplicantName) {
    auto engine = setUp("applicant-7");
    ASSERT_TRUE(engine);
    std::shared_ptr<QVAttachmentScenario> photo, video;
    engine->getDebugPhotoScenario([&](const auto& s) { photo = s; });
    engine->getDebugVideoScenario([&](const auto& s) { video = s; });
    // Both scenarios come through callbacks, in either order, so the loop turns until it has the
    // two of them.
    ASSERT_TRUE(loop_.runUntil([&] { return photo && video; }));
    EXPECT_EQ(photo->scenarioId(), "xxx");
    EXPECT_EQ(photo->displayText(), "Привет");
    const auto steps = photo->orderedSteps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]->documentType(), "PASSPORT");
    EXPECT_EQ(qv_cast<QVTakePhotoStep>(steps[0])->documentMask(), "mrz.*");
    EXPECT_EQ(qv_cast<QVTakePhotoStep>(steps[1])->documentMask(), "");
    ASSERT_EQ(video->orderedSteps().size(), 1u);
    EXPECT_TRUE(qv_cast<QVTakeVideoStep>(video->orderedSteps()[0]));

    engine->setApplicantName("Ada");
    loop_.runUntilIdle();
    // The promise is shared because std::function needs a copyable callable and a promise can't be
    // copied. Sharing also keeps it alive for as long as the callback is held.
    auto name = std::make_shared<std::promise<std::string>>();
    engine->applicantName([name](const std::string& n) { name->set_value(n); });
    auto future = name->get_future();
    // This waits in real time without turning the loop, so the name must be delivered during the
    // call or from another thread.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), "Ada");
}

// Each half sets the environment against the switch: the variable is absent while logging goes on,
// and 1 while it goes off. A setDebug that wrote the variable would fail one of the checks.
TEST_F(EngineTest, SetDebugSwitchesLoggingAndLeavesTheEnvironmentAlone) {
    ::unsetenv("QV_DEBUG");
    QVEngine::setDebug(true);
    EXPECT_TRUE(qv_isDebugLogging());
    EXPECT_EQ(::getenv("QV_DEBUG"), nullptr);
    ::setenv("QV_DEBUG", "1", 1);
    QVEngine::setDebug(false);
    EXPECT_FALSE(qv_isDebugLogging());
    EXPECT_STREQ(::getenv("QV_DEBUG"), "1");
    ::unsetenv("QV_DEBUG");
}

}  // namespace
