// The face tracker behind "TrackingImpl" on a real portrait (scikit-image's astronaut) as the
// front camera, and its results as the selfie screen reads them.
#include "plugins/facetracker/QVFaceTrackingImpl.h"

#include "platform/av/CaptureOutput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/preview/testing/CaptureScreenshot.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/capture/selfie/Triple.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/core/facade/QVFacade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

namespace {

constexpr const char* kPortrait = "portrait:/usr/lib/python3/dist-packages/skimage/data/astronaut.png@225,130,93";

class FaceTrackingImpl : public testing::Test {
protected:
    void SetUp() override {
        if (!facescan::FaceAnalyzer::modelInstalled() ||
            !std::filesystem::exists("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"))
            GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        av::DeviceRegistry::shared().removeAll();
    }
    void TearDown() override {
        QVFaceTrackingImpl::unregisterClass();
        av::DeviceRegistry::shared().removeAll();
    }
};

}  // namespace

TEST_F(FaceTrackingImpl, ReportsTheRealFaceInTheRowsTheSelfieScreenReads) {
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front, kPortrait));
    ASSERT_TRUE(QVFaceTrackingImpl::registerClass());
    const auto cls = runtime::classConformingTo<QVFaceTrackerImplClass>(kQVFaceTrackerClassName);
    ASSERT_TRUE(cls);
    auto tracker = std::dynamic_pointer_cast<QVFaceTrackingImpl>(cls->createInstance());
    ASSERT_TRUE(tracker);
    std::mutex mutex;
    std::vector<nlohmann::json> results, landmarks;
    std::vector<int> widths;
    tracker->setOnResultAvailable([&](const av::FramePtr& frame, const nlohmann::json& result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
        landmarks.push_back(tracker->landmarks());
        widths.push_back(frame->width);
    });
    tracker->start();
    const auto session = tracker->captureSession();
    ASSERT_TRUE(session);
    for (int i = 0; i < 8; ++i) {
        session->pumpFrame();
        tracker->waitUntilIdle();
    }
    tracker->stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 8U);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto value = QVRLFaceTracker::valueFromResult(results[i]);
        EXPECT_TRUE(value.tracked) << i;
        EXPECT_GT(value.confidence, 0.5) << i;
        EXPECT_NEAR(value.w * value.w + value.x * value.x + value.y * value.y + value.z * value.z, 1.0, 1e-6);
        ASSERT_EQ(landmarks[i].size(), 68U);
        EXPECT_EQ(widths[i], 480);
        // Mirrored like the picture the screen shows: the eye on the picture's left is the
        // face's right eye, points 36-41 now stand right of points 42-47.
        EXPECT_GT(landmarks[i][36][0].get<double>(), landmarks[i][45][0].get<double>());
        EXPECT_NEAR(landmarks[i][30][0].get<double>(), 240, 40);
    }
}

TEST_F(FaceTrackingImpl, WithoutAFrontCameraNothingIsDelivered) {
    ASSERT_TRUE(QVFaceTrackingImpl::registerClass());
    auto tracker = std::make_shared<QVFaceTrackingImpl>();
    int results = 0;
    tracker->setOnResultAvailable([&](const av::FramePtr&, const nlohmann::json&) { ++results; });
    tracker->start();
    EXPECT_FALSE(tracker->captureSession());
    tracker->stop();
    EXPECT_EQ(results, 0);
    // A frame without a face is reported as not tracked.
    av::Frame grey;
    grey.width = 480;
    grey.height = 640;
    grey.bgra.assign(480 * 640 * 4, 128);
    nlohmann::json last;
    tracker->setOnResultAvailable([&](const av::FramePtr&, const nlohmann::json& r) { last = r; });
    tracker->processFrame(std::make_shared<av::Frame>(grey));
    EXPECT_FALSE(QVRLFaceTracker::valueFromResult(last).tracked);
    EXPECT_TRUE(tracker->landmarks().empty());
}

