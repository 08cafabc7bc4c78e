/*
 * Runs the camera screen against a synthetic back camera, with a recording delegate in place of
 * the coordinator and a run loop whose clock the tests advance by hand. The fixture's show() puts
 * the screen in a window, after which a test plays the user or the document tracker and checks
 * what reached the delegate and the error report handler. Cameras, scripted failures and the
 * auto-capture setting are put in place before show(), since set-up happens while the view loads
 * and appears. Results of a still capture arrive from another thread, so tests wait for them with
 * waitUntil after moving the clock.
 */
#include <gtest/gtest.h>

#include "sdk/capture/preview/testing/CaptureScreenshot.h"

#include "platform/av/AVError.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/StillImageOutput.h"
#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/camera/QVCustomCameraViewController.h"
#include "sdk/capture/camera/QVHoleView.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/settings/KYCSettings_Document.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <atomic>
#include <filesystem>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Records what the camera tells its coordinator; photo() and photoWithError() may come from the
// capture thread.
struct RecordingDelegate : QVCustomCameraViewControllerDelegate {
    // Guards photos and errors, the two lists that the capture thread may fill while a test is
    // polling them.
    std::mutex mutex;
    std::vector<std::shared_ptr<QVMediaAttachment>> photos;
    std::vector<foundation::Error> errors;
    int cancels = 0;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> masks;
    // The screen's two callbacks, kept so that a test can answer in the tracker's place. They are
    // empty until recognition is started, and calling an empty std::function throws, so a test
    // checks starts first.
    std::function<void(bool)> ended;
    std::function<void(bool)> setUp;

    void photo(std::shared_ptr<QVMediaAttachment> attachment) override {
        std::lock_guard lock(mutex);
        photos.push_back(std::move(attachment));
    }
    void photoWithError(const foundation::Error& error) override {
        std::lock_guard lock(mutex);
        errors.push_back(error);
    }
    void photoCancel() override { ++cancels; }
    void startDocumentRecognitionFor(std::vector<std::string> m, std::shared_ptr<av::CaptureSession>,
                                     std::shared_ptr<ui::View>, std::function<void(bool)> end,
                                     std::function<void(bool)> setup) override {
        ++starts;
        masks = std::move(m);
        ended = std::move(end);
        setUp = std::move(setup);
    }
    void stopRecognition() override { ++stops; }
    // Takes the lock because it is polled from waitUntil while the capture thread may be
    // appending.
    std::size_t photoCount() {
        std::lock_guard lock(mutex);
        return photos.size();
    }
    std::size_t errorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

// What is kept from one call of the error report handler; its other three arguments are dropped.
struct Report {
    std::optional<foundation::Error> error;
    std::string message;
};

class CameraTest : public ::testing::Test {
protected:
    // The device registry and the report handler are shared by the whole process, so they are
    // reset here and again in TearDown to keep one test's cameras and failures out of the next.
    void SetUp() override {
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        av::DeviceRegistry::shared().removeAll();
        // The previous handler is kept for TearDown. The lambda captures this fixture, so leaving
        // it installed would let a later report reach a destroyed object.
        previousReporter_ =
            qv_setErrorReportHandler([this](const std::optional<foundation::Error>& error, const std::string& message,
                                            const std::string&, int, const std::string&) {
                std::lock_guard lock(reportsMutex_);
                reports_.push_back({error, message});
            });
        // The fixture keeps its own pointer to the settings so that a test can still change them
        // after the facade has been configured.
        settings_ = std::make_shared<KYCSettings>();
        QVFacade::configureForApplicant("applicant", "token", "en", "support@example.org", "127.0.0.1:1", nullptr,
                                        nullptr, settings_);
    }
    // The order matters: the screen is taken out of the window first, then its queued work is run
    // while the fixture is still whole, and after that the handler is given back, so a report made
    // during the drain still lands here.
    void TearDown() override {
        window_.setRootViewController(nullptr);
        loop_.runUntilIdle();
        qv_setErrorReportHandler(previousReporter_);
        av::DeviceRegistry::shared().removeAll();
    }

    // Call it before show(), which is when the screen looks for its device. A failed creation is
    // recorded with EXPECT because ASSERT cannot be used in a function that returns a value; the
    // result is then null.
    std::shared_ptr<av::CaptureDevice> addBackCamera(av::CaptureDevice::ScriptedFailures failures = {}) {
        foundation::Error error;
        auto camera = av::DeviceRegistry::shared().addCamera(av::DevicePosition::Back, "synthetic:3", &error);
        EXPECT_TRUE(camera) << error.description();
        if (camera) camera->setScriptedFailures(std::move(failures));
        return camera;
    }

