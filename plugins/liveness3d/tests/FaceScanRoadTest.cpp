// The liveness screen over the plug-in and the face-scan engine, scanning a real portrait through
// the front camera, with the face maps judged by the reference service on loopback.
#include "contracts/QVLiveness3DDelegate.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/facescan/FaceScanSDK.h"
#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/testing/PluginFolder.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/liveness/QVLiveness3DRetryView.h"
#include "sdk/liveness/QVLiveness3DVC.h"
#include "tools/reference-service/LivenessEndpoint.h"
#include "tools/reference-service/ReferenceService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kSkimage = "/usr/lib/python3/dist-packages/skimage/data";
const std::string kPortrait = "portrait:" + (kSkimage / "astronaut.png").string() + "@225,130,93";

// The plug-in and its bundle in a folder of the binary's own (the adaptor is looked up once).
fs::path pluginFolder() { return runtime::testing::processPluginFolder(QV_PLUGIN_DIR, "QuorvaneKYC_Liveness3D"); }

// Records what the liveness screen tells its delegate, so the tests can check it after driving the
// loop. A completion without an error is stored as an empty optional, so the size of the list
// counts completions and the entry tells success from failure.
struct Owner final : QVLiveness3DDelegate {
    std::vector<std::optional<foundation::Error>> completed;
    int failedToInitialize = 0;
    std::vector<std::shared_ptr<QVMediaAttachment>> photos;
    rx::Signal<rx::Unit> liveness3DWantsToUploadPhotos(
        const std::shared_ptr<QVLiveness3DProtocol>&,
        const std::vector<std::shared_ptr<QVMediaAttachment>>& attachments) override {
        photos = attachments;
        // Nothing is uploaded here: the signal is empty and the tests only look at the attachments
        // handed over.
        return rx::Signal<rx::Unit>::empty();
    }
    void liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>&,
                               const std::optional<foundation::Error>& error) override {
        completed.push_back(error);
    }
    void liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>&,
                                       const std::optional<foundation::Error>&) override {
        ++failedToInitialize;
    }
};

// One frame until told, then another, each repeated: a still copy shown from afar, then close by.
class TwoStills final : public av::FrameSource {
public:
    TwoStills(av::FramePtr far, av::FramePtr near, std::shared_ptr<std::atomic<bool>> closer)
        : far_(std::move(far)), near_(std::move(near)), closer_(std::move(closer)) {}
    // Hands out the same frame pointer on each call, so neighbouring frames do not differ in a
    // single pixel, unlike those of a live face.
    av::FramePtr nextFrame() override { return *closer_ ? near_ : far_; }
    std::string name() const override { return "stills"; }

private:
    av::FramePtr far_, near_;
    // Shared with the test, which sets it after the device's factory was registered; atomic so the
    // switch stays well defined if frames are read on another thread.
    std::shared_ptr<std::atomic<bool>> closer_;
};

// Wires up the whole road: plug-in folder, loopback service, engine and a window for the liveness
// screen. SetUp leaves the camera registry empty, so each test adds its own camera before
// presenting the screen, or none to get the failure path.
class FaceScanRoad : public testing::Test {
protected:
    void SetUp() override {
        // TearDown also runs after a skip or a failed assertion here, so it works on members that
        // exist from construction and must accept a screen_ that is still null.
        if (!facescan::FaceAnalyzer::modelInstalled() || !fs::exists(kSkimage / "astronaut.png"))
            GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        runtime::PluginLoader::setDirectory(pluginFolder());
        // The tests pace the camera themselves through pump(), so no real frame interval is
        // wanted.
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        // A camera left by an earlier test could be picked instead of the test's own, and the test
        // without a camera needs an empty registry.
        av::DeviceRegistry::shared().removeAll();
        liveness_.judgeFaceMaps(true);
        ASSERT_TRUE(service_.start());
        QVFacade::configureForApplicant("applicant-7", "token-7", "en", "", service_.baseAddress());
        sdk_ = facescan::FaceScanSDK::create();
        // Installed before the screen is made, because the adaptor hands out whatever Zoom::sdk()
        // holds; the test without a camera later reads the status of this very object.
        facescan::Zoom::install(sdk_);
        window_.setRootViewController(root_);
        window_.makeKeyAndVisible();
        screen_ = QVLiveness3DVC::controllerWithDelegate(owner_);
    }
    void TearDown() override {
        // The order matters: presented screens go first, then pending checks and queued work run
        // out, and only after that are the screen, the engine and the service taken away, so late
        // callbacks still find them.
        if (root_->presentedViewController()) root_->dismissViewController(false);
        facescan::FaceScanSDK::waitUntilChecked();
        loop_.runUntilIdle();
        screen_.reset();
        facescan::Zoom::installEngine();
        av::DeviceRegistry::shared().removeAll();
        service_.stop();
        ::unsetenv("QV_IGNORE_SSL_KEY");
    }

