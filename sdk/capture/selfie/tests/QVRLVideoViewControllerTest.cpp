// The selfie screen with the scripted tracker and the synthetic front camera, in virtual time.
#include <gtest/gtest.h>

#include "platform/av/AssetExportSession.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/av/testing/Ffprobe.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ApplicationState.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/preview/testing/CaptureScreenshot.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/capture/selfie/QVViewLandmarks.h"
#include "sdk/capture/selfie/scripted/QVScriptedFaceTracker.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/theme/KYCColorConfig.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Result = QVScriptedFaceTracker::Result;

// The loop supplies the time, the scripted tracker supplies the faces, and record() supplies the
// camera frames. The recorder is made by the fixture and handed to the screen, so tests can see
// what it converted.
class SelfieScreen : public testing::Test {
protected:
    void SetUp() override {
        // The current profile is a process-wide setting; TearDown puts this one back.
        previousProfile_ = ui::DeviceProfile::current();
        ui::DeviceProfile::setCurrent(ui::DeviceProfile::phoneX());
        QVFacade::configureForApplicant("applicant", "token", "en", "", "localhost");
        selfietest::installFrontCamera();
        // Subscribed before a screen exists, so no conversion is missed. The list is guarded by
        // the mutex, which tests take before they read it.
        recorder->convertedSignal().subscribeNext([this](const QVVideoRecorder::ConvertedValue& v) {
            std::lock_guard lock(mutex);
            converted.push_back(v);
        });
    }
    void TearDown() override {
        ui::DeviceProfile::setCurrent(previousProfile_);
        QVScriptedFaceTracker::unregisterClass();
        // A test may end in the middle of a recording, so a session that exists is stopped here; a
        // test that never called show() has no screen.
        if (screen && screen->tracker()->session()) screen->tracker()->session()->stopRunning();
    }

    void show(bool withTracker = true) {
        // The tracker class has to be registered before the screen is created. Leaving it out
        // gives the screen without a tracker, which goes straight to the countdown.
        if (withTracker) QVScriptedFaceTracker::registerClass(script);
        screen = std::make_shared<QVRLVideoViewController>(recorder, "My name is Jane and I agree");
        navigation = std::make_shared<ui::NavigationController>(screen);
        window.setRootViewController(navigation);
        window.makeKeyAndVisible();
        // The loop first runs what the appearance has queued, then the layout is brought up to
        // date, so that tests can read frames at once.
        loop.runUntilIdle();
        window.layoutIfNeeded();
    }
    // The tracker that the screen created for itself, as the test reaches it from outside; usable
    // only after show() with a tracker.
    std::shared_ptr<QVScriptedFaceTracker> outside() const { return QVScriptedFaceTracker::lastInstance(); }
    // A screen that has no stage yet reads as 0, a value that no test expects.
    int stage() const { return screen->currentStage().value_or(0); }

