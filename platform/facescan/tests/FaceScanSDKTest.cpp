// The face-scan engine: readiness that always answers, and scans of a real portrait through the
// front camera of the capture stand-in.
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/facescan/FaceMap.h"
#include "platform/facescan/FaceScanSDK.h"
#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/ui/ApplicationState.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <random>

using namespace std::chrono_literals;

namespace {

// The test for installed data looks for this path, and kPortrait names the same photo, so one
// check covers both.
const std::filesystem::path kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
// The three numbers after the @ are the same values that later tests put into faceX, faceY and
// faceWidth of PortraitOptions for this photo.
constexpr const char* kPortrait = "portrait:/usr/lib/python3/dist-packages/skimage/data/astronaut.png@225,130,93";

// It counts calls instead of setting a flag, so an observer told twice shows up as 2 and fails the
// checks for exactly one.
struct ReadyCounter final : facescan::ZoomReadinessObserver {
    int told = 0;
    void zoomDidBecomeReady() override { ++told; }
};

// Plays both delegate roles of a scan. It does not answer inside the callback but keeps the
// callback in `pending`, so a test can inspect the result first and then choose between succeed,
// retry and cancel.
struct Processor final : facescan::ZoomSessionDelegate, facescan::ZoomFaceMapProcessorDelegate {
    std::vector<facescan::ZoomSessionResult> results;
    // Null until the first result arrives, then replaced by each new one, so it belongs to the
    // last entry of `results`.
    std::shared_ptr<facescan::ZoomFaceMapResultCallback> pending;
    int completed = 0;
    void processZoomSessionResultWhileZoomWaits(const facescan::ZoomSessionResult& result,
                                                std::shared_ptr<facescan::ZoomFaceMapResultCallback> c) override {
        results.push_back(result);
        pending = std::move(c);
    }
    void onZoomSessionComplete() override { ++completed; }
};

// A camera whose first picture never comes until released.
class StuckSource final : public av::FrameSource {
public:
    // The mutex in the pair guards the bool. The pair is shared because the test opens the gate
    // while a thread may still be inside nextFrame().
    explicit StuckSource(std::shared_ptr<std::pair<std::mutex, bool>> gate) : gate_(std::move(gate)) {}
    // Blocks its caller until the gate is open and then returns null, which means no picture, so
    // this source never yields a frame at all.
    av::FramePtr nextFrame() override {
        for (;;) {
            {
                // The inner block ends the lock before the sleep; held across it, the lock would
                // keep the test waiting when it wants to open the gate.
                std::lock_guard lock(gate_->first);
                if (gate_->second) return nullptr;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    std::string name() const override { return "stuck"; }

private:
    std::shared_ptr<std::pair<std::mutex, bool>> gate_;
};

// The device registry, the services and the default frame interval are shared by the whole
// process, so each test starts by setting them afresh and then registers the cameras it needs.
class FaceScanEngine : public testing::Test {
protected:
    void SetUp() override {
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        av::DeviceRegistry::shared().removeAll();
        ui::Services::reset();
    }
    // The order matters: a check still in flight finishes first, then the loop runs what it
    // posted, and only then do the cameras go. A test that blocks a camera has to open its gate
    // before it ends.
    void TearDown() override {
        facescan::FaceScanSDK::waitUntilChecked();
        loop_.runUntilIdle();
        av::DeviceRegistry::shared().removeAll();
    }
    bool faceDataInstalled() const {
        return facescan::FaceAnalyzer::modelInstalled() && std::filesystem::exists(kAstronaut);
    }
    // Waits for the engine's check and returns the status it ended with, also expecting that a new
    // observer is told exactly once. Waiting comes before running the loop, because the loop would
    // otherwise go idle before the answer had been posted to it.
    int readiness(const std::shared_ptr<facescan::FaceScanSDK>& sdk) {
        auto observer = std::make_shared<ReadyCounter>();
        sdk->addReadinessObserver(observer);
        facescan::FaceScanSDK::waitUntilChecked();
        loop_.runUntilIdle();
        EXPECT_EQ(observer->told, 1);
        return sdk->getStatus();
    }

    // A ready engine whose front camera shows `frame` over and over, its sessions 5 s long.
    std::shared_ptr<facescan::FaceScanSDK> showingStill(const av::Frame& frame,
                                                        facescan::FaceScanSDK::Settings settings = {}) {
        // The factory captures the frame by value, since the registry keeps the device after this
        // call returns and each opening builds a new source from that copy. The camera is
        // registered before the readiness check, which fails without a front camera.
        av::DeviceRegistry::shared().addDevice(
            av::CaptureDevice::camera("still", "Still", av::DevicePosition::Front,
                                      [frame](foundation::Error*) { return av::makeStillFrameSource(frame); }));
        auto sdk = facescan::FaceScanSDK::create(settings);
        EXPECT_EQ(readiness(sdk), facescan::kZoomSDKStatusReady);
        auto custom = std::make_shared<facescan::ZoomCustomization>();
        // At 33 ms a frame, 5 s is reached with the 152nd frame: 100 frames (3.3 s) stay inside
        // the session and 200 frames (6.6 s) run past its end.
        custom->sessionTimerCustomization.livenessCheckNoInteractionTimeout = 5;
        sdk->setCustomization(custom);
        return sdk;
    }

    // Presents a scan screen and feeds it the front camera's frames, 30 a second, until it has
    // posted a result or `frames` have gone.
    std::shared_ptr<facescan::FaceScanSessionVC> scan(const std::shared_ptr<facescan::FaceScanSDK>& sdk,
                                                      const std::shared_ptr<Processor>& processor, int frames) {
        // The processor is passed twice because it is both the session delegate and the face map
        // processor. The cast gives the tests access to the phase, the labels and the capture
        // session.
        auto vc = std::static_pointer_cast<facescan::FaceScanSessionVC>(sdk->createSessionVC(processor, processor));
        window_.rootViewController()->presentViewController(vc, false);
        // Lets the work posted by presenting the screen run before pump() asks for the capture
        // session.
        loop_.runUntilIdle();
        pump(vc, processor, frames);
        return vc;
    }
    // Can be called repeatedly on one scan, to check its state part of the way through and then go
    // on.
    void pump(const std::shared_ptr<facescan::FaceScanSessionVC>& vc, const std::shared_ptr<Processor>& processor,
              int frames) {
        // Only a result that arrives during this call ends the loop, so results left by earlier
        // scans of the same processor do not stop it at once.
        const std::size_t before = processor->results.size();
        for (int i = 0; i < frames && processor->results.size() == before; ++i) {
            // Asked for anew on each turn, because the screen may have no session; then there is
            // nothing left to feed and the loop stops.
            const auto session = vc->captureSession();
            if (!session) break;
            session->pumpFrame();
            // The analysis of this frame has to end before the clock moves; otherwise the number
            // of frames judged in a given virtual time would depend on the speed of the machine.
            vc->waitUntilAnalysed();
            // Virtual time, not a sleep: 20 frames make 660 ms and 100 frames 3.3 s, however long
            // the analysis really takes.
            loop_.advance(33ms);
        }
        loop_.runUntilIdle();
    }

    // Declared before the window, so it is constructed first and destroyed last, and the window
    // has a loop for its whole life.
    dispatch::TestRunLoop loop_;
    ui::Window window_;
    // Members are initialised in the order of their declaration, so this constructor runs after
    // window_ exists and gives it the root controller that scan() presents on.
    struct WindowSetUp {
        explicit WindowSetUp(ui::Window& w) {
            w.setRootViewController(std::make_shared<ui::ViewController>());
            w.makeKeyAndVisible();
        }
    } windowSetUp_{window_};
};

}  // namespace

// Holding still is judged at the face's own scale: the landmarks of a small or soft face jump
// each by itself, which is no movement; a face that moves or comes closer moves them all.
TEST(FaceScanStillness, JitterOfSingleLandmarksIsStillAMovingFaceIsNot) {
    // Builds a face from the synthetic landmarks, scaled about (240, 320), the middle of a 480 by
    // 640 frame. `dx` and `jitter` are fractions of the scaled face's width, so 0.05 means the
    // same relative move for a small face as for a large one.
    const auto faceAt = [](double scale, double dx, double jitter, unsigned seed) {
        facescan::FaceObservation face;
        face.found = true;
        const auto points = av::syntheticFaceLandmarks(480, 640, {});
        double minX = 1e9, maxX = -1e9;
        for (const auto& [x, y] : points) minX = std::min(minX, x), maxX = std::max(maxX, x);
        // The width comes from the spread of the landmarks themselves, so it follows whatever
        // shape the synthetic face has.
        const double width = (maxX - minX) * scale;
        // Fixed seeds make runs repeatable, while different seeds within a pair keep the two faces
        // from jumping in step, which would cancel out in the comparison.
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> jump(-jitter * width, jitter * width);
        // `dx` adds the same shift to each point, whereas jump() is drawn anew for each
        // coordinate. That is the difference between a moving face and noisy landmarks.
        for (std::size_t i = 0; i < face.points.size(); ++i)
            face.points[i] = {240 + (points[i].first - 240) * scale + dx * width + jump(random),
                              320 + (points[i].second - 320) * scale + jump(random)};
        // The box grows with the scale but follows neither `dx` nor the jitter; in the sideways
        // cases only the points move.
        face.box = {240 - width / 2, 200, width, width};
        return face;
    };
    // `after` stands before `before` to match the argument order of movement().
    struct Case {
        const char* what;
        facescan::FaceObservation after, before;
        bool still;
    };
    // The fifth case is the hardest: the face moves by 5 % while single landmarks also jump by up
    // to 5 %, so the size of one jump cannot decide; the shift common to all points has to.
    const Case cases[] = {
        {"held still", faceAt(1, 0, 0, 1), faceAt(1, 0, 0, 2), true},
        // Each point jumps by up to 5 % of the face's width: a 36 px face's landmarks, a pixel or two.
        {"small face, landmarks jittering", faceAt(0.2, 0, 0.05, 3), faceAt(0.2, 0, 0.05, 4), true},
        {"soft face, landmarks jittering", faceAt(1, 0, 0.05, 5), faceAt(1, 0, 0.05, 6), true},
        {"moved sideways by 5 %", faceAt(1, 0.05, 0, 7), faceAt(1, 0, 0, 8), false},
        {"small face moved by 5 %", faceAt(0.2, 0.05, 0.05, 9), faceAt(0.2, 0, 0.05, 10), false},
        {"came 15 % closer", faceAt(1.15, 0, 0, 11), faceAt(1, 0, 0, 12), false},
    };
    // Still means strictly below kStillLimit. The measured movement is printed with a failure, to
    // show how far a case is from the limit.
    for (const auto& c : cases)
        EXPECT_EQ(facescan::FaceScanSessionVC::movement(c.after, c.before) < facescan::FaceScanSessionVC::kStillLimit,
                  c.still)
            << c.what << ": " << facescan::FaceScanSessionVC::movement(c.after, c.before);
}

TEST_F(FaceScanEngine, ReadinessAlwaysAnswersWithTheReason) {
    // Each step below creates its own engine, so an answer found earlier cannot stand in for the
    // one being tested.
    auto& devices = av::DeviceRegistry::shared();
    // No front camera.
    EXPECT_EQ(readiness(facescan::FaceScanSDK::create()), facescan::kFaceScanStatusCameraFailed);
    // Camera access denied.
    ASSERT_TRUE(devices.addCamera(av::DevicePosition::Front, "face"));
    // Denies each media type, whatever is asked for.
    struct Denied final : ui::MediaAuthorization {
        ui::AuthorizationStatus status(ui::MediaType) const override { return ui::AuthorizationStatus::Denied; }
    };
    // A front camera is registered by now, so the refusal is the only new reason the check can
    // report; the status must name it and not a missing camera.
    ui::Services::shared().authorization = std::make_shared<Denied>();
    EXPECT_EQ(readiness(facescan::FaceScanSDK::create()), facescan::kFaceScanStatusCameraDenied);
    // Takes the refusal away again, as the ready case below needs access to the camera.
    ui::Services::reset();
    // A camera and the model: ready.
    if (facescan::FaceAnalyzer::modelInstalled()) {
        EXPECT_EQ(readiness(facescan::FaceScanSDK::create()), facescan::kZoomSDKStatusReady);
    }
}

TEST_F(FaceScanEngine, ACameraThatNeverAnswersFailsWithinTheReadyTime) {
    // Value-initialised, so the bool starts as false and the gate is closed.
    auto gate = std::make_shared<std::pair<std::mutex, bool>>();
    av::DeviceRegistry::shared().addDevice(
        av::CaptureDevice::camera("stuck", "Stuck camera", av::DevicePosition::Front,
                                  [gate](foundation::Error*) { return std::make_unique<StuckSource>(gate); }));
    auto sdk = facescan::FaceScanSDK::create({.readyTimeout = 5s});
    loop_.setRealTimeout(20ms);  // the stuck check stays in flight: let virtual time move
    auto observer = std::make_shared<ReadyCounter>();
    // The check is started before the observer is added, which shows that an observer joining a
    // check under way is told as well.
    sdk->preload();
    sdk->addReadinessObserver(observer);
    // One second short of the 5 s allowed: nobody has been told and the status is still 0.
    loop_.advance(4s);
    EXPECT_EQ(observer->told, 0);
    EXPECT_EQ(sdk->getStatus(), 0);
    // 4 s + 1 s reaches readyTimeout exactly. The observer gets its answer although the camera's
    // thread is still blocked in nextFrame().
    loop_.advance(1s);
    EXPECT_EQ(observer->told, 1);
    EXPECT_EQ(sdk->getStatus(), facescan::kFaceScanStatusCameraFailed);
    {
        // The block gives the mutex back before waitUntilChecked(); if it were still held there,
        // the source could not take it to see the open gate, and the wait would never end.
        std::lock_guard lock(gate->first);
        gate->second = true;
    }
    facescan::FaceScanSDK::waitUntilChecked();
    loop_.runUntilIdle();
    EXPECT_EQ(sdk->getStatus(), facescan::kFaceScanStatusCameraFailed);  // the late answer is dropped
}

TEST_F(FaceScanEngine, ARealFaceHeldAtTwoDistancesMakesAFaceMapThatPasses) {
    if (!faceDataInstalled()) GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front, kPortrait));
    auto sdk = facescan::FaceScanSDK::create();
    ASSERT_EQ(readiness(sdk), facescan::kZoomSDKStatusReady);
    auto processor = std::make_shared<Processor>();
    // 20 frames, 660 ms, are enough for the first hold. The scan must then ask for a closer face
    // and not post a result yet.
    auto vc = scan(sdk, processor, 20);
    EXPECT_EQ(vc->phase(), facescan::FaceScanSessionVC::Phase::Near);
    EXPECT_EQ(vc->guidanceLabel()->text(), facescan::FaceScanSessionVC::kCloserText);
    // An upper bound of 13.2 s; the pump stops as soon as the result arrives.
    pump(vc, processor, 400);
    // Fatal on purpose, because the next line reads the first element.
    ASSERT_EQ(processor->results.size(), 1U);
    const auto& result = processor->results[0];
    EXPECT_EQ(result.status, facescan::kFaceScanSessionFaceMap);
    ASSERT_TRUE(result.faceMetrics && result.faceMetrics->faceMap);
    const auto map = facescan::FaceMap::decode(*result.faceMetrics->faceMap);
    ASSERT_TRUE(map);
    // The text form and the raw bytes are two copies of one map and must agree byte for byte.
    EXPECT_EQ(facescan::base64Decode(result.faceMetrics->faceMapBase64), result.faceMetrics->faceMap);
    // The audit trail: the first, middle and last frame of the hold that completed the scan.
    const auto& audit = result.faceMetrics->auditTrailCompressedBase64;
    ASSERT_EQ(audit.size(), 3U);
    // Judges the decoded map and not the one in memory, so what is lost in encoding would count
    // against it.
    const auto verdict = facescan::judgeFaceMap(*map, audit.size());
    EXPECT_TRUE(verdict.passed) << verdict.reason;
    // The sample photo is a real camera picture with the face in it.
    const auto jpeg = facescan::base64Decode(audit.back());
    ASSERT_TRUE(jpeg);
    const auto photo = ui::Image::fromData(*jpeg);
    EXPECT_EQ(photo.size().width, 480);
    // A second analyzer looks at the decoded picture, which proves that the face survived the JPEG
    // and base64 steps.
    auto analyzer = facescan::FaceAnalyzer(facescan::FaceAnalyzer::sharedModel());
    av::Frame frame;
    frame.width = 480;
    frame.height = 640;
    // The width and height set above have to describe these bytes, four for each pixel: 480 * 640
    // * 4 = 1228800.
    frame.bgra = photo.bgraBytes();
    EXPECT_TRUE(analyzer.analyze(frame).found);

