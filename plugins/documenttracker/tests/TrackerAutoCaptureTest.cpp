// The document camera's automatic capture with the real plug-in: the main library binds the
// loaded tracker by name, the capture coordinator hands it the camera's session and screen from
// its serial operation queue, and the generated document in front of the camera is photographed
// without the shutter being touched and shown in the preview.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/runtime/testing/PluginFolder.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "plugins/documenttracker/tests/CameraRig.h"
#include "sdk/capture/camera/QVCustomCameraViewController.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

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

    ui::Window window{ui::DeviceProfile::phone8()};
    const auto root = std::make_shared<ui::ViewController>();
    const auto navigation = std::make_shared<QVBaseNavigationController>(root);
    window.setRootViewController(navigation);
    window.makeKeyAndVisible();
    const auto coordinator = QVSceneCoordinator::sceneWith<QVPhotoScenarioSceneCoordinator>(navigation);
    const auto camera = std::make_shared<QVCustomCameraViewController>("Front side of your ID", ui::Image{}, 1,
                                                                       std::vector<std::string>{"document"});
    camera->setDelegate(coordinator);
    // Whatever the coordinator queued for the tracker so far has run once this is true (main thread).
    const auto trackerQueueDrained = [&] {
        const auto drained = std::make_shared<bool>(false);
        coordinator->nqOperationQueue()->addOperation(
            [drained] { dispatch::mainQueue()->async([drained] { *drained = true; }); });
        return loop.runUntil([&] { return *drained; }) && loop.runUntilIdle();
    };
    navigation->pushViewController(camera, false);
    // The camera asks for recognition as it appears, which is when its session starts.
    ASSERT_TRUE(loop.runUntil([&] { return camera->session() && camera->session()->isRunning(); }));
    ASSERT_TRUE(trackerQueueDrained());
    EXPECT_TRUE(camera->takePhotoButton()->isHidden());  // the tracker is engaged: no shutter

    const auto previews = [&] {
        const auto& stack = navigation->viewControllers();
        return std::count_if(stack.begin(), stack.end(), [](const std::shared_ptr<ui::ViewController>& c) {
            return dynamic_cast<QVPreviewPhotoViewController*>(c.get()) != nullptr;
        });
    };
    int frames = 0;
    while (previews() == 0 && frames < 40) {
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
    ASSERT_TRUE(loop.waitUntil([&] { return previews() > 0; }));
    loop.advance(1s);
    EXPECT_EQ(previews(), 1) << "one photo for one document";
    const auto* preview = dynamic_cast<QVPreviewPhotoViewController*>(navigation->topViewController());
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->originalImage().isNull());

    // Leaving the camera stops recognition through the same queue.
    navigation->setViewControllers({root}, false);
    loop.runUntilIdle();
    ASSERT_TRUE(trackerQueueDrained());
    EXPECT_FALSE(QVFacade::documentTracker()->canRecognizeAnyDocument());
    window.setRootViewController(nullptr);
    loop.runUntilIdle();
    av::DeviceRegistry::shared().removeAll();
}

}  // namespace
