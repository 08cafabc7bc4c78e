/*
 * Feeds one 64 x 36 still picture through a capture session and checks what reaches the still
 * image, video data and preview outputs. The shared rig builds camera, input, session and still
 * output in that order but leaves starting to the test, since one case needs a session that is not
 * running. Frames come from pumpFrame or, once an interval is set, from the test loop's clock.
 * Results arrive through the main queue, so the tests run the loop before they read them.
 */
#include <gtest/gtest.h>

#include "platform/av/AVError.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/StillImageOutput.h"
#include "platform/av/VideoDataOutput.h"
#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace av {
namespace {

// All bytes are 128, alpha included. The cast comes first so that the byte count, 64 * 36 * 4 =
// 9216 for the rig's camera, is worked out in size_t.
Frame solidFrame(int w, int h) {
    Frame f;
    f.width = w;
    f.height = h;
    f.bgra.assign(static_cast<size_t>(w) * h * 4, 128);
    return f;
}

struct Rig {
    // Declared first, so the loop exists before the camera and session are made and is destroyed
    // after them.
    dispatch::TestRunLoop loop;
    std::shared_ptr<CaptureDevice> camera;
    std::shared_ptr<CaptureSession> session;
    std::shared_ptr<StillImageOutput> still = StillImageOutput::create();

    explicit Rig(CaptureDevice::ScriptedFailures failures = {}) {
        // The default belongs to the class, not to one session, so it is set before create. With
        // zero here, the tests that count frames ask for them with pumpFrame or set an interval of
        // their own.
        CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        camera = CaptureDevice::camera("back", "Back", DevicePosition::Back,
                                       [](foundation::Error*) { return makeStillFrameSource(solidFrame(64, 36)); });
        // Failures go in before the input is made, because making the input is one of the steps
        // that can be scripted to fail.
        camera->setScriptedFailures(std::move(failures));
        session = CaptureSession::create();
        // A scripted input failure gives null here. The rig is then complete except for its input,
        // and the test can still question the camera.
        if (auto input = CaptureDeviceInput::create(camera)) {
            session->addInput(input);
        }
        session->addOutput(still);
    }