    // The scan waits for this answer. Only after it, and a run of the loop, is the session
    // complete and the screen gone.
    processor->pending->onFaceMapResultSucceed();
    loop_.runUntilIdle();
    EXPECT_EQ(processor->completed, 1);
    EXPECT_EQ(window_.rootViewController()->presentedViewController(), nullptr);
}

// A face that keeps breaking off its hold (still for two frames, then a jump) for the whole
// session: the scan never completes, and what it keeps for a face map stays bounded.
TEST_F(FaceScanEngine, HoldsBrokenOffKeepNothingForTheAuditTrail) {
    if (!faceDataInstalled()) GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
    auto portrait = av::makeFrameSource(kPortrait);
    std::vector<av::FramePtr> frames;
    // Three frames of the steady face; the fourth, added below, shows it with another width and
    // shifted by 40, which breaks the hold.
    for (int i = 0; i < 3; ++i) frames.push_back(portrait->nextFrame());
    av::PortraitOptions moved;
    moved.photo = kAstronaut;
    moved.faceX = 225, moved.faceY = 130, moved.faceWidth = 93;
    moved.poses = {{.yaw = 0, .pitch = 0, .faceWidth = 170, .dx = 40, .dy = 0}};
    frames.push_back(av::makePortraitSource(moved)->nextFrame());
    // The factory copies the vector, and each opening gets a Cycle with its own index, so the
    // readiness check does not shift the sequence that the scan sees.
    av::DeviceRegistry::shared().addDevice(
        av::CaptureDevice::camera("jumpy", "Jumpy", av::DevicePosition::Front, [frames](foundation::Error*) {
            struct Cycle final : av::FrameSource {
                std::vector<av::FramePtr> frames;
                std::size_t next = 0;
                // With four frames the index runs 0, 1, 2, 3, 0, so the jump comes back on every
                // fourth picture.
                av::FramePtr nextFrame() override { return frames[next++ % frames.size()]; }
                std::string name() const override { return "jumpy"; }
            };
            auto source = std::make_unique<Cycle>();
            source->frames = frames;
            return source;
        }));
    auto sdk = facescan::FaceScanSDK::create();
    ASSERT_EQ(readiness(sdk), facescan::kZoomSDKStatusReady);
    auto processor = std::make_shared<Processor>();
    // 6.6 s of virtual time. The phase stays Far below because no hold lasts long enough to lead
    // on to Near.
    auto vc = scan(sdk, processor, 200);
    EXPECT_TRUE(processor->results.empty());
    EXPECT_EQ(vc->phase(), facescan::FaceScanSessionVC::Phase::Far);
    // Zero, not merely a small number: a broken hold gives up its frames and crops instead of
    // adding them to those of the next one.
    EXPECT_EQ(vc->auditFrameCount(), 0U);
    EXPECT_EQ(vc->cropCount(), 0U);
}

// The scan screen's look: the guidance on the feedback gradient in a rounded panel clear of the
// oval, and the picture dimmed outside the oval even where the overlay colour is clear.
TEST_F(FaceScanEngine, TheGuidanceStandsClearOfTheOvalAndTheOutsideIsDimmed) {
    // A white wall as the camera's picture: inside the oval white, outside dimmed.
    av::Frame white;
    white.width = 640;
    white.height = 480;
    // 255 in each of the four bytes of a pixel is opaque white, so a darker pixel in the snapshot
    // can only come from what the screen draws over the picture.
    white.bgra.assign(640 * 480 * 4, 255);
    av::DeviceRegistry::shared().addDevice(
        av::CaptureDevice::camera("white", "White", av::DevicePosition::Front,
                                  [white](foundation::Error*) { return av::makeStillFrameSource(white); }));
    auto sdk = facescan::FaceScanSDK::create();
    auto custom = std::make_shared<facescan::ZoomCustomization>();
    // With a clear overlay colour the dimming checked below cannot come from the customization.
    custom->overlayCustomization.backgroundColor = ui::Color::clearColor();
    const std::vector<ui::Color> gradient = {ui::Color::rgba(0.1, 0.2, 0.7, 0.6), ui::Color::rgba(0.1, 0.3, 0.8, 0.65)};
    custom->feedbackCustomization.backgroundColor->colors = gradient;
    sdk->setCustomization(custom);
    // Each profile gets a window of its own in place of window_, since the oval and the safe area
    // depend on the device.
    for (const auto& profile : {ui::DeviceProfile::phone8(), ui::DeviceProfile::phoneX()}) {
        ui::Window window(profile);
        window.setRootViewController(std::make_shared<ui::ViewController>());
        window.makeKeyAndVisible();
        auto processor = std::make_shared<Processor>();
        auto vc = std::static_pointer_cast<facescan::FaceScanSessionVC>(sdk->createSessionVC(processor, processor));
        window.rootViewController()->presentViewController(vc, false);
        loop_.runUntilIdle();
        // Puts the white picture on screen before the snapshot is taken.
        for (int i = 0; i < 3; ++i) {
            vc->captureSession()->pumpFrame();
            vc->waitUntilAnalysed();
            loop_.advance(33ms);
        }
        loop_.runUntilIdle();
        const auto banner = vc->guidanceBanner()->frame();
        const auto oval = vc->ovalFrame();
        // Fatal, because an empty oval would make the positions compared and sampled below
        // meaningless.
        ASSERT_FALSE(oval.isEmpty());
        // The banner has to end above the oval, and the next check keeps it below the top safe
        // area inset.
        EXPECT_LE(banner.maxY(), oval.minY()) << "the guidance covers the oval";
        EXPECT_GE(banner.minY(), vc->view()->safeAreaInsets().top);
        EXPECT_GT(vc->guidanceBanner()->layer()->cornerRadius(), 0);
        const auto layers = vc->guidanceBanner()->layer()->sublayers();
        ASSERT_FALSE(layers.empty());
        // The gradient has to be the first sublayer.
        const auto* fill = dynamic_cast<const ui::GradientLayer*>(layers.front().get());
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->colors, gradient);
        // The positions below are used directly as pixel indices, which needs one pixel for each
        // point.
        const auto shot = window.snapshot(1);
        const auto bytes = shot.bgraBytes();
        // The plain mean of the three colour bytes, so their order does not matter. In an image
        // 100 pixels wide, (4, 10) starts at byte (10 * 100 + 4) * 4 = 4016.
        const auto luma = [&](double x, double y) {
            const auto* p = bytes.data() + (static_cast<std::size_t>(y) * shot.pixelWidth() + std::size_t(x)) * 4;
            return (p[0] + p[1] + p[2]) / 3.0;
        };
        // White inside the oval would be 255; the limit leaves room for small differences in
        // drawing.
        EXPECT_GT(luma(oval.midX(), oval.midY()), 240);
        // Near the left edge, just below the top of the oval, where its curve is still far away.
        // The second sample lies 8 below its lowest point.
        EXPECT_LT(luma(4, oval.minY() + 10), 140) << "the outside is not dimmed";
        EXPECT_LT(luma(oval.midX(), oval.maxY() + 8), 140) << "the outside is not dimmed";
        // The window ends with this turn of the loop, so the screen is dismissed and the pending
        // work run first.
        window.rootViewController()->dismissViewController(false);
        loop_.runUntilIdle();
    }
}

