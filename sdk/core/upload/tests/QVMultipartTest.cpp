/*
 * Runs the uploader against a local HTTP service and checks both ends: the request the service
 * received, and the progress, completion, error, report and handler call the client saw.
 * scenarioWithSteps stores a scenario to answer, send() starts the upload and waits for the
 * subject to end, and the Recorder collects what arrives on the session's queue. The reporter, the
 * session values and the debug logging switch are process-wide, so SetUp and the tests set them
 * and the reporter, request enhancer and logging are reset afterwards.
 */
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/MultipartFormData.h"
#include "platform/net/URLResponse.h"
#include "platform/net/URLSession.h"
#include "platform/store/Context.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/datamodel/QVMappingHelper.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/core/upload/QVMultipart.h"
#include "sdk/core/upload/tests/UploadFixtures.h"
#include "tools/reference-service/UploadEndpoint.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <unistd.h>

using refservice::Answer;
using refservice::ReferenceService;
using refservice::UploadEndpoint;

namespace {

// An upper bound for a stuck upload; a wait ends as soon as the subject does.
constexpr auto kWait = std::chrono::seconds(20);

// What the progress subject sent, and what was reported.
struct Recorder {
    // Guards the fields below, which the session's queue writes while the test thread waits or
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> values;
    std::optional<foundation::Error> error;
    bool completed = false;
    struct Report {
        std::optional<foundation::Error> error;
        std::string message;
    };
    // Kept apart from the subject's error, so a test can tell a failure that was reported twice,
    // or not at all, from one that merely reached the subject.
    std::vector<Report> reports;
    std::vector<foundation::Error> failedHook;

    bool waitForEnd() {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so an upload that ended before this call is
        // not missed. False means the time ran out with neither completion nor error.
        return changed.wait_for(lock, kWait, [&] { return completed || error; });
    }
};

// A server event with a single file scenario around the given steps. Its id, scenario code and
// display text are the values the upload's "event" part has to carry back as requestEventId,
// requestScenarioCode and message.
nlohmann::json actionWithSteps(const nlohmann::json& steps) {
    return {{"eventType", "ACTION"},
            {"id", "E-300"},
            {"clientId", "S-300"},
            {"createdAt", 1700000001000},
            {"source", "SERVER"},
            {"message", "Documents please"},
            {"scenarios",
             {{{"scenarioType", "FILE_SCENARIO"},
               {"scenarioCode", "docs-and-selfie"},
               {"displayText", "Send documents"},
               {"steps", steps}}}}};
}

// Three steps of which two take a file. The leading instruction shifts the step positions, so
// pairing by raw index would give the first file no document type.
const nlohmann::json kInstructionPhotoVideo = {
    {{"type", "INSTRUCTION"}, {"text", "Get ready"}, {"instructionType", "TURN"}},
    {{"type", "IMAGE"}, {"text", "Front page"}, {"documentType", "PASSPORT"}, {"documentSubtype", "RUS"}},
    {{"type", "VIDEO"}, {"text", "Selfie"}, {"documentType", "SELFIE"}},
};

class QVMultipartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Started first, because the uploader below is built from the service's address.
        ASSERT_TRUE(service.start());
        uploader = std::make_shared<QVMultipart>(*foundation::Url::parse(service.httpBase()), session);
        dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("multipart-sdk-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left, so the store starts
        // empty.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        manager = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir / "store");
        ASSERT_FALSE(manager->loadStoredData());
        QVSessionValues::configure("applicant-9", "tok-secret-42", "ru", "", service.baseAddress(), nullptr, nullptr,
                                   KYCSettings::create());
        QVSessionValues::setRequestEnhancer(
            [](net::URLRequest& r) { r.setValue("{\"sdk\":\"test\"}", "X-CLIENT-INFO"); });
        // The lambda holds the recorder that exists now. A test that later assigns a new recorder
        // still has its reports written to this one.
        previousReporter = qv_setErrorReportHandler(
            [r = recorder](const auto& error, const std::string& message, const auto&, int, const auto&) {
                std::lock_guard lock(r->mutex);
                r->reports.push_back({error, message});
            });
        uploader->setUploadFailedHandler([r = recorder](const foundation::Error& e) {
            std::lock_guard lock(r->mutex);
            r->failedHook.push_back(e);
        });
    }
    void TearDown() override {
        qv_setErrorReportHandler(previousReporter);
        QVSessionValues::setRequestEnhancer(nullptr);
        // Uploads are stopped before the store and the folder go away, and the run loop is then
        // drained of queued work before the files are deleted.
        session->invalidateAndCancel();
        manager.reset();
        loop.runUntilIdle();
        std::filesystem::remove_all(dir);
    }