// The portrait turned and nodded as the front camera's cycle does, read through the tracker's
// rows as the selfie screen reads them: each movement with its sign, large enough that the
// screen's swing of it passes the screen's limit, and without moving the other angle that far.
TEST_F(FaceTrackingImpl, ReadsThePortraitsTurnAndNodPastTheSelfieScreensLimits) {
    struct Case {
        double yaw, pitch, width;
    };
    // A side to side swing of amplitude A has a deviation of A / sqrt(2).
    const double turnPast = QVRLVideoViewController::kTurnDeviationLimit * std::sqrt(2.0);
    const double nodPast = QVRLVideoViewController::kNodDeviationLimit * std::sqrt(2.0);
    const auto read = [](const Case& c) {
        av::PortraitOptions options;
        options.photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
        options.faceX = 225, options.faceY = 130, options.faceWidth = 93;
        options.poses = {{.yaw = c.yaw, .pitch = c.pitch, .faceWidth = c.width, .dx = 0, .dy = 0}};
        auto source = av::makePortraitSource(options);
        auto tracker = std::make_shared<QVFaceTrackingImpl>();
        nlohmann::json rows;
        tracker->setOnResultAvailable([&](const av::FramePtr&, const nlohmann::json& r) { rows = r; });
        tracker->processFrame(
            std::make_shared<av::Frame>(av::orientedFrame(*source->nextFrame(), av::VideoOrientation::Portrait)));
        const auto v = QVRLFaceTracker::valueFromResult(rows);
        EXPECT_TRUE(v.tracked) << c.yaw << " " << c.pitch << " " << c.width;
        const auto angles = Triple::quaternion2EulerianAngle(v.w, v.x, v.y, v.z);
        return std::pair{angles.third, angles.second};  // the turn, the nod
    };
    for (const double width : {170.0, 320.0}) {  // from afar and close by, as the face scan wants
        const auto [turn0, nod0] = read({0, 0, width});
        const Case cases[] = {{25, 0, width}, {-25, 0, width}, {0, 14, width}, {0, -14, width}};
        for (const auto& c : cases) {
            if (width > 170 && c.yaw + c.pitch < 0) continue;  // one direction is enough close by
            const auto [turn, nod] = read(c);
            const double moved = c.yaw != 0 ? turn - turn0 : nod - nod0;
            const double other = c.yaw != 0 ? nod - nod0 : turn - turn0;
            const double commanded = c.yaw != 0 ? c.yaw : c.pitch;
            SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " width " << width
                                            << ": turn " << turn - turn0 << ", nod " << nod - nod0);
            EXPECT_GT(moved * commanded, 0);
            EXPECT_GT(std::abs(moved), c.yaw != 0 ? turnPast : nodPast);
            EXPECT_LT(std::abs(other), c.yaw != 0 ? QVRLVideoViewController::kNodDeviationLimit
                                                  : QVRLVideoViewController::kTurnDeviationLimit);
        }
    }
}

namespace {

// The selfie screen over the face tracker and the portrait's cycle, in virtual time.
class RealFaceSelfieScreen : public FaceTrackingImpl {
protected:
    void SetUp() override {
        FaceTrackingImpl::SetUp();
        if (IsSkipped()) return;
        previousProfile_ = ui::DeviceProfile::current();
        ui::DeviceProfile::setCurrent(ui::DeviceProfile::phoneX());
        QVFacade::configureForApplicant("applicant", "token", "en", "", "localhost");
        ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front, kPortrait));
        ASSERT_TRUE(av::DeviceRegistry::shared().addMicrophone("tone:440"));
        ASSERT_TRUE(QVFaceTrackingImpl::registerClass());
    }
    void TearDown() override {
        if (screen_) {
            if (const auto session = screen_->tracker()->session()) session->stopRunning();
            screen_->tracker()->tracker()->stop();
        }
        ui::DeviceProfile::setCurrent(previousProfile_);
        FaceTrackingImpl::TearDown();
    }

    ui::DeviceProfile previousProfile_ = ui::DeviceProfile::current();
    dispatch::TestRunLoop loop_;
    ui::Window window_{ui::DeviceProfile::phoneX()};
    std::shared_ptr<QVRLVideoViewController> screen_;
    std::shared_ptr<ui::NavigationController> navigation_;
};

}  // namespace

// The portrait's turns and nods take the screen through its stages on the tracker's own pose, with
// the landmark dots on the face; a picture of each stage.
TEST_F(RealFaceSelfieScreen, ThePortraitsTurnAndNodPassTheStagesWithTheDotsOnTheFace) {
    using namespace std::chrono_literals;
    screen_ = std::make_shared<QVRLVideoViewController>(std::make_shared<QVVideoRecorder>(), "My name is Jane");
    navigation_ = std::make_shared<ui::NavigationController>(screen_);
    window_.setRootViewController(navigation_);
    window_.makeKeyAndVisible();
    loop_.runUntilIdle();
    window_.layoutIfNeeded();
    const auto tracker = std::dynamic_pointer_cast<QVFaceTrackingImpl>(screen_->tracker()->tracker());
    ASSERT_TRUE(tracker);
    const auto session = tracker->captureSession();
    ASSERT_TRUE(session);
    const auto stage = [&] { return screen_->currentStage().value_or(0); };
    const auto shoot = [&](int shown) {
        ui::finishAnimations(*window_.layer());
        EXPECT_TRUE(
            window_.snapshot(1).writePng(captureScreenshotPath("selfie-real-face-stage" + std::to_string(shown))));
    };
    shoot(stage());                            // the first stage, before the camera's first picture
    std::vector<std::pair<int, int>> reached;  // stage, frame
    int shotPending = -1, frame = 0;
    for (; frame < 420 && stage() < QVSelfieStagePrepareRecording; ++frame) {
        session->pumpFrame();
        tracker->waitUntilIdle();
        loop_.advance(33'333us);
        if (reached.empty() || reached.back().first != stage()) reached.emplace_back(stage(), frame), shotPending = 3;
        // A few frames into a stage, so the dots and the hint show it.
        if (shotPending >= 0 && shotPending-- == 0) shoot(stage());
    }
    shoot(stage());
    std::vector<int> stages;
    for (const auto& [s, at] : reached) stages.push_back(s);
    EXPECT_EQ(stages, (std::vector<int>{QVSelfieStageTurnSideways, QVSelfieStageNod, QVSelfieStagePrepareRecording}));
    // The turn is passed while the portrait turns, the nod while it nods (frames 60-180, 180-270).
    ASSERT_EQ(reached.size(), 3U);
    EXPECT_GE(reached[1].second, 60);
    EXPECT_LT(reached[1].second, 180);
    EXPECT_GE(reached[2].second, 180);
    EXPECT_LT(reached[2].second, 270);
}
