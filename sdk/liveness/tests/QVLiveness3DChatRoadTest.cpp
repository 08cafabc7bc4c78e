// The liveness check on the chat's road: the engine holds a session with the reference service,
// the screen's owner uploads the sample photo as the scenario's reply through the engine, and the
// face map goes to the service address of the settings.
#include "sdk/liveness/QVLiveness3DVC.h"
#include "sdk/liveness/tests/LivenessTestSupport.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/foundation/FileLocations.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/store/OCDRequestBuilder.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/core/upload/QVMultipart.h"
#include "tools/reference-service/LivenessEndpoint.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// What the capture coordinator does as the screen's owner: the reply upload through the engine.
struct ScenarioOwner final : QVLiveness3DDelegate {
    std::shared_ptr<QVEngine> engine;
    std::shared_ptr<QVAttachmentScenario> scenario;
    std::vector<std::optional<foundation::Error>> completed;
    // ignoreValues leaves only the end of the upload, which is all the screen listens to. The
    // check therefore passes when the engine finishes the reply and fails if the reply fails.
    rx::Signal<rx::Unit> liveness3DWantsToUploadPhotos(
        const std::shared_ptr<QVLiveness3DProtocol>&,
        const std::vector<std::shared_ptr<QVMediaAttachment>>& photos) override {
        return engine->replyToPhotoScenario(scenario, photos).signal().ignoreValues();
    }
    void liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>&,
                               const std::optional<foundation::Error>& error) override {
        // Kept as a list rather than a flag, so that a second completion shows up in the size
        // check at the end.
        completed.push_back(error);
    }
    void liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>&,
                                       const std::optional<foundation::Error>&) override {
        // ADD_FAILURE marks the test as failed without leaving the function, which matters in a
        // callback that the screen's code has called.
        ADD_FAILURE() << "the check should start";
    }
};

// Returns the stored scenario with this code, or null while there is none, so it can serve as a
// polling condition.
std::shared_ptr<QVAttachmentScenario> storedScenario(QVEngine& engine, const std::string& code) {
    std::shared_ptr<QVAttachmentScenario> found;
    auto b = OCDRequestBuilder::builderWithEntityClass<QVAttachmentScenario>();
    b.and_(store::Predicate::equal("scenarioId", code));
    // The query has to run synchronously: its callback writes to a local by reference, and that
    // local is returned right after the call.
    b.synchronously(true);
    engine.manager()->selectBG(b, [&](const OCDObjects& objects, const OCDError&) {
        if (!objects.empty()) found = qv_cast<QVAttachmentScenario>(objects.front());
    });
    return found;
}