    std::shared_ptr<QVAttachmentScenario> scenarioWithSteps(const nlohmann::json& steps) {
        // The event is mapped in a child context and saved, and the scenario is then fetched again
        // from the save context, so the uploader gets an object that has been through the store.
        auto ctx = manager->mappingStore()->newChildContext(false);
        ctx->performAndWait([&] {
            std::optional<foundation::Error> error;
            store::mapRepresentation(actionWithSteps(steps), QVMappingHelper::properMappingForClass<QVEvent>(), *ctx,
                                     error);
            // A failed ASSERT leaves the lambda alone; the rest of the helper still runs.
            ASSERT_FALSE(error) << error->description();
        });
        EXPECT_FALSE(manager->saveContextChanges(ctx));
        std::shared_ptr<QVAttachmentScenario> scenario;
        auto root = manager->saveContext();
        root->performAndWait([&] {
            OCDRequestBuilder b(QVAttachmentScenario::entityName());
            std::optional<foundation::Error> error;
            const auto found = root->execute(b.fetchRequest(), error);
            // Stays null unless exactly one scenario is found, which is why callers assert the
            // result before using it.
            if (found.size() == 1) scenario = qv_cast<QVAttachmentScenario>(found[0]);
        });
        return scenario;
    }

    // Sends and waits for the subject to end.
    void send(const std::vector<QVMultipart::AttachmentPair>& attachments,
              const std::shared_ptr<QVAttachmentScenario>& scenario) {
        rx::Subject<double> progress;
        // The callbacks share ownership of this recorder, so they stay valid even if the test
        // replaces the member later.
        auto r = recorder;
        // Subscribed before the upload starts, so no early value is lost. The handle is a member
        // and therefore outlives this call.
        disposable = progress.subscribe(
            [r](double v) {
                std::lock_guard lock(r->mutex);
                r->values.push_back(v);
            },
            [r](const foundation::Error& e) {
                std::lock_guard lock(r->mutex);
                r->error = e;
                r->changed.notify_all();
            },
            [r] {
                std::lock_guard lock(r->mutex);
                r->completed = true;
                r->changed.notify_all();
            });
        uploader->sendMultipartAttachments(attachments, scenario, progress);
        // On a timeout this returns from send() alone, so the calling test goes on to its own
        // checks and fails there too.
        ASSERT_TRUE(recorder->waitForEnd());
    }

    // The default of 30 frames lasts 3 s, long enough for the picture at 2 s that the preview is
    // made from.
    std::filesystem::path movie(const std::string& name, int frames = 30) {
        const auto path = dir / name;
        EXPECT_TRUE(uploadtest::writeMovie(path, frames));
        return path;
    }

    dispatch::TestRunLoop loop;
    ReferenceService service{ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(120)}};
    // Declared after the service it refers to, so it is built later and destroyed earlier.
    UploadEndpoint endpoint{service};
    std::shared_ptr<net::URLSession> session = net::URLSession::create();
    std::shared_ptr<QVMultipart> uploader;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    rx::DisposablePtr disposable;
    QVErrorReportHandler previousReporter;
    std::filesystem::path dir;
    std::shared_ptr<OCDManager> manager;
};

}  // namespace