TEST_F(FaceScanEngine, ScansEndWithTheirSessionStatus) {
    if (!faceDataInstalled()) GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
    // One frame of the portrait, repeated.
    // A still picture never comes closer: the session time runs out with a face in view, which
    // is no inactivity.
    auto sdk = showingStill(*av::makeFrameSource(kPortrait)->nextFrame(), {.lockOutAfter = 2});
    auto processor = std::make_shared<Processor>();
    // 3.3 s of the 5 s session: the far hold is done, the closer face is asked for, and no result
    // is due yet.
    auto vc = scan(sdk, processor, 100);
    EXPECT_EQ(vc->guidanceLabel()->text(), facescan::FaceScanSessionVC::kCloserText);
    EXPECT_TRUE(processor->results.empty());
    // Passes 5 s about halfway through and stops there with the result.
    pump(vc, processor, 100);
    ASSERT_EQ(processor->results.size(), 1U);
    EXPECT_EQ(processor->results[0].status, facescan::kFaceScanSessionUnsuccessful);
    EXPECT_FALSE(processor->results[0].faceMetrics);
    // Retry starts a new scan; the cancel button ends it as cancelled.
    processor->pending->onFaceMapResultRetry();
    loop_.runUntilIdle();
    vc->cancelButton()->sendActions(ui::ControlEvent::TouchUpInside);
    // Checked without running the loop, so the cancel button has to post its result directly.
    ASSERT_EQ(processor->results.size(), 2U);
    EXPECT_EQ(processor->results[1].status, facescan::kFaceScanSessionCancelled);
    // The screen is the same, but each retry counts as a new session with an id of its own.
    EXPECT_NE(processor->results[1].sessionId, processor->results[0].sessionId);
    // A second retry in a row locks the engine out.
    processor->pending->onFaceMapResultRetry();
    loop_.runUntilIdle();
    // The lock does not stop the scan which the second retry has just started: it still posts the
    // context switch result below.
    EXPECT_TRUE(sdk->isLockedOut());
    EXPECT_EQ(sdk->getStatus(), facescan::kFaceScanStatusLockedOut);
    // Leaving the foreground.
    ui::setApplicationState(ui::ApplicationState::Background);
    // Being active again does not save the scan; having been in the background is enough to end
    // it.
    ui::setApplicationState(ui::ApplicationState::Active);
    loop_.runUntilIdle();
    ASSERT_EQ(processor->results.size(), 3U);
    EXPECT_EQ(processor->results[2].status, facescan::kFaceScanSessionContextSwitch);
    processor->pending->onFaceMapResultCancel();
    loop_.runUntilIdle();
    // Two retries and one cancel give a single completion, because a retry keeps the screen open.
    EXPECT_EQ(processor->completed, 1);
    // The lock lifts by itself as virtual time passes, with no call to the engine.
    loop_.advance(6min);
    EXPECT_FALSE(sdk->isLockedOut());
}