    // Presents the liveness screen and waits for the engine's scan screen over it.
    std::shared_ptr<facescan::FaceScanSessionVC> open() {
        root_->presentViewController(screen_, false);
        std::shared_ptr<facescan::FaceScanSessionVC> scan;
        EXPECT_TRUE(qvtest::drive(
            loop_,
            [&] {
                // Each round first lets the engine's check finish. The scan screen counts as open
                // only once it has a capture session, since pump() sends its frames through that
                // session.
                facescan::FaceScanSDK::waitUntilChecked();
                auto* shown = dynamic_cast<facescan::FaceScanSessionVC*>(screen_->presentedViewController());
                // The presented controller comes as a plain pointer; this turns it into an owner,
                // so the scan screen stays alive for the test even after it is dismissed. The
                // dynamic cast before has already proved the type.
                scan =
                    shown ? std::static_pointer_cast<facescan::FaceScanSessionVC>(shown->shared_from_this()) : nullptr;
                return scan && scan->captureSession();
            },
            30s, 1s));
        // A timeout above only records a failure and does not stop, so this can be null and
        // callers assert it before use.
        return scan;
    }
    // Camera frames every `step` until `done` or `frames` have gone.
    void pump(facescan::FaceScanSessionVC& scan, int frames, dispatch::Duration step,
              const std::function<bool()>& done) {
        // The condition is asked before each frame, so one that already holds sends none. The
        // clock moves on even when there is no session. 420 frames of 33 ms allow 13.86 s of loop
        // time; running out of frames is not reported.
        for (int i = 0; i < frames && !done(); ++i) {
            if (const auto session = scan.captureSession()) {
                session->pumpFrame();
                // The frame is analysed before the clock moves, so the phases follow the number of
                // frames and not the speed of the machine.
                scan.waitUntilAnalysed();
            }
            loop_.advance(step);
        }
    }
    bool retryOffered() const {
        // Either sign is enough, so a test that expects no retry demands both a fully transparent
        // view and an empty hint.
        return screen_->retryView()->alpha() > 0 || screen_->retryView()->hintLabel()->text() != "";
    }
    // A PNG of the window under build/<preset>/screenshots/liveness3d; with `reference`, compared
    // at a quarter of the pixels against the committed one (QV_UPDATE_REFERENCE=1 rewrites it).
    void screenshot(const std::string& name, std::optional<double> reference = std::nullopt) {
        // Running animations are brought to their end first, or the picture would depend on the
        // moment it was taken.
        ui::finishAnimations(*window_.layer());
        const auto dir = fs::path(QV_BINARY_DIR) / "screenshots" / "liveness3d";
        fs::create_directories(dir);
        const auto shot = window_.snapshot(2);
        ASSERT_TRUE(shot.writePng(dir / (name + ".png")));
        // Without a limit the picture is only kept for looking at, as with the near screen.
        if (!reference) return;
        const auto small = shot.scaledTo({shot.size().width / 4, shot.size().height / 4});
        const auto file = fs::path(QV_TEST_DATA_DIR) / (name + ".png");
        // Rewriting does not return: the fresh file is read back and compared below like any
        // other, which also shows that it can be loaded.
        if (std::getenv("QV_UPDATE_REFERENCE")) {
            ASSERT_TRUE(small.writePng(file));
        }
        const auto expected = ui::Image::fromFile(file);
        ASSERT_FALSE(expected.isNull()) << file;
        EXPECT_LT(ui::imageDifference(small, expected, 48), *reference) << name << ": see " << dir;
    }
    // Runs the service's judgement on the stored body of a post, so a test can read the verdict
    // without catching the reply. Tests wait for the post first, because at() throws when there is
    // none.
    nlohmann::json judged(std::size_t i) {
        return refservice::LivenessEndpoint::judgement(liveness_.posts().at(i).request.body);
    }