TEST_F(QVMultipartTest, FilesPairWithPhotoAndVideoStepsAndProgressRisesToOneThenCompletes) {
    const auto scenario = scenarioWithSteps(kInstructionPhotoVideo);
    ASSERT_TRUE(scenario);
    const auto jpeg = uploadtest::photoJpeg();
    const auto moviePath = movie("selfie.mp4");
    send({{"P-1.jpeg", QVMediaAttachment::attachWithDataImage(jpeg)},
          {"selfie.mp4", QVMediaAttachment::attachWithVideoUrl(moviePath)}},
         scenario);

    // Held during the checks because the recorder is shared with the session's queue.
    std::lock_guard lock(recorder->mutex);
    EXPECT_FALSE(recorder->error) << recorder->error->description();
    EXPECT_TRUE(recorder->completed);
    EXPECT_TRUE(recorder->reports.empty());
    EXPECT_TRUE(recorder->failedHook.empty());
    ASSERT_FALSE(recorder->values.empty());
    // Strictly rising: a repeated fraction fails as well as a falling one.
    for (std::size_t i = 1; i < recorder->values.size(); ++i) EXPECT_GT(recorder->values[i], recorder->values[i - 1]);
    EXPECT_GT(recorder->values.front(), 0.0);
    // The last report has to equal the full length, sent == expected, before completion.
    EXPECT_DOUBLE_EQ(recorder->values.back(), 1.0);

    ASSERT_EQ(endpoint.uploads().size(), 1u);
    const auto upload = endpoint.uploads()[0];
    EXPECT_EQ(upload.rejection, "");
    EXPECT_EQ(upload.request.header("X-AUTH-TOKEN"), "tok-secret-42");
    EXPECT_EQ(upload.request.header("X-CLIENT-LOCALE"), "ru");
    EXPECT_EQ(upload.request.header("X-APPLICANT-ID"), "applicant-9");
    EXPECT_EQ(upload.request.header("X-CLIENT-INFO"), "{\"sdk\":\"test\"}");

    struct Part {
        const char* name;
        const char* fileName;
        const char* type;
    };
    const Part expected[] = {{"files", "P-1.jpeg", "image/jpeg"},
                             {"files", "selfie.mp4", "video/mp4"},
                             {"event", "event", "application/json"}};
    // Has to stop the test on a mismatch, because the loop below indexes the expected table by the
    // received parts.
    ASSERT_EQ(upload.parts.size(), std::size(expected));
    for (std::size_t i = 0; i < upload.parts.size(); ++i) {
        EXPECT_EQ(upload.parts[i].name, expected[i].name) << i;
        EXPECT_EQ(upload.parts[i].fileName, expected[i].fileName) << i;
        EXPECT_EQ(upload.parts[i].contentType, expected[i].type) << i;
    }
    EXPECT_EQ(upload.parts[0].body, std::string(jpeg.begin(), jpeg.end()));
    std::ifstream in(moviePath, std::ios::binary);
    // The movie goes out straight from its file, so the received bytes are compared with the file
    // itself.
    EXPECT_EQ(upload.parts[1].body, std::string(std::istreambuf_iterator<char>(in), {}));

    const nlohmann::json& event = *upload.event;
    // send() passes no client id, so the uploader had to make one, and it has to parse as a UUID.
    EXPECT_TRUE(foundation::Uuid::parse(event.at("clientId").get<std::string>()));
    EXPECT_EQ(event.at("eventType"), "FILE");
    EXPECT_EQ(event.at("message"), "Send documents");
    EXPECT_EQ(event.at("requestEventId"), "E-300");
    EXPECT_EQ(event.at("requestScenarioCode"), "docs-and-selfie");
    const auto& files = event.at("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("clientId"), "P-1.jpeg");
    EXPECT_EQ(files[0].at("type"), "IMAGE");
    EXPECT_EQ(files[0].at("documentType"), "PASSPORT");
    EXPECT_EQ(files[0].at("documentSubtype"), "RUS");
    EXPECT_FALSE(files[0].at("preview").get<std::string>().empty());
    EXPECT_EQ(files[1].at("clientId"), "selfie.mp4");
    EXPECT_EQ(files[1].at("type"), "VIDEO");
    // The second file takes its type from the third step, since the instruction is not counted.
    EXPECT_EQ(files[1].at("documentType"), "SELFIE");
    EXPECT_FALSE(files[1].contains("documentSubtype"));  // left out, not null
    EXPECT_FALSE(files[1].at("preview").get<std::string>().empty());
}

TEST_F(QVMultipartTest, TheShorterListDecidesHowManyEntriesThereAre) {
    // Two steps against three attachments: the surplus attachment is uploaded as a part but gets
    // no entry in the description.
    const nlohmann::json twoPhotos = {{{"type", "IMAGE"}, {"documentType", "A"}},
                                      {{"type", "IMAGE"}, {"documentType", "B"}}};
    const auto scenario = scenarioWithSteps(twoPhotos);
    ASSERT_TRUE(scenario);
    const auto jpeg = uploadtest::photoJpeg(40, 30);
    send({{"1.jpeg", QVMediaAttachment::attachWithDataImage(jpeg)},
          {"2.jpeg", QVMediaAttachment::attachWithDataImage(jpeg)},
          {"3.jpeg", QVMediaAttachment::attachWithDataImage(jpeg)}},
         scenario);
    ASSERT_TRUE(recorder->completed);
    const auto upload = endpoint.uploads().at(0);
    EXPECT_EQ(upload.files().size(), 3u);
    const auto& files = upload.event->at("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("documentType"), "A");
    // Pairing goes by order, so the second entry belongs to the second attachment and "3.jpeg" is
    // the one left out.
    EXPECT_EQ(files[1].at("clientId"), "2.jpeg");
}

TEST_F(QVMultipartTest, ServerErrorFailsTheSubjectReportsOnceWithTheBodyAndCallsTheFailureHook) {
    // Plain text is valid UTF-8, so the answer's body is quoted in the report message checked
    // below.
    endpoint.scriptAnswers({Answer::text(500, "storage is down")});
    const auto scenario = scenarioWithSteps(kInstructionPhotoVideo);
    send({{"P-1.jpeg", QVMediaAttachment::attachWithDataImage(uploadtest::photoJpeg())}}, scenario);

    std::lock_guard lock(recorder->mutex);
    ASSERT_TRUE(recorder->error);
    EXPECT_FALSE(recorder->completed);
    // An HTTP answer outside 2xx becomes a URL error of the bad-response kind, with the status
    // kept in its user info.
    EXPECT_TRUE(recorder->error->is(foundation::kURLErrorDomain, net::kURLErrorBadServerResponse));
    EXPECT_EQ(recorder->error->userInfo().at("HTTPStatus"), 500);
    ASSERT_EQ(recorder->reports.size(), 1u);
    EXPECT_EQ(recorder->reports[0].error, recorder->error);
    EXPECT_NE(recorder->reports[0].message.find("Multipart upload failed, operationError="), std::string::npos);
    EXPECT_NE(recorder->reports[0].message.find("body=storage is down"), std::string::npos);
    // One handler call for one failed upload, with the same error that the subject and the report
    // received.
    ASSERT_EQ(recorder->failedHook.size(), 1u);
    EXPECT_EQ(recorder->failedHook[0], *recorder->error);
}

TEST_F(QVMultipartTest, ServiceThatChecksTheTokenTakesTheUploadWithItAndRefusesAStaleOne) {
    ReferenceService guarded{ReferenceService::Options{.requiredToken = "tok-secret-42"}};
    UploadEndpoint guardedEndpoint{guarded};
    ASSERT_TRUE(guarded.start());
    // Replaces the fixture's uploader with one for the guarded service. The failure handler from
    // SetUp stays with the old uploader, so this test checks the subject's outcome and the
    // requests.
    uploader = std::make_shared<QVMultipart>(*foundation::Url::parse(guarded.httpBase()), session);
    const auto scenario = scenarioWithSteps(kInstructionPhotoVideo);
    send({{"P-1.jpeg", QVMediaAttachment::attachWithDataImage(uploadtest::photoJpeg())}}, scenario);
    {
        std::lock_guard lock(recorder->mutex);
        EXPECT_TRUE(recorder->completed);
        EXPECT_FALSE(recorder->error);
    }
    // The uploader is kept and only the session token changes: auth headers are read anew for each
    // upload, so the second request carries the new token.
    QVSessionValues::setToken("tok-stale");
    // A fresh recorder, since the first one is already completed and would end the next wait at
    // once.
    recorder = std::make_shared<Recorder>();
    send({{"P-2.jpeg", QVMediaAttachment::attachWithDataImage(uploadtest::photoJpeg())}}, scenario);
    std::lock_guard lock(recorder->mutex);
    ASSERT_TRUE(recorder->error);
    EXPECT_TRUE(recorder->error->is(foundation::kURLErrorDomain, net::kURLErrorBadServerResponse));
    EXPECT_EQ(recorder->error->userInfo().at("HTTPStatus"), 401);
    const auto posts = guarded.requests();
    // The refused upload did reach the service, so both requests are on record and the second can
    // be checked for its token.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].header("X-AUTH-TOKEN"), "tok-stale");
    guarded.stop();
}

TEST_F(QVMultipartTest, DroppedConnectionIsATransportFailure) {
    // The connection closes without an HTTP answer, so the error has to come from the transport
    // and not from a status.
    endpoint.scriptAnswers({Answer::dropped()});
    send({{"P-1.jpeg", QVMediaAttachment::attachWithDataImage(uploadtest::photoJpeg())}},
         scenarioWithSteps(kInstructionPhotoVideo));
    std::lock_guard lock(recorder->mutex);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), foundation::kURLErrorDomain);
    // Same domain as a refused upload but another code, which is how a caller tells the two apart.
    EXPECT_NE(recorder->error->code(), net::kURLErrorBadServerResponse);
    EXPECT_EQ(recorder->reports.size(), 1u);
    EXPECT_EQ(recorder->failedHook.size(), 1u);
}