    static Result face(double yaw, double pitch = 0, bool tracked = true) {
        return QVScriptedFaceTracker::pose(tracked, yaw, pitch, 360, 640);
    }
    void feed(const Result& r) {
        // Delivering only hands the result over; running the loop until idle lets the screen act
        // on it before the test looks at the stage.
        outside()->deliver(r);
        loop.runUntilIdle();
    }
    // A steady swing of the turn (or the nod), 30 values a period.
    void swing(int count, double amplitude, bool nod = false) {
        for (int i = 0; i < count; ++i) {
            // The angle starts at i + 1, so the first value already differs from zero: 20 *
            // sin(12°) is about 4.2 for an amplitude of 20. The extremes fall between two samples,
            // so the largest value fed is about 19.9. Each call starts the wave afresh.
            const double a = amplitude * std::sin(2 * std::numbers::pi * (i + 1) / 30.0);
            feed(nod ? face(0, a) : face(a));
        }
    }
    // One straight face leads from stage 1 to 2, and 32 values of a wide turn lead from 2 to 4.
    // The assertion leaves only this helper; the calling test goes on after a failure.
    void toStage4() {
        feed(face(0));
        swing(32, 20);
        ASSERT_EQ(stage(), 4);
    }
    // Lets virtual time pass with the camera delivering 30 frames a second.
    void record(dispatch::Duration span) {
        const auto session = screen->tracker()->session();
        // The loop runs until the span is reached or passed, so it overshoots a little: 1 s takes
        // 31 steps, since 30 steps of 33,333 µs make only 0.99999 s.
        for (dispatch::Duration t{}; t < span; t += 33'333us) {
            if (session) session->pumpFrame();
            loop.advance(33'333us);
        }
    }
    void tapAnimation() {
        const auto& gif = screen->turnFaceGifImageView();
        // Converting to no view gives window coordinates. The tap then goes through the window's
        // own hit testing, so a covered or disabled view would not receive it.
        const ui::Rect r = gif->convertRect(gif->bounds(), nullptr);
        window.tap({r.midX(), r.midY()});
        loop.runUntilIdle();
    }
    void finishMovie() {
        // The movie is finished before the exports are awaited, because the export starts from it.
        // No output exists if nothing was set up for recording.
        if (const auto output = screen->tracker()->movieOutput()) output->waitUntilFinished();
        av::waitForPendingExports();
    }

    ui::DeviceProfile previousProfile_ = ui::DeviceProfile::current();
    // Members are destroyed in reverse order, so the loop outlives the window, the recorder and
    // the screen declared after it.
    dispatch::TestRunLoop loop;
    ui::Window window{ui::DeviceProfile::phoneX()};
    std::shared_ptr<QVScriptedFaceTracker::Script> script = std::make_shared<QVScriptedFaceTracker::Script>();
    std::shared_ptr<QVVideoRecorder> recorder = std::make_shared<QVVideoRecorder>();
    std::shared_ptr<QVRLVideoViewController> screen;
    std::shared_ptr<ui::NavigationController> navigation;
    std::mutex mutex;
    std::vector<QVVideoRecorder::ConvertedValue> converted;
};

TEST_F(SelfieScreen, LaysOutTheFaceFrameAndStartsAtTheFaceStage) {
    show();
    EXPECT_EQ(stage(), 1);
    EXPECT_TRUE(outside()->isStarted());
    const ui::Rect frame = screen->faceImageView()->frame();
    EXPECT_EQ(frame.size.width, 258);
    EXPECT_EQ(frame.size.height, 380);  // 812 points high
    // Centred on a 375 point wide screen, so the middle is at 187.5.
    EXPECT_DOUBLE_EQ(frame.midX(), 375 / 2.0);
    // Half of the width of 258, which turns the short sides into half circles.
    EXPECT_EQ(screen->faceImageView()->layer()->cornerRadius(), 129);
    EXPECT_EQ(screen->faceImageView()->layer()->borderWidth(), 8);
    EXPECT_TRUE(screen->dimmerView()->isHidden());
    EXPECT_TRUE(screen->readAloudLabel()->isHidden());
    EXPECT_EQ(screen->stepLabel()->text(), "step_1");  // no texts in the session: the keys
    EXPECT_EQ(screen->hintDownLabel()->text(), "video_record_hint");
    EXPECT_EQ(screen->hintUpLabel()->text(), "video_face_hint");
    EXPECT_EQ(screen->cancelButton()->currentTitle(), "alert_cancel");
    // The bottom inset of 34 and a gap of 73 put the lower edge at 812 - 34 - 73 = 705.
    EXPECT_NEAR(screen->turnFaceGifImageView()->frame().maxY(), 812 - 34 - 73, 1e-9);
    ASSERT_TRUE(screen->videoCoverView()->layer()->mask());
    // With a tracker the frame starts in the colour for a missing face, as no result has come in
    // yet.
    EXPECT_EQ(screen->faceImageView()->layer()->borderColor(), QVFacade::colors()->videoFaceNotDetected().value());
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    feed(face(0, 0, false));
    ASSERT_TRUE(window.snapshot(1).writePng(captureScreenshotPath("selfie-stage1")));
}

TEST_F(SelfieScreen, SizesFollowTheScreenHeightWithOtherHeightsTakingTheirOwnColumn) {
    struct Case {
        ui::DeviceProfile profile;
        double faceHeight, animationAboveGuide, readAloudWidth;
    };
    // A height of 844 matches none of the three stock profiles used in these tests. It gets the
    // same sizes as the phone8 row, not the 380 and 73 of the 812 point screen whose insets it
    // borrows.
    ui::DeviceProfile tall = ui::DeviceProfile::phoneX();
    tall.screenSize = {390, 844};
    const Case cases[] = {
        {ui::DeviceProfile::phoneSE(), 258, 40, 280},
        {ui::DeviceProfile::phone8(), 339, 58, 325},
        {tall, 339, 58, 325},
    };
    for (const auto& c : cases) {
        // Set for one pass only and restored at its end, so each case sees just its own profile.
        const ui::ScopedDeviceProfile profile(c.profile);
        ui::Window w(c.profile);
        auto s = std::make_shared<QVRLVideoViewController>(recorder, "Read");
        w.setRootViewController(s);
        w.makeKeyAndVisible();
        loop.runUntilIdle();
        w.layoutIfNeeded();
        // The lower edge of the safe area. For the tall case this is 844 - 34 = 810, and the
        // animation ends 58 above it, at 752.
        const double guide = c.profile.screenSize.height - c.profile.safeAreaInsets.bottom;
        EXPECT_EQ(s->faceImageView()->frame().size.height, c.faceHeight) << c.profile.screenSize.height;
        EXPECT_DOUBLE_EQ(guide - s->turnFaceGifImageView()->frame().maxY(), c.animationAboveGuide);
        EXPECT_EQ(s->readAloudLabel()->frame().size.width, c.readAloudWidth);
        // No tracker: the frame shows a detected face from the start.
        EXPECT_EQ(s->faceImageView()->layer()->borderColor(), QVFacade::colors()->videoFaceDetected().value());
    }
}

TEST_F(SelfieScreen, OnlyAFaceWithMoreThan85PercentOfItsPointsInsideTheFrameCounts) {
    show();
    // Landmarks at the middle of the picture lie in the frame; the picture's corner does not.
    const auto spread = [](int inside, int outside) {
        Result r = face(0);
        r.landmarks = nlohmann::json::array();
        // The horizontal middle of a 360 wide picture is 180. All inside points share one place,
        // so only their number matters.
        for (int i = 0; i < inside; ++i) r.landmarks.push_back({180, 288});
        for (int i = 0; i < outside; ++i) r.landmarks.push_back({0, 0});
        return r;
    };
    feed(spread(17, 3));  // exactly 85 %
    // The limit itself does not count: 17 of 20 is 0.85 and stays at stage 1, while 18 of 20 is
    // 0.90 and passes.
    EXPECT_EQ(stage(), 1);
    // An empty list has no share to compare and must not count as a face inside the frame.
    feed(spread(0, 0));  // no points
    EXPECT_EQ(stage(), 1);
    feed(spread(18, 2));
    EXPECT_EQ(stage(), 2);
    EXPECT_EQ(screen->stepLabel()->text(), "step_2");
    EXPECT_EQ(screen->hintDownLabel()->text(), "turn_face_horizontal");
    EXPECT_FALSE(screen->viewLandmarksPointPreview()->isHidden());
    // One layer for each of the 18 + 2 points last delivered, including those outside the frame.
    EXPECT_EQ(screen->viewLandmarksPointPreview()->layer()->sublayers().size(), 20u);
    EXPECT_TRUE(screen->turnFaceGifImageView()->layer()->animation("gifAnimation"));
    feed(face(25));
    ASSERT_TRUE(window.snapshot(1).writePng(captureScreenshotPath("selfie-stage2")));
}

TEST_F(SelfieScreen, TheTurnNeeds32ConsecutiveTrackedValuesOfAWideEnoughSwing) {
    show();
    feed(face(0));
    ASSERT_EQ(stage(), 2);
    swing(20, 20);
    feed(face(0, 0, false));  // one lost face starts the count again
    // Together with the 20 values before the loss, 51 tracked values have now been fed, but only
    // 31 in a row. The single value after this is the 32nd.
    swing(31, 20);
    EXPECT_EQ(stage(), 2);
    swing(1, 20);
    EXPECT_EQ(stage(), 4);
    EXPECT_EQ(screen->hintDownLabel()->text(), "turn_face_vertical");
    EXPECT_EQ(screen->headTurnDeviation(), 0);  // the advance resets the window

    struct Case {
        double amplitude;
        int stage;
    };
    // The needed swing lies between these amplitudes: 13 is too narrow and 15 is wide enough.
    for (const Case c : {Case{13, 2}, Case{15, 4}}) {
        // Calling the appearance method directly restarts the sequence without leaving the screen,
        // so both cases can use the same one.
        screen->viewWillAppear(false);  // restart at the face stage
        feed(face(0));
        ASSERT_EQ(stage(), 2);
        // Ninety values are three full periods, far more than the 32 needed, so staying at stage 2
        // can only come from the amplitude. With 15 the stage changes on the way, and the
        // remaining turns do not count as a nod, so it stays at 4.
        swing(90, c.amplitude);
        EXPECT_EQ(stage(), c.stage) << c.amplitude;
    }
}

TEST_F(SelfieScreen, ANodStartsTheCountdownAndATapAtTwoSecondsEndsTheRecording) {
    show();
    toStage4();
    // The yaw stays at 0 here and only the pitch moves; an amplitude of 10 is enough for the nod,
    // though 13 is too little for the turn.
    swing(32, 10, true);
    ASSERT_EQ(stage(), 8);
    EXPECT_EQ(screen->stepLabel()->text(), "step_3");
    EXPECT_TRUE(screen->viewLandmarksPointPreview()->isHidden());
    EXPECT_TRUE(screen->recordSequenceInProgress());
    // The face tracker is stopped before the countdown, yet the session that records has to be
    // there.
    EXPECT_FALSE(outside()->isStarted());
    ASSERT_TRUE(screen->tracker()->session());

    record(1s);
    tapAnimation();  // during the countdown: nothing
    EXPECT_EQ(stage(), 8);
    // The two calls make 31 + 61 = 92 steps. The 3 s countdown ends within the 91st, as 90 steps
    // reach only 2.99997 s. One frame therefore falls into the recording already, and the next two
    // calls add 31 each: 1 + 31 + 31 = 63.
    record(2s);
    ASSERT_EQ(stage(), 16);
    EXPECT_FALSE(screen->readAloudLabel()->isHidden());
    EXPECT_FALSE(screen->dimmerView()->isHidden());
    record(1s);
    ASSERT_TRUE(window.snapshot(1).writePng(captureScreenshotPath("selfie-stage16")));
    record(1s);
    tapAnimation();
    EXPECT_EQ(stage(), 32);
    EXPECT_FALSE(screen->recordSequenceInProgress());
    EXPECT_EQ(screen->hintDownLabel()->text(), "");
    finishMovie();
    std::lock_guard lock(mutex);
    // Ending by a tap must hand over one movie, not one for the tap and another for the time
    // limit.
    ASSERT_EQ(converted.size(), 1u);
    ASSERT_TRUE(converted[0]);
    const auto probe = avtest::ffprobe(*converted[0]);
    ASSERT_TRUE(probe);
    // About two seconds: the 63 frames pumped from the recording's start to the tap, at 30 a second.
    EXPECT_NEAR(probe->duration, 2.1, 0.05);
}

TEST_F(SelfieScreen, WithoutATrackerTheCountdownStartsAtOnceAndSixSecondsAreRecorded) {
    show(false);
    // Stages 1, 2 and 4 need face results, so without a tracker they are passed over.
    EXPECT_EQ(stage(), 8);
    EXPECT_TRUE(screen->recordSequenceInProgress());
    EXPECT_FALSE(screen->dimmerView()->isHidden());  // stage 1 never ran
    record(3s);
    EXPECT_EQ(stage(), 16);
    // This takes 178 steps, 269 with the 91 of the countdown, which is 8.967 s and just short of 3
    // + 6 = 9 s. The 7 steps of the next call pass that mark and end the recording.
    record(5900ms);
    EXPECT_EQ(stage(), 16);
    record(200ms);
    EXPECT_EQ(stage(), 32);
    tapAnimation();  // after the end: nothing
    EXPECT_EQ(stage(), 32);
    finishMovie();
    std::lock_guard lock(mutex);
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_NEAR(avtest::ffprobe(*converted[0]).value().duration, 6.0, 0.1);
}

TEST_F(SelfieScreen, ComingBackOrAnInterruptionRestartsTheSequence) {
    show();
    toStage4();
    swing(32, 10, true);
    record(3s);
    // Ending from outside leads to the same final stage as a tap or the time limit.
    screen->stopRecording();  // the owner ends it
    EXPECT_EQ(stage(), 32);

    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);  // the preview
    loop.runUntilIdle();
    // Going back makes the selfie screen appear again, and that is what restarts it at the face
    // stage with a second start of the tracker.
    navigation->popViewController(false);  // retake
    loop.runUntilIdle();
    EXPECT_EQ(stage(), 1);
    EXPECT_EQ(outside()->startCount(), 2);
    // The session of the first take must not keep running while the face is being tracked again.
    EXPECT_FALSE(screen->tracker()->session()->isRunning());
    feed(face(0));
    EXPECT_EQ(stage(), 2);

    // An interruption only arms the restart. The stage stays as it is until the app becomes
    // active.
    screen->recordingWasInterrupted();
    feed(face(0));
    EXPECT_EQ(stage(), 2);                                    // waits for the app to become active
    // Going through Inactive first makes the next line a real change of state, which is what the
    // screen waits for.
    ui::setApplicationState(ui::ApplicationState::Inactive);  // the app comes back
    ui::setApplicationState(ui::ApplicationState::Active);
    loop.runUntilIdle();
    EXPECT_EQ(stage(), 1);
    ui::setApplicationState(ui::ApplicationState::Inactive);  // the app comes back
    ui::setApplicationState(ui::ApplicationState::Active);
    loop.runUntilIdle();
    // The starts so far are the first showing, the retake and the one restart after the
    // interruption. A restart that stayed armed would make it four.
    EXPECT_EQ(outside()->startCount(), 3);  // the second activation is not taken
}

}  // namespace