// Runs the whole road against a loopback service: the scenario arrives over the socket and is
// stored, the scan is posted, the verdict passes and the sample photo goes up as the reply. The
// liveness endpoint gets no script, so its default answer has to be a passing one.
TEST(LivenessChatRoad, ScanPassesAndTheSamplePhotoIsTheUploadedReply) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    // The process id keeps test processes that run side by side out of each other's store.
    // Leftovers of an earlier process with the same id are removed first.
    const auto dir = fs::path(QV_BINARY_DIR) / "tmp" / ("liveness-road-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The data directory and the plug-in directory are set before the engine and the screen exist,
    // so that neither starts out with a different location.
    foundation::FileLocations::setDataDirectory(dir);
    runtime::PluginLoader::setDirectory(liveness_test::pluginFolder());

    dispatch::TestRunLoop loop;
    refservice::ReferenceService service;
    refservice::LivenessEndpoint liveness(service);
    refservice::UploadEndpoint uploads(service);
    ASSERT_TRUE(service.start());
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
    // A server event with a single file scenario. Its code "selfie" is the thread through the
    // test: it finds the stored scenario and must turn up again in the uploaded event.
    const json livenessAction = {{"method", "updateEvents"},
                                 {"result",
                                  {{"eventType", "ACTION"},
                                   {"id", "E-9"},
                                   {"clientId", "S-9"},
                                   {"createdAt", 9000},
                                   {"source", "SERVER"},
                                   {"message", "Now a short video of your face"},
                                   {"scenarios",
                                    {{{"scenarioType", "FILE_SCENARIO"},
                                      {"scenarioCode", "selfie"},
                                      {"displayText", "Start"},
                                      {"steps", {{{"type", "VIDEO"}, {"text", "Look at the camera"}}}}}}}}}};
    refservice::WebSocketScript connection;
    // The frames are sent in this order: first the connection is confirmed, then the action
    // arrives.
    connection.textFrames = {json{{"method", "connectionEstablished"}}.dump(), livenessAction.dump()};
    service.webSocket().scriptConnections({connection});

    // The settings name the liveness service: the chat's road needs no address mapping.
    auto settings = std::make_shared<KYCSettings>();
    // The setting takes a full URL, so the scheme is put in front here; configureForApplicant
    // below gets the same address bare.
    settings->setPellixServiceUrl("http://" + service.baseAddress());
    QVFacade::configureForApplicant("applicant-road", "road-token", "en", "", service.baseAddress(), nullptr, nullptr,
                                    settings);
    // The upload address comes from the facade, so configureForApplicant must have run before
    // restURL is dereferenced.
    auto engine =
        QVEngine::initForApplicant("applicant-road", "road-token", QVMultipart::initWithUrl(*QVFacade::restURL()));
    ASSERT_TRUE(engine);
    engine->connectWithExpirationHandler([] {}, [](bool) {});
    // The owner's reply needs the scenario object from the store, so the screen is not shown until
    // the socket event has been saved.
    ASSERT_TRUE(qvtest::drive(loop, [&] { return storedScenario(*engine, "selfie") != nullptr; }));

    // The screen reaches its delegate through a weak pointer. This local keeps the owner alive
    // until the verdict and the upload are done.
    auto owner = std::make_shared<ScenarioOwner>();
    owner->engine = engine;
    owner->scenario = storedScenario(*engine, "selfie");
    auto sdk = facescan::ScriptedZoomSDK::shared();
    // The scripted SDK is one shared object, so it is reset here and again at the end to keep
    // queued results from leaking between tests.
    sdk->reset();
    sdk->makeReady();
    sdk->setResultDelay(100ms);
    sdk->queueResult({.sessionId = "road-session"});

    auto window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto screen = QVLiveness3DVC::controllerWithDelegate(owner);
    root->presentViewController(screen, false);
    // One second is ample for the scripted delay of 100 ms. The post and the upload are real
    // loopback traffic, so they are awaited by condition on the next line.
    loop.advance(1s);  // presentation and the scan's result
    ASSERT_TRUE(qvtest::drive(loop, [&] { return !owner->completed.empty(); }));
    // Lets anything still queued run first; without it a second completion could arrive after the
    // count below had been checked.
    loop.runUntilIdle();

    ASSERT_EQ(owner->completed.size(), 1U);
    // An empty error is how the owner is told of success.
    EXPECT_FALSE(owner->completed[0]);
    const auto posts = liveness.posts();
    // Exactly one post means the token was accepted the first time and no renewal round took
    // place.
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_EQ(posts[0].applicantId, "applicant-road");
    EXPECT_EQ(posts[0].request.header("Authorization"), "Bearer road-token");
    ASSERT_EQ(uploads.uploads().size(), 1U);
    const auto upload = uploads.uploads()[0];
    EXPECT_TRUE(upload.rejection.empty()) << upload.rejection;
    ASSERT_EQ(upload.files().size(), 1U);
    // The uploaded bytes are decoded again, which shows that a real picture went up and not merely
    // a non-empty body.
    EXPECT_FALSE(ui::Image::fromData(std::span(reinterpret_cast<const std::uint8_t*>(upload.files()[0].body.data()),
                                               upload.files()[0].body.size()))
                     .isNull());
    ASSERT_TRUE(upload.event);
    // The code is searched for in the whole event text, so the check does not depend on which
    // field carries it.
    EXPECT_NE(upload.event->dump().find("selfie"), std::string::npos) << upload.event->dump();

    root->dismissViewController(false);
    engine->shutdown();
    loop.runUntilIdle();
    // The screen and the engine are taken down before the shared SDK is reset and the folder
    // deleted, so the store is not removed while it is in use.
    sdk->reset();
    ::unsetenv("QV_IGNORE_SSL_KEY");
    fs::remove_all(dir);
}

}  // namespace
