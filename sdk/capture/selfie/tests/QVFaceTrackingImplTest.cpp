// The face tracker behind "TrackingImpl" on a real portrait (scikit-image's astronaut) as the
// front camera, and its results as the selfie screen reads them.
#include "sdk/capture/selfie/tracking/QVFaceTrackingImpl.h"

#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/runtime/Registry.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace {

// The path before the "@" has to stay the same as the one SetUp looks for, or the test would run
// without its picture when it should be skipped.
constexpr const char* kPortrait = "portrait:/usr/lib/python3/dist-packages/skimage/data/astronaut.png@225,130,93";

class FaceTrackingImpl : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, but gtest still
        // calls TearDown, which therefore has to cope with nothing being registered.
        if (!facescan::FaceAnalyzer::modelInstalled() ||
            !std::filesystem::exists("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"))
            GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        av::DeviceRegistry::shared().removeAll();
    }
    void TearDown() override {
        // The class registry is shared by the process; a class left in it would be found by name
        // in later tests.
        QVFaceTrackingImpl::unregisterClass();
        av::DeviceRegistry::shared().removeAll();
    }
};

}  // namespace

TEST_F(FaceTrackingImpl, ReportsTheRealFaceInTheRowsTheSelfieScreenReads) {
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front, kPortrait));
    ASSERT_TRUE(QVFaceTrackingImpl::registerClass());
    // The tracker is looked up by class name and protocol, not built directly, so registration and
    // lookup are tested too. The cast afterwards gives access to what only the concrete class
    // offers, such as its landmarks.
    const auto cls = runtime::classConformingTo<QVFaceTrackerImplClass>(kQVFaceTrackerClassName);
    ASSERT_TRUE(cls);
    auto tracker = std::dynamic_pointer_cast<QVFaceTrackingImpl>(cls->createInstance());
    ASSERT_TRUE(tracker);
    std::mutex mutex;
    std::vector<nlohmann::json> results, landmarks;
    std::vector<int> widths;
    // The landmarks are read inside the handler, while they still belong to the frame being
    // reported; read after the loop, they would be the last frame's eight times over. The mutex
    // guards the vectors in case the handler runs on another thread.
    tracker->setOnResultAvailable([&](const av::FramePtr& frame, const nlohmann::json& result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
        landmarks.push_back(tracker->landmarks());
        widths.push_back(frame->width);
    });
    tracker->start();
    // The session is asked for after start; the other test shows that it can be absent even then.
    const auto session = tracker->captureSession();
    ASSERT_TRUE(session);
    for (int i = 0; i < 8; ++i) {
        session->pumpFrame();
        // Waiting after each frame keeps a new one from arriving while the last is still being
        // analysed, so eight pumps give exactly eight results.
        tracker->waitUntilIdle();
    }
    tracker->stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(results.size(), 8U);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto value = QVRLFaceTracker::valueFromResult(results[i]);
        EXPECT_TRUE(value.tracked) << i;
        EXPECT_GT(value.confidence, 0.5) << i;
        // The four values form a rotation quaternion, which has to have length 1.
        EXPECT_NEAR(value.w * value.w + value.x * value.x + value.y * value.y + value.z * value.z, 1.0, 1e-6);
        // Fatal, because the checks below index points up to 45.
        ASSERT_EQ(landmarks[i].size(), 68U);
        EXPECT_EQ(widths[i], 480);
        // Mirrored like the picture the screen shows: the eye on the picture's left is the
        // face's right eye, points 36-41 now stand right of points 42-47.
        EXPECT_GT(landmarks[i][36][0].get<double>(), landmarks[i][45][0].get<double>());
        // Point 30 is the tip of the nose in the 68-point scheme. Half of the 480 wide picture is
        // 240, so it may lie between 200 and 280.
        EXPECT_NEAR(landmarks[i][30][0].get<double>(), 240, 40);
    }
}

TEST_F(FaceTrackingImpl, WithoutAFrontCameraNothingIsDelivered) {
    ASSERT_TRUE(QVFaceTrackingImpl::registerClass());
    auto tracker = std::make_shared<QVFaceTrackingImpl>();
    int results = 0;
    tracker->setOnResultAvailable([&](const av::FramePtr&, const nlohmann::json&) { ++results; });
    tracker->start();
    // Starting without a camera is no error for the caller: there is simply no session, and stop
    // can still be called.
    EXPECT_FALSE(tracker->captureSession());
    tracker->stop();
    EXPECT_EQ(results, 0);
    // A frame without a face is reported as not tracked.
    av::Frame grey;
    grey.width = 480;
    grey.height = 640;
    // Four bytes a pixel, 480 * 640 * 4 = 1,228,800 in all, each with the same value, so the
    // picture has no edges in which a face could be found.
    grey.bgra.assign(480 * 640 * 4, 128);
    nlohmann::json last;
    tracker->setOnResultAvailable([&](const av::FramePtr&, const nlohmann::json& r) { last = r; });
    // The frame goes straight into the tracker without a session. The result is read on the next
    // line with no wait, so the handler has to have run by the time this call returns.
    tracker->processFrame(std::make_shared<av::Frame>(grey));
    EXPECT_FALSE(QVRLFaceTracker::valueFromResult(last).tracked);
    EXPECT_TRUE(tracker->landmarks().empty());
}
