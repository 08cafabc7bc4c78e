// A video step end to end against the reference service: the synthetic face on the front camera,
// recorded, exported to MP4, previewed, accepted, uploaded and confirmed.
#include <gtest/gtest.h>

#include "platform/av/AssetExportSession.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/testing/ScenarioRoad.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/engine/testing/RoadEvents.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/image/QVBase64.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"

#include <cstdlib>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using qvtest::PressingDelegate;

class SelfieRoad : public qvtest::ScenarioRoadFixture {
protected:
    void SetUp() override {
        ScenarioRoadFixture::SetUp();
        QVPhotoScenarioSceneCoordinator::install();
        QVSelfieVideoFlow::install();
        auto& devices = av::DeviceRegistry::shared();
        foundation::Error error;
        // A fatal failure in SetUp makes googletest skip the test body, so the road is not walked
        // without a camera.
        ASSERT_TRUE(devices.addCamera(av::DevicePosition::Front, "face:0,8,16,8,0,-8,-16,-8", &error))
            << error.description();
        devices.addMicrophone("tone:440");
    }
    void TearDown() override {
        ScenarioRoadFixture::TearDown();
        // The maker is static state that outlives the fixture; clearing it keeps this flow out of
        // tests that run later in the same process.
        QVVideoStepFlow::setMaker({});
    }
};

TEST_F(SelfieRoad, RecordedVideoIsPreviewedAcceptedUploadedWithItsPictureAndConfirmed) {
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    // The interface configuration is answered with an empty object, so the road runs without texts
    // or settings from the service.
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
    // One server action with a single scenario that asks for one VIDEO file. Its sentence to read
    // aloud and its code "selfie" are checked again on the screen and in the upload.
    const json videoAction = qvtest::updateEvents(json::array({qvtest::serverAction(
        "E-3", "S-3", 3000, "A short selfie video, please",
        json::array({qvtest::fileScenario("selfie", "Record a video", "VIDEO", "I am Jane and I agree", "SELFIE")}))}));
    // Created before the road starts, so it is in place by the time the accepted video is sent.
    refservice::UploadEndpoint uploads(service);
    auto nav = qvtest::startScenarioRoad(service, videoAction, *host_);
    ASSERT_TRUE(nav);
    const auto engine = QVEngine::instance();

    // No face tracker: the selfie screen prepares the recording at once.
    auto top = [&]() -> ui::ViewController* { return nav->topViewController(); };
    // The screen appears only after the action has travelled from the service to the coordinator,
    // so the loop is driven until it is on top.
    ASSERT_TRUE(drive([&] { return dynamic_cast<QVRLVideoViewController*>(top()) != nullptr; }));
    auto* selfie = dynamic_cast<QVRLVideoViewController*>(top());
    EXPECT_EQ(selfie->readAloudLabel()->text(), "I am Jane and I agree");
    ASSERT_EQ(selfie->currentStage(), 8);
    const auto session = selfie->tracker()->session();
    ASSERT_TRUE(session);
    // The bound of 273 frames, about 9.1 s, lets the assertion below fail instead of looping
    // forever if the stage never comes.
    for (int i = 0; i < 30 * 9 + 3 && selfie->currentStage() != 32; ++i) {  // countdown and recording
        session->pumpFrame();
        // Rounded up on purpose of the sum: 30 steps make 1.00002 s, just past the full second,
        // where 33,333 µs would stop at 0.99999 s.
        loop_.advance(33'334us);
    }
    ASSERT_EQ(selfie->currentStage(), 32);
    // The movie has to be closed before its export can begin, and the preview needs the exported
    // file.
    selfie->tracker()->movieOutput()->waitUntilFinished();
    av::waitForPendingExports();

    ASSERT_TRUE(drive([&] { return dynamic_cast<QVPreviewPhotoViewController*>(top()) != nullptr; }));
    auto* preview = dynamic_cast<QVPreviewPhotoViewController*>(top());
    // This shared pointer keeps the attachment readable after the preview screen has gone; its
    // path is used again below.
    const auto attachment = preview->attachment();
    ASSERT_TRUE(attachment && attachment->videoUrl());
    EXPECT_EQ(attachment->videoUrl()->parent_path(), QVFileCache::instance()->tempDirectoryPath());
    EXPECT_FALSE(attachment->dataImage().empty()) << "the picture at 2 s";
    // Measured now, because the file is deleted once the attempt is over and the upload is
    // compared with this size.
    const auto movieSize = fs::file_size(*attachment->videoUrl());
    preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);

    // From here on preview is only compared, not dereferenced: the screen may be destroyed as soon
    // as it leaves the stack.
    ASSERT_TRUE(drive([&] { return uploads.uploads().size() == 1 && top() != preview; }));
    const auto upload = uploads.uploads()[0];
    EXPECT_TRUE(upload.rejection.empty()) << upload.rejection;
    const auto files = upload.files();
    ASSERT_EQ(files.size(), 1u);
    const auto& file = files[0];
    EXPECT_EQ(file.contentType.value_or(""), "video/mp4");
    // An MP4 file opens with a box whose first four bytes are its size and the next four its type,
    // so "ftyp" sits at offset 4.
    EXPECT_EQ(file.body.substr(4, 4), "ftyp");
    EXPECT_EQ(file.body.size(), movieSize);
    EXPECT_FALSE(fs::exists(*attachment->videoUrl())) << "the exported movie left temp with the attempt";
    ASSERT_TRUE(upload.event);
    EXPECT_EQ(upload.event->value("requestScenarioCode", ""), "selfie");
    const auto& entry = (*upload.event)["files"][0];
    EXPECT_EQ(entry.value("type", ""), "VIDEO");
    const std::string thumbnail = entry.value("preview", "");
    ASSERT_FALSE(thumbnail.empty());
    // The event carries the thumbnail as Base64 text; decoding it shows that it is a real image
    // and lets its pixel size be checked against 80 by 60.
    const auto thumbnailImage = ui::Image::fromData(qv_base64Decode(thumbnail));
    ASSERT_FALSE(thumbnailImage.isNull());
    EXPECT_LE(thumbnailImage.pixelWidth(), 80);
    EXPECT_LE(thumbnailImage.pixelHeight(), 60);
    // The id sent for the file is also the cache key of its picture.
    const std::string fileId = entry.value("clientId", "");
    EXPECT_TRUE(QVFileCache::instance()->containsImageWithFileId(fileId)) << "the 2 s picture is cached";

    // The service answers the uploaded event with E-4. The step counts as confirmed once the
    // engine has stored that id against the client's own.
    const std::string clientId = qvtest::echoReply(service, *upload.event, "E-4", 4000);
    ASSERT_TRUE(drive([&] { return qvtest::storedAsConfirmed(*engine, clientId, "E-4"); }));
}

}  // namespace