    // The camera on top of a navigation stack in a visible window, appeared and laid out.
    std::shared_ptr<QVCustomCameraViewController> show(long orientation, std::vector<std::string> masks = {"mrz.*"}) {
        camera_ = std::make_shared<QVCustomCameraViewController>("Front side of your ID", ui::Image{}, orientation,
                                                                 std::move(masks));
        // Set before the push, because loading the view can already report an error and appearing
        // can already start recognition. The screen holds the delegate weakly, so delegate_ is
        // what keeps it alive.
        camera_->setDelegate(delegate_);
        // A plain controller lies underneath so that a test can pop the camera and see it
        // disappear.
        navigation_ = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        window_.setRootViewController(navigation_);
        window_.makeKeyAndVisible();
        navigation_->pushViewController(camera_, false);
        loop_.runUntilIdle();
        window_.layoutIfNeeded();
        return camera_;
    }

    // Returns a copy made under the lock, so the caller can inspect it while further reports
    // arrive.
    std::vector<Report> reports() {
        std::lock_guard lock(reportsMutex_);
        return reports_;
    }

    // Declared first, so it is built before the window and the controllers and destroyed after
    // them.
    dispatch::TestRunLoop loop_;
    ui::Window window_{ui::DeviceProfile::phone8()};
    std::shared_ptr<KYCSettings> settings_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ui::NavigationController> navigation_;
    std::shared_ptr<QVCustomCameraViewController> camera_;
    QVErrorReportHandler previousReporter_;
    std::mutex reportsMutex_;
    std::vector<Report> reports_;
};

TEST_F(CameraTest, OrientationChoosesFrameStillOrientationAndTitle) {
    struct Case {
        long orientation;
        const char* defaultFrame;
        av::VideoOrientation still;
        bool titleTurned;
        ui::ImageOrientation holeImage;
    };
    const Case cases[] = {
        {1, "DEFAULT_PHOTO_FRAME_PORTRAIT", av::VideoOrientation::Portrait, false, ui::ImageOrientation::Up},
        {3, "DEFAULT_PHOTO_FRAME_LANDSCAPE", av::VideoOrientation::LandscapeRight, true, ui::ImageOrientation::Right},
        {4, "DEFAULT_PHOTO_FRAME_LANDSCAPE", av::VideoOrientation::LandscapeRight, true, ui::ImageOrientation::Right},
    };
    addBackCamera();
    for (const auto& c : cases) {
        const auto camera = show(c.orientation);
        const ui::Image expected = QVFacade::imageNamed(c.defaultFrame);
        // Checked before the sizes are compared, so that a missing resource cannot pass as a
        // match.
        ASSERT_FALSE(expected.isNull()) << c.defaultFrame;
        EXPECT_EQ(camera->photoFrameImage().size(), expected.size()) << c.orientation;
        EXPECT_EQ(camera->stillImageOutput()->connectionWithMediaType(av::MediaType::Video)->videoOrientation(),
                  c.still);
        EXPECT_EQ(!camera->titleLabel()->transform().isIdentity(), c.titleTurned) << c.orientation;
        // In landscape the hole view turns its own copy of the frame image, which is why the size
        // is compared on the screen's image above and the turn is checked here.
        EXPECT_EQ(camera->holeView()->imageView()->image().orientation(), c.holeImage) << c.orientation;
        EXPECT_EQ(camera->supportedInterfaceOrientations(), 2u);  // the screen itself stays portrait
        // The hole is cut: the veil has its even-odd mask and the title shows.
        EXPECT_TRUE(camera->blurEffectView()->layer()->mask());
        EXPECT_FALSE(camera->titleLabel()->isHidden());
        EXPECT_TRUE(camera->takePhotoButton()->isEnabled());
        // The insets are 47 on each side, 88 above and 156 below, which leaves 281 x 423 on the
        // 375 x 667 screen. The hole is the same for each orientation in the table, since the
        // screen does not rotate.
        EXPECT_EQ(camera->holeView()->frame(), (ui::Rect{47, 88, 375 - 94, 667 - 88 - 156}));
    }
}

// The view is loaded and laid out directly, without a window, a navigation stack or a delegate.
TEST_F(CameraTest, HoleOfZeroSizeLeavesThePictureUnveiled) {
    addBackCamera();
    camera_ = std::make_shared<QVCustomCameraViewController>("t", ui::Image{}, 1, std::vector<std::string>{});
    // A screen no taller than the insets around the hole: nothing is left for it.
    camera_->view()->setFrame({{0, 0}, {94, 244}});
    camera_->view()->layoutIfNeeded();
    // The insets use up the whole view: 94 - 47 - 47 = 0 wide and 244 - 88 - 156 = 0 high. A veil
    // without a hole would cover the entire picture, so it is hidden along with the title and gets
    // no mask.
    EXPECT_TRUE(camera_->holeView()->bounds().isEmpty());
    EXPECT_TRUE(camera_->blurEffectView()->isHidden());
    EXPECT_TRUE(camera_->titleLabel()->isHidden());
    EXPECT_FALSE(camera_->blurEffectView()->layer()->mask());
}

TEST_F(CameraTest, AutoCaptureOff_ManualShutterWithoutRecognitionCalls) {
    addBackCamera();
    settings_->document().setAutoCaptureDisabled(true);
    const auto camera = show(1);
    EXPECT_EQ(delegate_->starts, 0);
    EXPECT_FALSE(camera->takePhotoButton()->isHidden());
    EXPECT_FALSE(camera->wrapTakePhotoButtonImageView()->isHidden());
    EXPECT_EQ(camera->activityIndicatorView()->superview(), nullptr);
    EXPECT_TRUE(camera->session()->isRunning());
    navigation_->popViewController(false);
    loop_.runUntilIdle();
    // Recognition was not started, so leaving the screen must not stop it either; the session has
    // to stop all the same.
    EXPECT_EQ(delegate_->stops, 0);
    EXPECT_FALSE(camera->session()->isRunning());
}

TEST_F(CameraTest, RecognitionSetUpDecidesTheShutter_AndAFoundDocumentIsPhotographed400msLater) {
    addBackCamera();
    for (const bool recognising : {false, true}) {
        // A fresh delegate for each pass, so that starts and the photo count begin at zero. The
        // screen of the previous pass is left without one.
        delegate_ = std::make_shared<RecordingDelegate>();
        const auto camera = show(1);
        ASSERT_EQ(delegate_->starts, 1);
        EXPECT_EQ(delegate_->masks, std::vector<std::string>{"mrz.*"});
        EXPECT_NE(camera->activityIndicatorView()->superview(), nullptr);  // spinning until set-up answers
        // The answer comes from another thread, as the delegate's contract allows. The join makes
        // sure the call has returned before the loop runs whatever it queued for the main thread.
        std::thread([setUp = delegate_->setUp, recognising] { setUp(recognising); }).join();  // the tracker's queue
        loop_.runUntilIdle();
        EXPECT_EQ(camera->activityIndicatorView()->superview(), nullptr);
        EXPECT_EQ(camera->takePhotoButton()->isHidden(), recognising);
        // With recognition not running there is no document to report, so this pass ends at the
        // visible shutter.
        if (!recognising) continue;

        delegate_->ended(true);
        delegate_->ended(true);  // a second report while the first photo is coming is ignored
        // 390 ms is just short of the delay and must give no photo; 10 ms more completes the 400.
        // The clock covers the delay alone, and the capture itself finishes on its own thread,
        // hence the wait.
        loop_.advance(390ms);
        EXPECT_EQ(delegate_->photoCount(), 0u);
        loop_.advance(10ms);
        ASSERT_TRUE(loop_.waitUntil([&] { return delegate_->photoCount() > 0; }));
        // Gives a photo from the second report the chance to turn up before the count is checked.
        loop_.runUntilIdle();
        EXPECT_EQ(delegate_->photoCount(), 1u);
        EXPECT_FALSE(delegate_->photos[0]->image().isNull());
        EXPECT_EQ(delegate_->photos[0]->image().size().width, 720);  // 1280x720 sensor frame turned upright
    }
}

TEST_F(CameraTest, CameraFailuresReachTheDelegateAsErrorsWithAReport) {
    struct Case {
        const char* name;
        bool camera;
        av::CaptureDevice::ScriptedFailures failures;
        int code;
        // Input failures share a fixed text, while a capture failure has the error's own
        // description appended, here "sensor fault".
        std::string report;
    };
    const auto sensor = av::avError(av::kAVErrorUnknown, "sensor fault");
    const Case cases[] = {
        {"no back camera", false, {}, av::kAVErrorDeviceNotConnected, "AVCaptureDeviceInput failed"},
        {"input error",
         true,
         {.input = av::avError(av::kAVErrorDeviceLockedForUseByAnotherApplication, "busy"), .lock = {}, .capture = {}},
         av::kAVErrorDeviceLockedForUseByAnotherApplication,
         "AVCaptureDeviceInput failed"},
        {"capture error",
         true,
         {.input = {}, .lock = {}, .capture = sensor},
         av::kAVErrorUnknown,
         "Still image capture error: sensor fault"},
    };
    for (const auto& c : cases) {
        // The camera and the reports of the previous case would otherwise remain, hiding the case
        // without a camera and spoiling the count of one report.
        av::DeviceRegistry::shared().removeAll();
        reports_.clear();
        delegate_ = std::make_shared<RecordingDelegate>();
        if (c.camera) addBackCamera(c.failures);
        settings_->document().setAutoCaptureDisabled(true);
        // Set-up errors are met at view load; capture errors at the shutter.
        const auto camera = show(1);
        // Tells the two kinds of case apart: the first two already have their error after show(),
        // while the capture case has none until the shutter is pressed. The 400 ms cover the
        // button's shrink and return, 200 each.
        if (delegate_->errorCount() == 0) {
            camera->takePhotoButtonPressed();
            loop_.advance(400ms);
            ASSERT_TRUE(loop_.waitUntil([&] { return delegate_->errorCount() > 0; })) << c.name;
        }
        ASSERT_EQ(delegate_->errorCount(), 1u) << c.name;
        EXPECT_EQ(delegate_->errors[0].code(), c.code) << c.name;
        EXPECT_EQ(delegate_->photoCount(), 0u) << c.name;
        const auto seen = reports();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].message, c.report) << c.name;
    }
}