    dispatch::TestRunLoop loop_;
    // Must stay declared before liveness_, which is built on it: members are made in this order
    // and destroyed in reverse.
    refservice::ReferenceService service_;
    refservice::LivenessEndpoint liveness_{service_};
    std::shared_ptr<facescan::FaceScanSDK> sdk_;
    ui::Window window_{ui::DeviceProfile::phone8()};
    std::shared_ptr<ui::ViewController> root_ = std::make_shared<ui::ViewController>();
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    // Made at the end of SetUp, once the service, the facade and the engine it works with are in
    // place.
    std::shared_ptr<QVLiveness3DVC> screen_;
};

}  // namespace

// Follows a successful scan to its end: the far phase, the near phase, one face map judged GREEN,
// the sample photo handed to the owner and a completion without an error.
TEST_F(FaceScanRoad, ARealFacePassesAndItsSamplePhotoIsUploaded) {
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front, kPortrait));
    const auto scan = open();
    ASSERT_TRUE(scan);
    // The scan screen: the camera's picture, the oval and the guidance, from afar and close by.
    pump(*scan, 10, 33ms, [] { return false; });
    // The ten frames above cover 330 ms, and the portrait is already placed well enough by then
    // for the hold text.
    EXPECT_EQ(scan->guidanceLabel()->text(), facescan::FaceScanSessionVC::kHoldText);
    screenshot("face-scan-far", 0.06);
    // The same in the dark look.
    auto traits = window_.traitCollection();
    traits.userInterfaceStyle = ui::InterfaceStyle::Dark;
    window_.setTraitCollection(traits);
    screenshot("face-scan-far-dark", 0.06);
    // Back to the light look before the scan goes on, so the near picture is drawn in the same
    // look as the first one.
    traits.userInterfaceStyle = ui::InterfaceStyle::Light;
    window_.setTraitCollection(traits);
    pump(*scan, 420, 33ms, [&] {
        // The far phase shows the same hold text, so the text alone would end the wait at once;
        // together with the phase it marks the face being held close by.
        return scan->phase() == facescan::FaceScanSessionVC::Phase::Near &&
               scan->guidanceLabel()->text() == facescan::FaceScanSessionVC::kHoldText;
    });
    screenshot("face-scan-near");
    pump(*scan, 420, 33ms, [&] { return !liveness_.posts().empty(); });
    // The pump above gives up silently after 420 frames, so this wait is what fails the test when
    // no face map arrives.
    ASSERT_TRUE(liveness_.waitForPosts(1, 10s));
    EXPECT_EQ(judged(0)["answer"], "GREEN");
    // The verdict still has to travel back and through the loop, so the completion has to be
    // driven and cannot be expected at once.
    ASSERT_TRUE(qvtest::drive(loop_, [&] { return !owner_->completed.empty(); }));
    EXPECT_FALSE(owner_->completed[0]);
    // The sample photo is the camera's picture of the face.
    ASSERT_EQ(owner_->photos.size(), 1U);
    const auto photo = ui::Image::fromData(owner_->photos[0]->dataImage());
    ASSERT_FALSE(photo.isNull());
    {
        // The folder is not created here, as the screenshots taken above have already done that.
        const auto dir = fs::path(QV_BINARY_DIR) / "screenshots" / "liveness3d";
        EXPECT_TRUE(photo.writePng(dir / "sample-photo.png"));
    }
    // The decoded photo is wrapped as a camera frame so that the engine's own analyser can tell
    // whether there is a face in it.
    av::Frame frame;
    frame.width = static_cast<int>(photo.size().width);
    frame.height = static_cast<int>(photo.size().height);
    frame.bgra = photo.bgraBytes();
    EXPECT_TRUE(facescan::FaceAnalyzer(facescan::FaceAnalyzer::sharedModel()).analyze(frame).found);
    EXPECT_FALSE(retryOffered());
}

