// The tracker on a capture session: its video output, the frames of a generated document scene
// through the pipeline to one handler call and the camera's own photo, outlines over the
// preview, and late frames dropped while a frame is in processing.
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Renderer.h"
#include "plugins/documenttracker/Controller/View/TrellidQuadrangleView.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngine.h"
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"
#include "plugins/documenttracker/QVDocumentTracker.h"
#include "plugins/documenttracker/TrellidOrientation.h"
#include "plugins/documenttracker/TrellidSubviews.h"
#include "plugins/documenttracker/tests/CameraRig.h"
#include "plugins/documenttracker/tests/TrackerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct CameraTest : ::testing::Test {
    void SetUp() override {
        TrellidOrientation::setDeviceOrientation(1);
        folder.addMinimalArchive();
        tracker = QVDocumentTracker::create(folder.core());
    }
    // The host's order: masks, then set-up and start when the tracker can recognise them.
    void engage() {
        tracker->setDocumentMasks({"document"});
        ASSERT_TRUE(tracker->canRecognizeAnyDocument());
        tracker->setupForSession(rig.session, rig.screen, [this](bool ok) {
            ++calls;
            if (ok) rig.takePhoto(photo);
        });
        tracker->startRecognition();
    }
    dispatch::TestRunLoop loop;
    trackertest::DataZipFolder folder;
    trackertest::CameraRig rig;
    std::shared_ptr<QVDocumentTracker> tracker;
    int calls = 0;
    std::optional<std::vector<std::uint8_t>> photo;
};

TEST(TrellidReaderCamera, VideoSizeIsTheFirstPresetTheSessionCanTake) {
    struct Case {
        bool can1080, can2160;
        double width, height;
    };
    for (const auto& c : {Case{true, true, 1920, 1080}, Case{true, false, 1920, 1080}, Case{false, true, 3840, 2160},
                          Case{false, false, 1280, 720}}) {
        const ui::Size s = TrellidReader::videoSize(c.can1080, c.can2160);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
    EXPECT_TRUE(TrellidReader::videoQueueLabel().ends_with(".video-queue"));
}

TEST_F(CameraTest, SetupAddsOneLateDroppingOutputAndTheOverlay) {
    tracker->setupForSession(rig.session, rig.screen, [](bool) {});
    const auto outputs = tracker->videoOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(outputs[0]->alwaysDiscardsLateVideoFrames());
    EXPECT_EQ(outputs[0]->pixelFormat(), av::PixelFormatType::BGRA32);
    EXPECT_EQ(outputs[0]->session(), rig.session);
    EXPECT_EQ(tracker->engine()->settings()->getOptionWithName("common.sessionTimeout"), "500");
    // The turned preset size until a frame tells its own.
    EXPECT_EQ(tracker->roi().size.width, 1080);
    EXPECT_EQ(tracker->roi().size.height, 1920);
    const auto& views = rig.screen->subviews();
    EXPECT_NE(std::find(views.begin(), views.end(), tracker->trellidSubviews()->quadrangleView()), views.end());

    // A second set-up on the same session keeps the one output: frames are read once.
    const auto before = rig.session->outputs().size();
    tracker->setupForSession(rig.session, rig.screen, [](bool) {});
    EXPECT_EQ(tracker->videoOutputs().size(), 1u);
    EXPECT_EQ(rig.session->outputs().size(), before);
}

TEST_F(CameraTest, GeneratedSceneEndsInOneHandlerCallAndTheCamerasOwnPhoto) {
    engage();
    const auto overlay = tracker->trellidSubviews()->quadrangleView();
    int frames = 0;
    bool outlined = false;
    while (calls == 0 && frames < 40) {
        ASSERT_TRUE(rig.session->pumpFrame());
        ASSERT_TRUE(loop.runUntilIdle());
        ++frames;
        if (frames == 1) {
            // The region is the whole turned frame of 1280 x 720, not the 1920 x 1080 preset.
            EXPECT_EQ(tracker->roi().size.width, 720);
            EXPECT_EQ(tracker->roi().size.height, 1280);
        }
        outlined = outlined || !overlay->layer()->sublayers().empty();
    }
    ASSERT_EQ(calls, 1) << "no terminal result after " << frames << " frames";
    EXPECT_TRUE(outlined);
    ASSERT_FALSE(overlay->layer()->sublayers().empty());
    ASSERT_TRUE(ui::render(*rig.screen).writePng(trackertest::screenshotPath("camera-outlines")));

    ASSERT_TRUE(loop.waitUntil([&] { return photo.has_value(); }));
    ASSERT_GE(photo->size(), 2u);
    EXPECT_EQ((*photo)[0], 0xFF);  // a JPEG
    EXPECT_EQ((*photo)[1], 0xD8);

    // Recognition stopped before the frame queue went on: later frames call nothing.
    EXPECT_FALSE(tracker->recognition());
    for (int i = 0; i < 3; ++i) {
        rig.session->pumpFrame();
        ASSERT_TRUE(loop.runUntilIdle());
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(CameraTest, FramesArrivingWhileOneIsInProcessingAreDropped) {
    engage();
    const auto output = tracker->videoOutputs().at(0);
    // The first frame waits for the main thread to take its result; the camera goes on meanwhile.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.session->pumpFrame());
    EXPECT_EQ(output->droppedFrameCount(), 5);
    ASSERT_TRUE(loop.runUntilIdle());
    // Once it is through, the next frame is taken again.
    ASSERT_TRUE(rig.session->pumpFrame());
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_EQ(output->droppedFrameCount(), 5);
}

}  // namespace
