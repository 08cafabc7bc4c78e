/*
 * Runs the handler against a real store, without a socket: frames go straight into handle, and the
 * tests compare what is published, reported and stored. The fixture records messages and reports
 * under one mutex, since the handler's queue writes them while the test thread reads. feed returns
 * once the queue has worked through the frames, so the checks after it see a settled state. The
 * cases cover unreadable frames, the bound on queued frames, a commit that fails, the order of
 * publication and the handling of results.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/testing/FileSizeLimit.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVDynamicConfig.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/store/OCDManager.h"

namespace {

// A file that cannot be opened gives an empty string, which the handler would report as an
// undefined frame.
std::string fixtureText(const std::string& name) {
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QVSocketMethod, NamesAndNumbers) {
    struct Case {
        const char* name;
        unsigned method;
    };
    for (const auto& c : {Case{"loginInfo", 1}, Case{"connectionEstablished", 2}, Case{"updateEvents", 4},
                          Case{"verificationComplete", 8}}) {
        EXPECT_EQ(methodFromString(c.name), c.method);
        EXPECT_EQ(stringFromMethod(c.method), c.name);
    }
    // Names match by exact case, so the capital V makes this one unknown.
    EXPECT_EQ(methodFromString("VerificationComplete"), 0u);
    EXPECT_EQ(methodFromString(std::nullopt), 0u);
    EXPECT_EQ(methodFromString(""), 0u);
    // 3 is the sum of two methods' bits and 16 the first bit above the table; neither has a name.
    for (unsigned n : {0u, 3u, 16u}) EXPECT_FALSE(stringFromMethod(n)) << n;
}

class QVSocketMessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("handler-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_);
        ASSERT_FALSE(manager_->loadStoredData());
        // Keeps the file name too, so that a test can check which source file a report names.
        previous_ = qv_setErrorReportHandler([this](const std::optional<foundation::Error>&, const std::string& message,
                                                    const std::string& file, int, const std::string&) {
            std::lock_guard lock(mutex_);
            reports_.push_back(message);
            files_.push_back(file);
        });
        handler_ = QVSocketMessageHandler::initWithMos(manager_->mappingStore());
        subscription_ = handler_->messages().subscribeNext([this](const QVSocketMessage& m) {
            std::lock_guard lock(mutex_);
            messages_.push_back(m);
        });
    }
    // The subscription ends first, so messages_ gets no further entries. Work still queued keeps
    // the handler's state alive after the reset and may yet report, so the error callback is put
    // back only after the loop has run idle.
    void TearDown() override {
        subscription_->dispose();
        handler_.reset();
        loop_.runUntilIdle();
        qv_setErrorReportHandler(previous_);
        manager_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Feeds frames and waits until the handler's queue has run everything before a marker.
    void feed(const std::vector<std::string>& frames) {
        // With more than kMaxQueuedFrames frames, handle makes this thread wait until the queue
        // catches up.
        for (const auto& f : frames) handler_->handle(f);
        std::atomic<bool> drained{false};
        handler_->operationQueue()->async([&] { drained = true; });
        // drained is a local that the queued block writes to, so feed has to wait for the block
        // before it returns. A failed ASSERT leaves only feed, not the test that called it.
        ASSERT_TRUE(loop_.runUntil([&] { return drained.load(); }));
    }

    std::size_t storedEvents() {
        std::size_t n = 0;
        OCDRequestBuilder b(QVEvent::entityName());
        // Message events are stored under an entity of their own, so subentities have to be
        // included for them to count.
        b.setIncludesSubentities(true);
        b.synchronously(true);
        manager_->selectBG(b, [&](const OCDObjects& o, const OCDError&) { n = o.size(); });
        return n;
    }

    dispatch::TestRunLoop loop_;
    std::filesystem::path dir_;
    std::shared_ptr<OCDManager> manager_;
    std::shared_ptr<QVSocketMessageHandler> handler_;
    QVErrorReportHandler previous_;
    rx::DisposablePtr subscription_;
    std::mutex mutex_;
    std::vector<std::string> reports_, files_;
    std::vector<QVSocketMessage> messages_;
};

TEST_F(QVSocketMessageHandlerTest, UndefinedFramesAreReportedWithTheirTextAndIgnored) {
    // In order: an unknown name, no method, text that is not JSON, an array around the object, a
    // method that is a number, and a bare string equal to a real method name.
    const std::vector<std::string> frames = {
        R"({"method":"ping","result":{}})", R"({"result":[]})", "not json",
        R"([{"method":"updateEvents"}])",   R"({"method":4})",  R"("updateEvents")",
    };
    feed(frames);
    std::lock_guard lock(mutex_);
    ASSERT_EQ(reports_.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Short texts must come through qv_excerpt unchanged, so the whole frame is expected after
        // the prefix.
        EXPECT_EQ(reports_[i], "Undefined socket response: " + frames[i]);
        // The report carries the bare file name, without directories.
        EXPECT_EQ(files_[i], "QVSocketMessageHandler.cpp");
    }
    EXPECT_TRUE(messages_.empty());
}

// One frame nested 100,000 deep overflowed the stack; one of megabytes was quoted whole in its
// report. Both are reported, as an excerpt, and ignored.
TEST_F(QVSocketMessageHandlerTest, HostileFramesAreReportedAsExcerptsAndIgnored) {
    // The braces balance, so the depth of 100,000 is the only thing wrong with this frame.
    std::string deep = R"({"method":"updateEvents","result":)";
    for (int i = 0; i < 100'000; ++i) deep += R"({"a":)";
    deep += "1" + std::string(100'000, '}') + "}";
    // Carries 4,194,304 characters of padding, and its method is not in the table.
    const std::string huge = R"({"method":"ping","result":")" + std::string(4 << 20, 'x') + R"("})";
    feed({deep, huge});
    std::lock_guard lock(mutex_);
    ASSERT_EQ(reports_.size(), 2u);
    for (const auto& r : reports_) {
        // rfind from position 0 tests for a prefix: the excerpt must keep the beginning of the
        // frame, where the method stands.
        EXPECT_EQ(r.rfind("Undefined socket response: {\"method\":", 0), 0u) << r.substr(0, 80);
        EXPECT_LT(r.size(), 4096u);
    }
    EXPECT_TRUE(messages_.empty());
}

// A service sending faster than the store takes its frames is held back at the socket: the
// frames waiting for the handler's queue stay within its bound.
TEST_F(QVSocketMessageHandlerTest, AFloodOfFramesWaitsWithinTheQueuesBound) {
    // 256 + 64 = 320 frames, enough that the last ones cannot be queued until the queue moves.
    constexpr std::size_t kFrames = QVSocketMessageHandler::kMaxQueuedFrames + 64;
    std::promise<void> release;
    // Blocks the queue until release is set. It goes to the queue directly and not through handle,
    // so it does not add to the backlog count.
    handler_->operationQueue()->async([gate = release.get_future().share()] { gate.wait(); });
    std::atomic<std::size_t> fed{0};
    std::atomic<std::size_t> mostQueued{0};
    // The frames need a thread of their own: handle will block at the bound, and the test thread
    // has to stay free to release the queue.
    std::thread socket([&] {
        for (std::size_t i = 0; i < kFrames; ++i) {
            handler_->handle(R"({"method":"connectionEstablished"})");
            mostQueued = std::max(mostQueued.load(), handler_->queuedFrames());
            ++fed;
        }
    });
    // The socket's thread either waits at the bound or (unbounded) queues everything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (handler_->queuedFrames() < QVSocketMessageHandler::kMaxQueuedFrames && fed < kFrames &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // With the queue blocked no frame can leave the backlog, so the feeding thread cannot get past
    // 256 of its 320 frames.
    EXPECT_LT(fed.load(), kFrames);
    // This has to come before join, because the feeding thread ends only when the queue moves
    // again.
    release.set_value();
    socket.join();
    // Feeds no frames, but its marker runs after the 320 queued ones, so each of them has been
    // published by the time it returns.
    feed({});
    EXPECT_LE(mostQueued.load(), QVSocketMessageHandler::kMaxQueuedFrames);
    std::lock_guard lock(mutex_);
    // Frames beyond the bound are delayed, not dropped: all 320 arrive.
    EXPECT_EQ(messages_.size(), kFrames);
}

// On a full disk the commit fails: the events were dropped with it, so the session never saw the
// echo of its reply nor the next question and sent the step again. They are published (and the
// failure reported), and stored once there is room again.
TEST_F(QVSocketMessageHandlerTest, AFailedCommitIsReportedAndItsEventsStillPublished) {
    const auto store = manager_->databaseURL();
    std::string frame = R"({"method":"updateEvents","result":[)";
    // 40 messages of 2,000 characters make 80,000 characters, far more than the 4,096 bytes the
    // file may still grow by below.
    for (int i = 0; i < 40; ++i)
        frame += std::string(i ? "," : "") + R"({"eventType":"MESSAGE","clientId":"c)" + std::to_string(i) +
                 R"(","id":")" + std::to_string(i) + R"(","message":")" + std::string(2000, 'm') +
                 R"(","source":"SERVER"})";
    frame += "]}";
    {
        // The limit holds while full is in scope, so it covers the first commit and is gone before
        // the next frame is fed.
        const foundation::testing::FileSizeLimit full(std::filesystem::file_size(store) + 4096);
        feed({frame});
    }
    {
        std::lock_guard lock(mutex_);
        // The one report is the failed commit; mapping and saving into the root context went
        // through.
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].rfind("intercept failed", 0), 0u) << reports_[0];
        ASSERT_EQ(messages_.size(), 1u);
        ASSERT_TRUE(messages_[0].result);
        // All 40 are found in the root context, although the commit to disk has failed.
        EXPECT_EQ(messages_[0].result->objects.size(), 40u);
    }
    feed({R"({"method":"updateEvents","result":[{"eventType":"MESSAGE","clientId":"z","id":"z","source":"SERVER"}]})"});
    // The next save writes the 40 held back together with the new one, which makes 41.
    EXPECT_EQ(storedEvents(), 41u);
}

TEST_F(QVSocketMessageHandlerTest, UpdateEventsStoresEachEventAndPublishesOnePair) {
    feed({R"({"method":"updateEvents","result":[
            {"eventType":"MESSAGE","clientId":"a","id":"1","message":"one","source":"SERVER"},
            {"eventType":"MESSAGE","clientId":"b","id":"2","message":"two","source":"SERVER"}]})"});
    EXPECT_EQ(storedEvents(), 2u);
    std::lock_guard lock(mutex_);
    // One frame gives one message, however many events it holds.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].method, QVSocketMethodUpdateEvents);
    ASSERT_TRUE(messages_[0].result);
    const auto& objects = messages_[0].result->objects;
    ASSERT_EQ(objects.size(), 2u);
    // Results belong to the root context and are read on its queue.
    std::vector<std::string> texts;
    // mutex_ is held during this call, so the block must not do anything that publishes or
    // reports, since those callbacks lock it too.
    for (const auto& o : objects)
        performBlockAndWait(o, [&] { texts.push_back(qv_cast<QVMessageEvent>(o)->message()); });
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    // The context the manager saves through is the same root context that the handler looks its
    // results up in.
    EXPECT_EQ(objects[0]->managedObjectContext(), manager_->saveContext());
}

TEST_F(QVSocketMessageHandlerTest, ConnectionEstablishedIsPublishedInArrivalOrder) {
    feed({fixtureText("reply_echo.json"), R"({"method":"connectionEstablished"})", fixtureText("login_info.json"),
          R"({"method":"connectionEstablished","result":5})"});
    std::lock_guard lock(mutex_);
    std::vector<unsigned> order;
    for (const auto& m : messages_) order.push_back(m.method);
    // 4 is updateEvents from the first fixture, 1 is loginInfo from the second, and each 2 keeps
    // its place among them although it needs no mapping.
    EXPECT_EQ(order, (std::vector<unsigned>{4, 2, 1, 2}));
    EXPECT_FALSE(messages_[1].result);
    // The 5 sent as a result with the last frame is ignored and not reported.
    EXPECT_TRUE(reports_.empty());
}

TEST_F(QVSocketMessageHandlerTest, VerificationResults) {
    std::vector<bool> accepted;
    // Subscribes before the frames are fed, so that no result is missed. Each result published for
    // this method carries a verification, so the callback reads it without a check.
    auto d =
        handler_->registerHandlerForMethod(QVSocketMethodVerificationComplete)
            .subscribeNext([&](const QVMappingResultPtr& r) { accepted.push_back(r->verificationResult->accepted); });
    feed({R"({"method":"verificationComplete","result":{"reviewResult":"DECLINED"}})",
          R"({"method":"verificationComplete","result":[]})", R"({"method":"verificationComplete"})",
          R"({"method":"verificationComplete","result":{"reviewResult":"OK"}})",
          R"({"method":"verificationComplete","result":{}})"});
    // Five frames give three values: "DECLINED" is false, the array and the missing result publish
    // nothing, "OK" is true, and an object without reviewResult counts as not accepted.
    EXPECT_EQ(accepted, (std::vector<bool>{false, true, false}));
    std::lock_guard lock(mutex_);
    ASSERT_EQ(reports_.size(), 2u);  // the frames without a result object
    EXPECT_EQ(reports_[0].rfind("intercept failed ", 0), 0u);
    d->dispose();
}

TEST_F(QVSocketMessageHandlerTest, AFailedMappingIsReportedAndLaterFramesStillMap) {
    // The first frame fails in the mapping because its result is a string, the second before it
    // because the result is missing. The third gives a single object instead of an array, which
    // maps to one event.
    feed({R"({"method":"updateEvents","result":"text"})", R"({"method":"loginInfo"})",
          R"({"method":"updateEvents","result":{"eventType":"MESSAGE","clientId":"z"}})"});
    EXPECT_EQ(storedEvents(), 1u);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(reports_.size(), 2u);
    // Only the last frame is published, which shows that a failure publishes nothing and does not
    // stop the queue.
    ASSERT_EQ(messages_.size(), 1u);
}

}  // namespace
