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
#include "platform/ui/tests/UiTestEnvironment.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/tests/ScenarioRoad.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/image/QVBase64.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/network/tests/LoopbackWait.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/store/OCDRequestBuilder.h"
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

class SelfieRoad : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        QVChatSceneCoordinator::install();
        QVPhotoScenarioSceneCoordinator::install();
        QVSelfieVideoFlow::install();
        auto& devices = av::DeviceRegistry::shared();
        devices.removeAll();
        foundation::Error error;
        ASSERT_TRUE(devices.addCamera(av::DevicePosition::Front, "face:0,8,16,8,0,-8,-16,-8", &error))
            << error.description();
        devices.addMicrophone("tone:440");
        window_.setRootViewController(host_);
        window_.makeKeyAndVisible();
    }
    void TearDown() override {
        if (auto engine = QVEngine::instance()) engine->shutdown();
        QVFacade::dismissChatScene();
        loop_.advance(2s);
        QVChatSceneCoordinator::setCaptureSceneMaker({});
        QVChatSceneCoordinator::setChatScreenMaker({});
        QVVideoStepFlow::setMaker({});
        QVFacade::setChatScenes({});
        av::DeviceRegistry::shared().removeAll();
        loop_.runUntilIdle();
        ::unsetenv("QV_IGNORE_SSL_KEY");
    }
    bool drive(const std::function<bool()>& done) { return qvtest::drive(loop_, done, 60s, 5s); }

    dispatch::TestRunLoop loop_;
    ui::Window window_{ui::DeviceProfile::phone8()};
    std::shared_ptr<ui::ViewController> host_ = std::make_shared<ui::ViewController>();
};

TEST_F(SelfieRoad, RecordedVideoIsPreviewedAcceptedUploadedWithItsPictureAndConfirmed) {
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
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
    auto nav = qvtest::startScenarioRoad(service, videoAction, *host_);
    ASSERT_TRUE(nav);
    const auto engine = QVEngine::instance();

    // No face tracker: the selfie screen prepares the recording at once.
    auto top = [&]() -> ui::ViewController* { return nav->topViewController(); };
    ASSERT_TRUE(drive([&] { return dynamic_cast<QVRLVideoViewController*>(top()) != nullptr; }));
    auto* selfie = dynamic_cast<QVRLVideoViewController*>(top());
    EXPECT_EQ(selfie->readAloudLabel()->text(), "I am Jane and I agree");
    ASSERT_EQ(selfie->currentStage(), 8);
    const auto session = selfie->tracker()->session();
    ASSERT_TRUE(session);
    for (int i = 0; i < 30 * 9 + 3 && selfie->currentStage() != 32; ++i) {  // countdown and recording
        session->pumpFrame();
        loop_.advance(33'334us);
    }
    ASSERT_EQ(selfie->currentStage(), 32);
    selfie->tracker()->movieOutput()->waitUntilFinished();
    av::waitForPendingExports();

    ASSERT_TRUE(drive([&] { return dynamic_cast<QVPreviewPhotoViewController*>(top()) != nullptr; }));
    auto* preview = dynamic_cast<QVPreviewPhotoViewController*>(top());
    const auto attachment = preview->attachment();
    ASSERT_TRUE(attachment && attachment->videoUrl());
    EXPECT_EQ(attachment->videoUrl()->parent_path(), QVFileCache::instance()->tempDirectoryPath());
    EXPECT_FALSE(attachment->dataImage().empty()) << "the picture at 2 s";
    const auto movieSize = fs::file_size(*attachment->videoUrl());
    preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);

    ASSERT_TRUE(drive([&] { return uploads.uploads().size() == 1 && top() != preview; }));
    const auto upload = uploads.uploads()[0];
    EXPECT_TRUE(upload.rejection.empty()) << upload.rejection;
    const auto files = upload.files();
    ASSERT_EQ(files.size(), 1u);
    const auto& file = files[0];
    EXPECT_EQ(file.contentType.value_or(""), "video/mp4");
    EXPECT_EQ(file.body.substr(4, 4), "ftyp");
    EXPECT_EQ(file.body.size(), movieSize);
    EXPECT_FALSE(fs::exists(*attachment->videoUrl())) << "the exported movie left temp with the attempt";
    ASSERT_TRUE(upload.event);
    EXPECT_EQ(upload.event->value("requestScenarioCode", ""), "selfie");
    const auto& entry = (*upload.event)["files"][0];
    EXPECT_EQ(entry.value("type", ""), "VIDEO");
    const std::string thumbnail = entry.value("preview", "");
    ASSERT_FALSE(thumbnail.empty());
    const auto thumbnailImage = ui::Image::fromData(qv_base64Decode(thumbnail));
    ASSERT_FALSE(thumbnailImage.isNull());
    EXPECT_LE(thumbnailImage.pixelWidth(), 80);
    EXPECT_LE(thumbnailImage.pixelHeight(), 60);
    const std::string fileId = entry.value("clientId", "");
    EXPECT_TRUE(QVFileCache::instance()->containsImageWithFileId(fileId)) << "the 2 s picture is cached";

    json echo = *upload.event;
    echo["id"] = "E-4";
    echo["source"] = "CLIENT";
    echo["createdAt"] = 4000;
    service.webSocket().sendText(json{{"method", "updateEvents"}, {"result", json::array({echo})}}.dump());
    const std::string clientId = echo.value("clientId", "");
    ASSERT_TRUE(drive([&] {
        bool found = false;
        auto builder = OCDRequestBuilder::builderWithEntityClass<QVEvent>();
        builder.setIncludesSubentities(true);  // the reply is a file event
        builder.synchronously(true);
        engine->manager()->selectBG(builder, [&](const OCDObjects& objects, const OCDError&) {
            for (const auto& o : objects)
                if (auto e = qv_cast<QVEvent>(o))
                    found = found || (e->clientUUID() == clientId && e->eventId() == "E-4");
        });
        return found;
    }));
}

}  // namespace