// Two flat pictures are enough for the engine to make a face map, so it is the service's verdict
// that refuses them. The test then expects a new scan on the same screen instead of a completion.
TEST_F(FaceScanRoad, AStillCopyOfTheFaceIsRefusedByTheServiceAndScannedAgain) {
    auto portrait = av::makeFrameSource(kPortrait);
    ASSERT_TRUE(portrait);
    av::FramePtr far = portrait->nextFrame(), near;
    // Each call moves the portrait on by one frame, so only the last of the 330 is kept.
    for (int i = 1; i <= 330; ++i) near = portrait->nextFrame();  // held close by
    auto closer = std::make_shared<std::atomic<bool>>(false);
    // The factory keeps copies of the shared pointers, so each source it makes shows the same two
    // frames and obeys the same switch.
    av::DeviceRegistry::shared().addDevice(
        av::CaptureDevice::camera("stills", "Stills", av::DevicePosition::Front,
                                  [=](foundation::Error*) { return std::make_unique<TwoStills>(far, near, closer); }));
    const auto scan = open();
    ASSERT_TRUE(scan);
    pump(*scan, 120, 33ms, [&] {
        // The stop condition doubles as the switch. It runs before each frame, so the first frame
        // pumped after the engine enters the near phase is already the close one.
        if (scan->phase() == facescan::FaceScanSessionVC::Phase::Near) *closer = true;
        return !liveness_.posts().empty();
    });
    ASSERT_TRUE(liveness_.waitForPosts(1, 10s)) << "the engine made a face map of the two stills";
    EXPECT_EQ(judged(0)["answer"], "RED");
    // The retry goes to the waiting engine: a new scan from afar on the same screen.
    ASSERT_TRUE(qvtest::drive(
        loop_, [&] { return scan->phase() == facescan::FaceScanSessionVC::Phase::Far; }, 30s, 1s));
    // The same scan screen must still be up: a retry starts the phases over and does not present a
    // second screen.
    EXPECT_EQ(screen_->presentedViewController(), scan.get());
    // The owner hears nothing of the refusal: no photo is handed over and no completion is
    // reported while the user can still scan again.
    EXPECT_TRUE(owner_->photos.empty());
    EXPECT_TRUE(owner_->completed.empty());
}

TEST_F(FaceScanRoad, NoFaceEndsInATimeoutThatOffersARetry) {
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front,
                                                       "portrait:" + (kSkimage / "coffee.png").string()));
    const auto scan = open();
    ASSERT_TRUE(scan);
    // The test has not pumped a frame yet, so this is the text the scan screen opens with.
    EXPECT_EQ(scan->guidanceLabel()->text(), facescan::FaceScanSessionVC::kCentreText);
    // A frame every two seconds keeps the camera alive until the session time (60 s) is over.
    pump(*scan, 40, 2s, [&] { return scan->phase() == facescan::FaceScanSessionVC::Phase::Closed; });
    // The 40 frames above allow 80 s, so the 60 s limit is reached at about the thirtieth. What
    // the closing scan has queued must still run before the checks.
    loop_.runUntilIdle();
    EXPECT_TRUE(liveness_.posts().empty()) << "no face map without a face";
    ASSERT_TRUE(qvtest::drive(loop_, [&] {
        return screen_->statusLabel()->text() == "You've been inactive for a while. Tap Resume to continue.";
    }));
    // Running out of time is neither a completion nor a failed start; the screen stays and waits
    // for the user.
    EXPECT_TRUE(owner_->completed.empty());
    EXPECT_EQ(owner_->failedToInitialize, 0);
}

TEST_F(FaceScanRoad, NoCameraReportsTheInitialisationFailure) {
    // Presented directly, since open() waits for a scan screen with a capture session, which needs
    // a camera.
    root_->presentViewController(screen_, false);
    ASSERT_TRUE(qvtest::drive(loop_, [&] {
        facescan::FaceScanSDK::waitUntilChecked();
        return owner_->failedToInitialize == 1;
    }));
    // The reason is read from the SDK object installed in SetUp, as the owner's counter does not
    // keep the error.
    EXPECT_EQ(sdk_->getStatus(), facescan::kFaceScanStatusCameraFailed);
    EXPECT_TRUE(owner_->completed.empty());
}
