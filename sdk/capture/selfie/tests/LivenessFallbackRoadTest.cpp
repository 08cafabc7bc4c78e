// A host that loads the liveness plug-in where the face-scan engine cannot start (here: the face
// model is not installed): the video step opens the liveness screen, which reports the
// initialisation failure within the engine's ready time, and the plain selfie video is recorded
// and uploaded instead. Its own binary: the plug-in stays loaded for the process.
#include <gtest/gtest.h>

#include "platform/av/AssetExportSession.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/FaceScanSDK.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/testing/PluginFolder.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/testing/ScenarioRoad.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/liveness/QVLiveness3DVC.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The plug-in in a folder of its own (with its bundle), loaded once.
fs::path livenessPluginFolder() {
    return runtime::testing::processPluginFolder(QV_PLUGIN_DIR, "QuorvaneKYC_Liveness3D");
}

// The checks follow one path: the server's event offers a scenario, its video step opens the
// liveness screen, that screen gives up, and the selfie screen takes over up to the upload. Both
// screens have to be seen in this order, since a selfie screen that opened directly would also end
// in a good upload.
TEST(LivenessFallbackRoad, AFaceScanThatCannotStartGivesWayToThePlainSelfieVideo) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    ::setenv("QV_FACE_MODEL", (selfietest::dataFolder() / "no-face-model.dat").c_str(), 1);
    QVChatSceneCoordinator::install();
    QVPhotoScenarioSceneCoordinator::install();
    QVSelfieVideoFlow::install();
    QVLiveness3DVC::registerClass();
    facescan::Zoom::installEngine();
    runtime::PluginLoader::setDirectory(livenessPluginFolder());
    const auto loaded = runtime::PluginLoader::loadDirectory(livenessPluginFolder());
    // A folder that yields no plug-in stops the test here, not later as a liveness screen that
    // never opens.
    ASSERT_EQ(loaded.loaded.size(), 1U);
    auto& devices = av::DeviceRegistry::shared();
    // The device registry is shared by the process, so it is emptied before the test's two devices
    // go in and again at the end.
    devices.removeAll();
    foundation::Error error;
    ASSERT_TRUE(devices.addCamera(av::DevicePosition::Front, "face:0", &error)) << error.description();
    devices.addMicrophone("tone:440");

    // Declared before the window, the service and the navigation, so it is destroyed after them.
    dispatch::TestRunLoop loop;
    ui::Window window{ui::DeviceProfile::phone8()};
    auto host = std::make_shared<ui::ViewController>();
    window.setRootViewController(host);
    window.makeKeyAndVisible();
    // Each wait of this test for a screen or an upload goes through this helper; a condition that
    // is not met comes back as false and fails the caller's assertion.
    const auto drive = [&](const std::function<bool()>& done) { return qvtest::drive(loop, done, 60s, 5s); };

    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
    // In these nested braces a list of pairs that start with a string becomes a JSON object, and a
    // list around such objects becomes an array. The message therefore holds one event with one
    // scenario, whose single step is the video.
    const json videoAction = {
        {"method", "updateEvents"},
        {"result",
         {{{"eventType", "ACTION"},
           {"id", "E-3"},
           {"clientId", "S-3"},
           {"createdAt", 3000},
           {"source", "SERVER"},
           {"message", "A short selfie video, please"},
           {"scenarios",
            {{{"scenarioType", "FILE_SCENARIO"},
              {"scenarioCode", "selfie"},
              {"displayText", "Record a video"},
              {"steps", {{{"type", "VIDEO"}, {"text", "I am Jane and I agree"}, {"documentType", "SELFIE"}}}}}}}}}}};
    refservice::UploadEndpoint uploads(service);
    auto nav = qvtest::startScenarioRoad(service, videoAction, *host);
    ASSERT_TRUE(nav);
    // The pointer does not own the screen and holds only while the screen is on the stack, so each
    // condition asks for it anew.
    auto top = [&]() -> ui::ViewController* { return nav->topViewController(); };

    ASSERT_TRUE(drive([&] { return dynamic_cast<QVLiveness3DVC*>(top()) != nullptr; }))
        << "the plug-in is loaded: the video step opens the liveness screen";
    const auto sdk = facescan::Zoom::sdk();
    ASSERT_TRUE(sdk);
    ASSERT_TRUE(drive([&] { return dynamic_cast<QVRLVideoViewController*>(top()) != nullptr; }))
        << "the liveness screen gave up";
    // The status ties the fallback to the missing model; a liveness screen that gave up for
    // another reason would fail here.
    EXPECT_EQ(sdk->getStatus(), facescan::kFaceScanStatusModelMissing);
    // The whole stack is searched, not just its top: a selfie screen pushed over the liveness
    // screen would look the same from above, but going back would lead to the screen that failed.
    for (const auto& vc : nav->viewControllers())
        EXPECT_FALSE(dynamic_cast<QVLiveness3DVC*>(vc.get())) << "the selfie screen replaced the liveness screen";

    auto* selfie = dynamic_cast<QVRLVideoViewController*>(top());
    const auto session = selfie->tracker()->session();
    ASSERT_TRUE(session);
    // At most 30 * 9 + 3 = 273 frames, about 9.1 s of virtual time, which covers the 3 s countdown
    // and the 6 s recording. The limit keeps a stuck screen from looping forever; the assertion
    // after the loop then reports it.
    for (int i = 0; i < 30 * 9 + 3 && selfie->currentStage() != 32; ++i) {  // countdown and recording
        session->pumpFrame();
        // Slightly more than a thirtieth of a second, so that 270 steps add up to just over 9 s
        // and do not fall short of it by rounding.
        loop.advance(33'334us);
    }
    ASSERT_EQ(selfie->currentStage(), 32);
    // The movie has to be finished before the wait for exports: the export works on the finished
    // movie, so asking earlier could find nothing pending.
    selfie->tracker()->movieOutput()->waitUntilFinished();
    av::waitForPendingExports();
    ASSERT_TRUE(drive([&] { return dynamic_cast<QVPreviewPhotoViewController*>(top()) != nullptr; }));
    auto* preview = dynamic_cast<QVPreviewPhotoViewController*>(top());
    // The upload is expected only after the user accepts the preview.
    preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);
    ASSERT_TRUE(drive([&] { return uploads.uploads().size() == 1; }));
    const auto files = uploads.uploads()[0].files();
    ASSERT_EQ(files.size(), 1U);
    // A file without a content type compares as an empty string and fails the check, where reading
    // the empty optional directly would throw.
    EXPECT_EQ(files[0].contentType.value_or(""), "video/mp4");

    // The clean-up runs while the loop still exists; the two virtual seconds after the dismissal
    // give delayed work time to run.
    if (auto engine = QVEngine::instance()) engine->shutdown();
    QVFacade::dismissChatScene();
    loop.advance(2s);
    // The makers are static and would outlive this test, so each is replaced by an empty one.
    QVChatSceneCoordinator::setCaptureSceneMaker({});
    QVChatSceneCoordinator::setChatScreenMaker({});
    QVVideoStepFlow::setMaker({});
    QVFacade::setChatScenes({});
    devices.removeAll();
    loop.runUntilIdle();
    ::unsetenv("QV_FACE_MODEL");
    ::unsetenv("QV_IGNORE_SSL_KEY");
}

}  // namespace