// A face turned away is asked to look at the camera (not to hold still, which it does) and the
// scan's trouble says so.
TEST_F(FaceScanEngine, AFaceTurnedAwayIsAskedToLookAtTheCamera) {
    if (!faceDataInstalled()) GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
    av::PortraitOptions turned{.photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                               .faceX = 225,
                               .faceY = 130,
                               .faceWidth = 93,
                               .poses = {{.yaw = 38, .faceWidth = 170}}};
    auto sdk = showingStill(*av::makePortraitSource(turned)->nextFrame());
    auto processor = std::make_shared<Processor>();
    // 30 frames are about 1 s, well inside the 5 s session, so the guidance is read while the scan
    // is still running.
    auto vc = scan(sdk, processor, 30);
    EXPECT_EQ(vc->problem(), facescan::FaceScanSessionVC::Problem::TurnedAway);
    EXPECT_EQ(vc->guidanceLabel()->text(), facescan::FaceScanSessionVC::kFacingText);
    EXPECT_EQ(facescan::FaceScanSessionVC::describe(vc->problem()), "the face is turned away from the camera");
}

TEST_F(FaceScanEngine, NoFaceInViewForTheSessionTimeIsATimeOut) {
    if (!faceDataInstalled()) GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
    av::Frame wall;                       // a plain wall, bright enough not to count as dark
    wall.width = 120, wall.height = 160;  // small: the face finder looks at it quickly
    wall.bgra.assign(std::size_t(120) * 160 * 4, 160);
    auto sdk = showingStill(wall);
    auto processor = std::make_shared<Processor>();
    // 6.6 s runs past the 5 s session. The still portrait ends as unsuccessful after the same
    // time; here no face was ever seen, so the status is a timeout.
    auto vc = scan(sdk, processor, 200);
    ASSERT_EQ(processor->results.size(), 1U);
    EXPECT_EQ(processor->results[0].status, facescan::kFaceScanSessionTimeout);
}