// Without the device lock the flash mode cannot be applied. That counts as a lesser failure: it
// goes to the report handler, not to the delegate, and the capture carries on.
TEST_F(CameraTest, FlashLockFailureIsReportedAndThePhotoStillComes) {
    const auto device = addBackCamera({.input = {}, .lock = av::avError(av::kAVErrorUnknown, "locked"), .capture = {}});
    settings_->document().setAutoCaptureDisabled(true);
    const auto camera = show(1);
    camera->flashButtonPressed();
    camera->flashButtonPressed();
    EXPECT_EQ(camera->flashMode(), 0);  // twice: back to off, so the device is left alone
    camera->flashButtonPressed();
    EXPECT_EQ(camera->flashMode(), 1);
    camera->takePhotoButtonPressed();
    loop_.advance(400ms);
    ASSERT_TRUE(loop_.waitUntil([&] { return delegate_->photoCount() > 0; }));
    EXPECT_EQ(delegate_->errorCount(), 0u);
    // The screen's own mode is 1 by now, but the device keeps its old one because the lock was
    // refused.
    EXPECT_EQ(device->flashMode(), av::FlashMode::Off);
    const auto seen = reports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].error->localizedDescription(), "locked");
}

TEST_F(CameraTest, Screenshots_PortraitAndLandscapeWithTheHole) {
    addBackCamera();
    settings_->document().setAutoCaptureDisabled(true);
    for (const auto& [orientation, name] : {std::pair{1L, "camera-portrait"}, std::pair{3L, "camera-landscape"}}) {
        const auto camera = show(orientation);
        // Supplies a camera frame by hand; the loop then runs so that it reaches the preview
        // layer. The count below makes sure the snapshot is not compared with an empty picture.
        camera->session()->pumpFrame();
        loop_.runUntilIdle();
        EXPECT_GE(camera->videoPreviewLayer()->framesShown(), 1);
        window_.layoutIfNeeded();
        // Written at scale 2 and before the comparison, so the image is there to look at when the
        // comparison fails. The comparison takes its own snapshot at scale 1 and tolerates a
        // difference below 0.01.
        ASSERT_TRUE(window_.snapshot(2).writePng(captureScreenshotPath(name)));
        // The frame, the hole and the texts where they were; the synthetic scene is seeded.
        EXPECT_LT(differenceFromReference(window_.snapshot(1), name), 0.01) << "see " << captureScreenshotPath(name);
    }
}

}  // namespace
