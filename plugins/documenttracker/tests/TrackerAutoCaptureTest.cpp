// The document camera's automatic capture with the real plug-in: the main library binds the
// loaded tracker by name, a document step hands it the camera's session and screen from a serial
// operation queue, and the generated document in front of the camera is photographed without
// the shutter being touched.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/runtime/tests/PluginFolder.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/UiTestEnvironment.h"
#include "plugins/documenttracker/tests/CameraRig.h"
#include "sdk/capture/camera/QVCustomCameraViewController.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace {

// The capture coordinator's side of a document step: the tracker driven in the host's order, one
// operation at a time off the main thread.
struct DocumentStep : QVCustomCameraViewControllerDelegate {
    std::shared_ptr<dispatch::OperationQueue> queue = dispatch::OperationQueue::create("test.nq-operations");
    std::mutex mutex;
    std::vector<std::shared_ptr<QVMediaAttachment>> photos;
    bool recognising = false;

    void photo(std::shared_ptr<QVMediaAttachment> attachment) override {
        std::lock_guard lock(mutex);
        photos.push_back(std::move(attachment));
    }
    void photoWithError(const foundation::Error&) override {}
    void photoCancel() override {}
    void startDocumentRecognitionFor(std::vector<std::string> masks, std::shared_ptr<av::CaptureSession> session,
                                     std::shared_ptr<ui::View> view, std::function<void(bool)> ended,
                                     std::function<void(bool)> setUp) override {
        queue->addOperation([this, masks = std::move(masks), session, view, ended, setUp] {
            const auto tracker = QVFacade::documentTracker();
            tracker->setDocumentMasks(masks);
            const bool engaged = tracker->canRecognizeAnyDocument();
            if (engaged) {
                tracker->setupForSession(session, view, ended);
                tracker->startRecognition();
            }
            recognising = engaged;
            setUp(engaged);
        });
    }
    void stopRecognition() override {
        queue->addOperation([] {
            const auto tracker = QVFacade::documentTracker();
            tracker->setDocumentMasks({});
            tracker->stopRecognition();
        });
    }
    std::size_t photoCount() {
        std::lock_guard lock(mutex);
        return photos.size();
    }
};

class AutoCapture : public runtime::testing::PluginFolder {};

TEST_F(AutoCapture, TheCameraPhotographsTheDocumentTheLoadedTrackerFinds) {
    dispatch::TestRunLoop loop;
    av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
    av::DeviceRegistry::shared().removeAll();
    installPlugin(QV_PLUGIN_DIR, "QuorvaneKYC_DocumentTracker");
    QVFacade::configureForApplicant("applicant", "token", "en", "support@example.org", "127.0.0.1:1", nullptr, nullptr,
                                    std::make_shared<KYCSettings>());
    ASSERT_TRUE(QVFacade::bindDocumentTracker());
    foundation::Error error;
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Back, "synthetic:3", &error))
        << error.description();

    const auto step = std::make_shared<DocumentStep>();
    const auto camera = std::make_shared<QVCustomCameraViewController>("Front side of your ID", ui::Image{}, 1,
                                                                       std::vector<std::string>{"document"});
    camera->setDelegate(step);
    ui::Window window{ui::DeviceProfile::phone8()};
    const auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window.setRootViewController(navigation);
    window.makeKeyAndVisible();
    navigation->pushViewController(camera, false);
    ASSERT_TRUE(loop.runUntil([&] { return step->recognising; }));
    loop.runUntilIdle();
    EXPECT_TRUE(camera->takePhotoButton()->isHidden());  // the tracker is engaged: no shutter

    int frames = 0;
    while (step->photoCount() == 0 && frames < 40) {
        camera->session()->pumpFrame();
        loop.runUntilIdle();
        loop.advance(100ms);  // a camera's pace; the shutter animates on the way
        ++frames;
        if (frames == 2) {
            window.layoutIfNeeded();
            ASSERT_TRUE(ui::render(*window.rootViewController()->view())
                            .writePng(trackertest::screenshotPath("camera-auto-capture")));
        }
    }
    ASSERT_TRUE(loop.waitUntil([&] { return step->photoCount() > 0; }));
    loop.advance(1s);
    EXPECT_EQ(step->photoCount(), 1u);
    EXPECT_FALSE(step->photos[0]->image().isNull());

    navigation->popViewController(false);
    loop.runUntilIdle();
    ASSERT_TRUE(loop.runUntil([] { return !QVFacade::documentTracker()->canRecognizeAnyDocument(); }));
    window.setRootViewController(nullptr);
    loop.runUntilIdle();
    av::DeviceRegistry::shared().removeAll();
}

}  // namespace