TEST_F(FaceScanEngine, ACameraThatStopsGivingPicturesEndsTheScan) {
    auto gate = std::make_shared<std::pair<std::mutex, bool>>();
    gate->second = true;  // answers at once, with nothing
    // Counts the openings to show that the scan tries the camera itself instead of relying on the
    // failed check.
    int opened = 0;
    av::DeviceRegistry::shared().addDevice(av::CaptureDevice::camera("dead", "Dead camera", av::DevicePosition::Front,
                                                                     [gate, &opened](foundation::Error*) {
                                                                         ++opened;
                                                                         return std::make_unique<StuckSource>(gate);
                                                                     }));
    auto sdk = facescan::FaceScanSDK::create();
    // A scan screen can be created even though the engine is not ready; the scan then reports the
    // failure through its own result.
    EXPECT_EQ(readiness(sdk), facescan::kFaceScanStatusCameraFailed);
    auto processor = std::make_shared<Processor>();
    auto vc = scan(sdk, processor, 3);
    // The pump moved the clock by 99 ms at most, so the failure is left to come from time passing
    // without pictures.
    loop_.advance(4s);
    ASSERT_EQ(processor->results.size(), 1U);
    EXPECT_EQ(processor->results[0].status, facescan::kFaceScanSessionCameraFailed);
    // At least one opening for the readiness check and one for the scan.
    EXPECT_GE(opened, 2);
}
