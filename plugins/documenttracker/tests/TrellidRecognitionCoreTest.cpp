// The recognition core and the video pipeline over the real engine and generated frames.
#include "plugins/documenttracker/Core/TrellidRecognitionCore.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngine.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngineDelegate.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"
#include "plugins/documenttracker/TrellidException.h"
#include "plugins/documenttracker/tests/TrackerFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using trackertest::DataZipFolder;

// Values outside 1 to 4 in the table (0, 5, 6, 7 and -1) give 1, the same answer as device value
// 1, so 1 doubles as the fallback. The mapping does not follow the numbers: 3 gives 0 and 4 gives
// 2.
TEST(TrellidPipeline, DeviceOrientationToEngineQuarterTurns) {
    struct Case {
        std::int64_t device;
        int engine;
    };
    for (const auto& c :
         {Case{1, 1}, Case{2, 3}, Case{3, 0}, Case{4, 2}, Case{0, 1}, Case{5, 1}, Case{6, 1}, Case{7, 1}, Case{-1, 1}})
        EXPECT_EQ(trellidVideoProcessingEngine::getOrientationFrom(c.device), c.engine) << c.device;
}

TEST(TrellidPipeline, RegionValuesAreTruncatedTowardZero) {
    // 10.9 and 300.7 tell truncation from rounding, which would give 11 and 301.
    const auto r = trellidVideoProcessingEngine::regionFrom({10.9, 0, 300.7, 400.2});
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 400);
    // Tells truncation from rounding down: the floor of -0.5 is -1, truncation gives 0.
    EXPECT_EQ(trellidVideoProcessingEngine::regionFrom({-0.5, 0, 1, 1}).x, 0);
}

TEST(TrellidRecognitionCore, WithoutAnArchiveConstructionFails) {
    DataZipFolder folder;
    // Makes the folder exist with something in it, so the failure comes from the lack of an
    // archive; the absent folder is the separate case at the end.
    std::ofstream(folder.path() / "readme.txt") << "no archive here";
    try {
        folder.core();
        FAIL() << "constructed without an archive";
    } catch (const TrellidException& e) {
        // rfind from position 0 can match at index 0 alone, so this is a "starts with" check that
        // leaves the rest of the reason free.
        EXPECT_EQ(std::string(e.reason()).rfind("Exception thrown during initialization: ", 0), 0u) << e.reason();
    }
    EXPECT_THROW(TrellidRecognitionCore(folder.path() / "absent"), TrellidException);
}

// Keeps the terminal flag of each result and the running total of matches. The members have no
// lock, so the callbacks have to arrive on the thread that reads them, the one running the loop.
class Recorder final : public trellidVideoProcessingEngineDelegate {
public:
    void trellidVideoProcessingEngineDidRecognizeResult(const TrellidRecognitionResult& r) override {
        results.push_back(r.isTerminal());
    }
    void trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>& m) override {
        matches += static_cast<int>(m.size());
    }
    std::vector<bool> results;
    int matches = 0;
};

struct PipelineTest : ::testing::Test {
    void SetUp() override {
        // Has to come before folder.core(), whose construction fails without an archive.
        folder.addMinimalArchive();
        pipeline = trellidVideoProcessingEngine::create(folder.core());
        pipeline->setDelegate(recorder);
        pipeline->settings()->setEnabledDocumentTypes({"*"});
    }
    // Hands `buffer` in on the frame queue and runs the main loop until that call returned.
    void feed(const TrellidSampleBuffer& buffer) {
        bool done = false;
        frames->async([&] {
            pipeline->processSampleBuffer(buffer, 1, {0, 0, 720, 1280});
            done = true;
        });
        // A fatal assertion leaves feed alone, not the test that called it.
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
        // Lets deliveries still waiting on the main loop run, so a test can read the recorder
        // right after feed.
        loop.runUntilIdle();
    }
    // Declared first and so destroyed last: the pipeline, recorder and queue are gone before the
    // loop they may post to.
    dispatch::TestRunLoop loop;
    DataZipFolder folder;
    std::shared_ptr<dispatch::SerialQueue> frames = dispatch::SerialQueue::create("test.video-queue");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<trellidVideoProcessingEngine> pipeline;
};

TEST_F(PipelineTest, FramesAreDeliveredOnTheMainThreadOnlyWhileASessionRuns) {
    const auto card = trackertest::cardFrame();
    feed(trackertest::bufferOf(card));
    EXPECT_TRUE(recorder->results.empty());  // no session yet: no delivery at all

    pipeline->startSession({720, 1280});
    feed(trackertest::bufferOf(card));
    feed(trackertest::bufferOf(card));
    // Comparing the whole list also proves that the frame fed before the session is not delivered
    // late.
    EXPECT_EQ(recorder->results, (std::vector<bool>{false, true}));  // terminal on the first stable frame
    EXPECT_GE(recorder->matches, 1);

    pipeline->endSession();
    feed(trackertest::bufferOf(card));
    EXPECT_EQ(recorder->results.size(), 2u);
}

TEST_F(PipelineTest, ABadFrameIsAnsweredWithAnEmptyResultAndTheSessionGoesOn) {
    pipeline->startSession({720, 1280});
    const auto card = trackertest::cardFrame();
    auto shortBuffer = trackertest::bufferOf(card);
    shortBuffer.length /= 2;  // fewer bytes than its rows
    feed(shortBuffer);
    // A region past the frame makes the session fail.
    bool done = false;
    // Written out by hand because feed passes a fixed 720 x 1280 region.
    frames->async([&] {
        pipeline->processSampleBuffer(trackertest::bufferOf(card), 1, {0, 0, 4000, 4000});
        done = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    // One result for each bad frame, neither terminal.
    EXPECT_EQ(recorder->results, (std::vector<bool>{false, false}));
    // No new startSession in between: as with an undisturbed session, the second good frame brings
    // the terminal result.
    feed(trackertest::bufferOf(card));
    feed(trackertest::bufferOf(card));
    EXPECT_EQ(recorder->results.back(), true);
}

}  // namespace