TEST_F(QVMultipartTest, UnreadableMovieFailsBeforeAnythingIsSent) {
    const auto scenario = scenarioWithSteps(kInstructionPhotoVideo);
    // Points at a file that was never written. Constructing the attachment succeeds with no
    // picture, and the failure comes when the upload tries to add the movie.
    const auto gone = QVMediaAttachment::attachWithVideoUrl(dir / "recorded-then-lost.mp4");
    EXPECT_TRUE(gone->dataImage().empty());
    // The good photo comes first, so its part is already in the body when the movie fails; the
    // whole upload must still be given up.
    send({{"P-1.jpeg", QVMediaAttachment::attachWithDataImage(uploadtest::photoJpeg())},
          {"recorded-then-lost.mp4", gone}},
         scenario);

    std::lock_guard lock(recorder->mutex);
    ASSERT_TRUE(recorder->error);
    EXPECT_TRUE(recorder->error->is(net::kCocoaErrorDomain, net::kFileReadNoSuchFileError));
    EXPECT_TRUE(recorder->values.empty());
    ASSERT_EQ(recorder->reports.size(), 1u);
    // The message names the file id, so a report tells which of several attachments could not be
    // read.
    EXPECT_NE(recorder->reports[0].message.find("recorded-then-lost.mp4"), std::string::npos);
    EXPECT_EQ(recorder->failedHook.size(), 1u);
    // An empty request list shows that the photo did not go out alone.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(QVMultipartTest, ConsoleLinesNeverShowTheToken) {
    qv_setDebugLogging(true);
    testing::internal::CaptureStderr();
    send({{"P-1.jpeg", QVMediaAttachment::attachWithDataImage(uploadtest::photoJpeg(40, 30))}},
         scenarioWithSteps(kInstructionPhotoVideo));
    session->invalidateAndCancel();  // every line of the upload is written
    // Capturing ends and logging is switched off before the checks, so a failing check prints to
    // the real stderr and later tests run without debug output.
    const std::string console = testing::internal::GetCapturedStderr();
    qv_setDebugLogging(false);
    EXPECT_TRUE(recorder->completed);
    // The header's name stays in the log line and its value is replaced.
    EXPECT_NE(console.find("X-AUTH-TOKEN: censored"), std::string::npos) << console;
    // These lines show that logging was on and captured; without them the missing token below
    // would prove nothing.
    EXPECT_NE(console.find("attach size: "), std::string::npos);
    EXPECT_NE(console.find("Multipart upload completed"), std::string::npos);
    EXPECT_EQ(console.find("tok-secret-42"), std::string::npos) << console;
}
