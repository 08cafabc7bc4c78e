// The tracker front: mask matching, the restart rules of a mask change, the region of interest,
// the time limit option and the handler on a terminal result.
#include "plugins/documenttracker/TrellidReader.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngine.h"
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"
#include "plugins/documenttracker/QVDocumentTracker.h"
#include "plugins/documenttracker/TrellidOrientation.h"
#include "plugins/documenttracker/tests/TestSettings.h"
#include "plugins/documenttracker/tests/TrackerFixture.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

struct ReaderTest : ::testing::Test {
    void SetUp() override {
        TrellidOrientation::setDeviceOrientation(1);
        folder.addMinimalArchive();
        reader = TrellidReader::create(folder.core());
    }
    void TearDown() override { TrellidOrientation::setDeviceOrientation(1); }
    // Replaces the engine's type list by `groups`.
    void useGroups(nq::trellid::SessionSettings::DocumentTypeGroups groups) {
        std::unique_ptr<nq::trellid::SessionSettings> s =
            std::make_unique<trackertest::TestSettings>(std::move(groups));
        reader->engine()->settings()->initWithCPPInstance(&s);
    }
    dispatch::TestRunLoop loop;
    trackertest::DataZipFolder folder;
    std::shared_ptr<TrellidReader> reader;
};

TEST_F(ReaderTest, MasksAreCaseInsensitiveUnanchoredRegularExpressions) {
    useGroups({{"passport", "id_card"}, {"Passport_old"}});
    struct Case {
        Names masks;
        Names expected;
    };
    const Case cases[] = {
        {{"pass"}, {"passport", "Passport_old"}},  // group order kept
        {{"id", "card"}, {"id_card"}},             // once, not twice
        {{"^pass$"}, {"*"}},                       // anchored by the mask only
        {{"xyz"}, {"*"}},                          // nothing matched: every type
        {{}, {}},
        {{"(", "passport"}, {"*"}},  // a mask that does not compile ends the matching
        {{"passport", "("}, {"passport", "Passport_old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.masks));
        EXPECT_EQ(reader->validDocumentsIdFromList(c.masks), c.expected);
    }
}

TEST_F(ReaderTest, MaskChangesRestartRecognitionUnlessTheMatchedNamesAreUnchanged) {
    useGroups({{"passport", "id_card"}});
    EXPECT_FALSE(reader->canRecognizeAnyDocument());
    reader->setTrellidMasks({"pass"});
    EXPECT_EQ(reader->trellidMasks(), Names{"passport"});
    EXPECT_EQ(reader->engine()->settings()->getEnabledDocumentTypes(), Names{"passport"});
    EXPECT_TRUE(reader->canRecognizeAnyDocument());
    EXPECT_TRUE(reader->recognition());
    ASSERT_TRUE(reader->engine()->isSessionRunning());

    // A restart spawns a session again: seen here as frames being accepted again.
    reader->engine()->endSession();
    reader->setTrellidMasks({"passport"});  // equals the stored names: nothing
    EXPECT_FALSE(reader->engine()->isSessionRunning());
    reader->setTrellidMasks({"pass"});  // the same masks again: restarted
    EXPECT_TRUE(reader->engine()->isSessionRunning());

    reader->setTrellidMasks({});
    EXPECT_FALSE(reader->recognition());
    EXPECT_FALSE(reader->engine()->isSessionRunning());
    EXPECT_FALSE(reader->canRecognizeAnyDocument());
    reader->setTrellidMasks({});
    reader->startRecognition();  // no masks: a no-op
    EXPECT_FALSE(reader->recognition());
}

TEST_F(ReaderTest, TimeLimitOptionIsTheFloatsText) {
    EXPECT_EQ(reader->engine()->settings()->getOptionWithName("common.sessionTimeout"), "0");
    for (const auto& [seconds, text] : {std::pair{500.f, "500"}, std::pair{2.5f, "2.5"}, std::pair{0.f, "0"}}) {
        reader->setSessionTimeout(seconds);
        EXPECT_EQ(reader->engine()->settings()->getOptionWithName("common.sessionTimeout"), text);
    }
}

TEST_F(ReaderTest, RegionIsTurnedTheWayTheDeviceIsHeld) {
    struct Case {
        ui::Rect stored;
        std::int64_t device;
        ui::Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 1080, 1920}, 5, {0, 0, 1080, 1920}},  // face up counts as portrait
        {{0, 0, 1080, 1920}, 3, {0, 0, 1920, 1080}},  // landscape left
        {{0, 0, 1920, 1080}, 1, {0, 0, 1080, 1920}}, {{0, 0, 1920, 1080}, 4, {0, 0, 1920, 1080}},
        {{5, 7, 1080, 1920}, 0, {0, 0, 1080, 1920}},  // the origin is reset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        reader->setRoi(c.stored);
        TrellidOrientation::setDeviceOrientation(c.device);
        const ui::Rect r = reader->currentRoi();
        EXPECT_EQ(r.origin.x, c.expected.origin.x);
        EXPECT_EQ(r.origin.y, c.expected.origin.y);
        EXPECT_EQ(r.size.width, c.expected.size.width);
        EXPECT_EQ(r.size.height, c.expected.size.height);
        EXPECT_EQ(reader->roi().size.width, c.expected.size.width);
    }
}

TEST_F(ReaderTest, TerminalResultStopsRecognitionAndCallsTheHandlerWithTrueOnce) {
    std::vector<bool> calls;
    reader->setupForSession(nullptr, nullptr, [&](bool ok) { calls.push_back(ok); });
    EXPECT_EQ(reader->engine()->settings()->getOptionWithName("common.sessionTimeout"), "500");
    reader->setTrellidMasks({"document"});
    ASSERT_TRUE(reader->recognition());

    const TrellidSampleBuffer none;
    TrellidRecognitionResult result;
    reader->trellidVideoProcessingEngineDidRecognizeResult(result, none);
    EXPECT_TRUE(calls.empty());
    result.setIsTerminal(true);
    reader->trellidVideoProcessingEngineDidRecognizeResult(result, none);
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_FALSE(reader->recognition());
    EXPECT_FALSE(reader->engine()->isSessionRunning());

    reader->trellidviewControllerDidCancel();
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

// The shared tracker's road: masks, set-up, generated frames on a frame queue; the handler is
// called with true once and frames after it are refused.
TEST_F(ReaderTest, GeneratedCardFramesEndInOneCallOfTheHandler) {
    auto tracker = QVDocumentTracker::create(folder.core());
    tracker->setDocumentMasks({"passport"});  // no such type: every type
    EXPECT_EQ(tracker->documentMasks(), Names{"*"});
    ASSERT_TRUE(tracker->canRecognizeAnyDocument());
    int calls = 0;
    tracker->setupForSession(nullptr, nullptr, [&](bool ok) { calls += ok ? 1 : 100; });
    tracker->startRecognition();

    const auto card = trackertest::cardFrame();
    auto frames = dispatch::SerialQueue::create("test.video-queue");
    for (int i = 0; i < 5; ++i) {
        bool done = false;
        frames->async([&] {
            tracker->captureOutput(trackertest::bufferOf(card));
            done = true;
        });
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
    }
    loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(tracker->recognition());
    // Portrait: the 1280 x 720 frame is read whole after its quarter turn.
    EXPECT_EQ(tracker->roi().size.width, 720);
    EXPECT_EQ(tracker->roi().size.height, 1280);
}

}  // namespace