    struct Shot {
        std::vector<std::uint8_t> jpeg;
        std::optional<foundation::Error> error;
        bool done = false;
    };
    // Takes one still and waits for it. The completion posts its result to the main queue, so
    // `shot` is filled in while waitUntil runs the loop, and `done` is set together with the data
    // and the error.
    Shot capture(VideoOrientation orientation) {
        const auto connection = still->connectionWithMediaType(MediaType::Video);
        connection->setVideoOrientation(orientation);
        Shot shot;
        still->captureStillImageAsynchronously(connection, [&](std::vector<std::uint8_t> jpeg, auto error) {
            dispatch::mainQueue()->async([&, jpeg = std::move(jpeg), error] { shot = {jpeg, error, true}; });
        });
        EXPECT_TRUE(loop.waitUntil([&] { return shot.done; }));
        return shot;
    }
};

// The camera's picture is landscape, 64 x 36. Portrait turns it by a quarter, so the decoded JPEG
// is 36 x 64, while both landscape orientations keep the sides as they are. One rig serves all
// three cases because capture sets the orientation before each shot.
TEST(StillImageOutput, JpegFollowsTheConnectionOrientation) {
    struct Case {
        VideoOrientation orientation;
        int width, height;
    };
    const Case cases[] = {{VideoOrientation::Portrait, 36, 64},
                          {VideoOrientation::LandscapeRight, 64, 36},
                          {VideoOrientation::LandscapeLeft, 64, 36}};
    Rig rig;
    rig.session->startRunning();
    for (const auto& c : cases) {
        const auto shot = rig.capture(c.orientation);
        ASSERT_FALSE(shot.error) << shot.error->description();
        const cv::Mat decoded = cv::imdecode(shot.jpeg, cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.cols, c.width);
        EXPECT_EQ(decoded.rows, c.height);
    }
}

// The scripted error must come back unchanged through the completion. Without startRunning the
// capture still completes, with an error of its own, so a caller is not left waiting.
TEST(StillImageOutput, ScriptedAndStateFailuresReachTheCompletion) {
    const auto scripted = avError(kAVErrorUnknown, "sensor fault");
    Rig failing({.input = {}, .lock = {}, .capture = scripted});
    failing.session->startRunning();
    EXPECT_EQ(failing.capture(VideoOrientation::Portrait).error, scripted);

    Rig stopped;
    const auto shot = stopped.capture(VideoOrientation::Portrait);
    ASSERT_TRUE(shot.error);
    EXPECT_EQ(shot.error->code(), kAVErrorSessionNotRunning);
}

TEST(CaptureDevice, InputAndLockFailuresAreScripted) {
    Rig rig({.input = avError(kAVErrorDeviceNotConnected, "gone"),
             .lock = avError(kAVErrorUnknown, "busy"),
             .capture = {}});
    foundation::Error error;
    EXPECT_EQ(CaptureDeviceInput::create(rig.camera, &error), nullptr);
    EXPECT_EQ(error.code(), kAVErrorDeviceNotConnected);
    EXPECT_FALSE(rig.camera->lockForConfiguration(&error));
    EXPECT_EQ(error.localizedDescription(), "busy");
    // The lock was refused, so the flash setting is refused too and keeps its initial Off.
    EXPECT_FALSE(rig.camera->setFlashMode(FlashMode::On));
    EXPECT_EQ(rig.camera->flashMode(), FlashMode::Off);

    Rig fine;
    ASSERT_TRUE(fine.camera->lockForConfiguration());
    EXPECT_TRUE(fine.camera->setFlashMode(FlashMode::On));
    fine.camera->unlockForConfiguration();
    // After the unlock a change is turned down again, and the mode set under the lock stays.
    EXPECT_FALSE(fine.camera->setFlashMode(FlashMode::Off));
    EXPECT_EQ(fine.camera->flashMode(), FlashMode::On);
}

// Plain ints are enough: the callbacks are directed to the main queue, and the test reads the
// counts after running it.
struct CountingDelegate : VideoDataOutputDelegate {
    int received = 0;
    int dropped = 0;
    int lastWidth = 0;
    void captureOutputDidOutputFrame(VideoDataOutput&, const FramePtr& f, const CaptureConnection&) override {
        ++received;
        lastWidth = f->width;
    }
    void captureOutputDidDropFrame(VideoDataOutput&, const FramePtr&) override { ++dropped; }
};

// Three frames are pumped before the main queue runs. With discarding on, the first waits for
// delivery and the other two are dropped (1 received, 2 dropped); with it off, all three queue up
// (3 and 0).
TEST(VideoDataOutput, LateFramesAreDroppedOnlyWhenAsked) {
    for (const bool discard : {true, false}) {
        Rig rig;
        auto output = VideoDataOutput::create();
        output->setAlwaysDiscardsLateVideoFrames(discard);
        auto delegate = std::make_shared<CountingDelegate>();
        output->setSampleBufferDelegate(delegate, dispatch::mainQueue());
        ASSERT_TRUE(rig.session->addOutput(output));
        EXPECT_FALSE(CaptureSession::create()->canAddOutput(output));  // one session per output
        rig.session->startRunning();
        // The main queue is not drained between frames, so the first is still being delivered.
        for (int i = 0; i < 3; ++i) {
            rig.session->pumpFrame();
        }
        rig.loop.runUntilIdle();
        EXPECT_EQ(delegate->received, discard ? 1 : 3);
        EXPECT_EQ(delegate->dropped, discard ? 2 : 0);
        EXPECT_EQ(output->droppedFrameCount(), discard ? 2 : 0);
        EXPECT_EQ(delegate->lastWidth, 64);
        // Nothing is waiting now, so this frame is on time and arrives in both modes: 1 + 1 = 2 or
        // 3 + 1 = 4.
        rig.session->pumpFrame();
        rig.loop.runUntilIdle();
        EXPECT_EQ(delegate->received, discard ? 2 : 4);
    }
}

// At one frame each 100 ms, 350 ms hold three whole intervals, hence three frames. The further
// second after the stop would hold ten more, so an unchanged count shows that the pacing ended.
TEST(CaptureSession, FramesArePacedByTheClockWhileRunning) {
    Rig rig;
    rig.session->setFrameInterval(std::chrono::milliseconds(100));
    rig.session->startRunning();
    rig.loop.advance(std::chrono::milliseconds(350));
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.session->framesDelivered(), 3);
    rig.session->stopRunning();
    rig.loop.advance(std::chrono::seconds(1));
    EXPECT_EQ(rig.session->framesDelivered(), 3);
}

TEST(VideoPreviewLayer, ShowsTheLatestFrameUpright) {
    Rig rig;
    auto layer = VideoPreviewLayer::create(rig.session);
    rig.session->startRunning();
    rig.session->pumpFrame();
    rig.session->pumpFrame();
    rig.loop.runUntilIdle();
    EXPECT_EQ(layer->framesShown(), 1);  // the second frame replaced the first while it waited
    // Upright means the 64 x 36 camera picture has its sides swapped.
    EXPECT_EQ(layer->contents().pixelWidth(), 36);
    EXPECT_EQ(layer->contents().pixelHeight(), 64);
}

}  // namespace
}  // namespace av
