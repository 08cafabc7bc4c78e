// The verdict exchange against the reference service on loopback: the derived API host is mapped
// to the service's port by the URL session's address seam, never by changing the address.
#include "sdk/liveness/QVLiveness3DVC.h"
#include "sdk/liveness/tests/LivenessTestSupport.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/net/FakeReachability.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/liveness/QVLiveness3DResponse.h"
#include "tools/reference-service/LivenessEndpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>

using namespace std::chrono_literals;
using facescan::ScriptedZoomSDK;
using liveness_test::Owner;
using refservice::Answer;
using refservice::LivenessEndpoint;

namespace {

// Runs the liveness screen against a reference service on loopback and checks what the service
// received, what the screen shows and what the owner was told. A test scripts an answer, starts an
// attempt with a scripted scan result, then turns the main loop until a label, a counter or a
// stored callback changes. The facade settings, the reachability factory, the error report handler
// and the scripted SDK outlive a single fixture, so set-up installs them and tear-down puts the
// factory and the handler back. Callbacks can arrive on other threads, so what they store is
// guarded by a mutex.
constexpr const char* kFailed = "Check failed, please try again.";

// Set-up builds the screen without presenting it; a test that needs the library's own flow
// presents it on root_.
class LivenessVerdict : public testing::Test {
protected:
    // The service starts first because its address goes into the facade's configuration, and the
    // screen is created last, once the facade, network and SDK it works with are in place.
    void SetUp() override {
        runtime::PluginLoader::setDirectory(liveness_test::pluginFolder());
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        ASSERT_TRUE(service_.start());
        sdk_->reset();
        sdk_->makeReady();
        previousFactory_ = net::Reachability::setFactory(network_->factory());
        // The applicant id holds a space, a slash and a non-ASCII letter so that the request test
        // can see how it is encoded in the path.
        QVFacade::configureForApplicant("app 1/ü", "token-1", "en", "", service_.baseAddress());
        // A loopback address is the service itself: face maps go to it directly.
        ASSERT_EQ(QVFacade::apiURL()->string(), "http://" + service_.baseAddress());
        // The handler captures this fixture, so it has to be replaced before the fixture is
        // destroyed. Each report is kept as "file: message", the form reported() searches.
        previousReport_ =
            qv_setErrorReportHandler([this](const std::optional<foundation::Error>&, const std::string& message,
                                            const std::string& file, int, const std::string&) {
                std::lock_guard lock(mutex_);
                reports_.push_back(file + ": " + message);
            });
        window_ = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
        root_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        screen_ = QVLiveness3DVC::controllerWithDelegate(owner_);
        screen_->view();
    }
    // Order matters: queued work is drained while the screen, the handlers and the service still
    // exist, and only then are they taken away.
    void TearDown() override {
        // A failed ASSERT leaves a test before its own dismissal, so a screen may still be
        // presented here.
        if (root_->presentedViewController()) root_->dismissViewController(false);
        loop_.runUntilIdle();
        screen_.reset();
        qv_setErrorReportHandler(previousReport_);
        net::Reachability::setFactory(previousFactory_);
        ::unsetenv("QV_IGNORE_SSL_KEY");
        sdk_->reset();
        service_.stop();
    }
    // Posts a scan result for a fresh attempt, without the library's screen waiting.
    void post(const ScriptedZoomSDK::ScriptedResult& script = {}) {
        screen_->sessionStart();
        screen_->submitResultToZoomServer(ScriptedZoomSDK::makeResult(script));
    }
    // Text alone is not enough: the label must also be fully opaque.
    bool failureShown() const {
        return screen_->statusLabel()->alpha() == 1 && screen_->statusLabel()->text() == kFailed;
    }
    bool successShown() const { return screen_->statusLabel()->text() == "Success!"; }
    // Any alpha above 0 counts, so a view that is still fading in is accepted, and so is a hint
    // text on its own.
    bool retryShown() const {
        return screen_->retryView()->alpha() > 0 || screen_->retryView()->hintLabel()->text() != "";
    }
    // Returns a copy, so callers can loop over it without holding the lock.
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // The prefix must follow directly after the file name at the start of the report; whatever
    // comes later in the message is free. "Liveness answer is absent: " thus matches the same text
    // followed by a response body.
    bool reported(const std::string& prefix) {
        for (const auto& r : reports())
            if (r.find("QVLiveness3DVC: " + prefix) == 0) return true;
        return false;
    }

    dispatch::TestRunLoop loop_;
    refservice::ReferenceService service_;
    // Built from service_, so it must stay declared after it: members are initialised in
    // declaration order.
    LivenessEndpoint liveness_{service_};
    std::shared_ptr<ScriptedZoomSDK> sdk_ = ScriptedZoomSDK::shared();
    std::shared_ptr<net::FakeNetwork> network_ = net::FakeNetwork::create();
    net::Reachability::Factory previousFactory_;
    QVErrorReportHandler previousReport_;
    std::mutex mutex_;
    std::vector<std::string> reports_;
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::ViewController> root_;
    std::shared_ptr<QVLiveness3DVC> screen_;
};

// Compares the recorded request field by field with a second result made from the same script,
// which relies on makeResult giving equal data for equal scripts.
TEST_F(LivenessVerdict, Request_HeadersAndBodyAsTheServiceSeesThem) {
    post({.sessionId = "s-42", .auditTrailFrames = 2});
    ASSERT_TRUE(liveness_.waitForPosts(1, 5s));
    // The service sees the post before the owner is asked for the upload, so the photo checks at
    // the end need this second wait.
    ASSERT_TRUE(loop_.waitUntil([&] { return owner_->uploads == 1; }));
    const auto post = liveness_.posts().front();
    EXPECT_EQ(post.route, LivenessEndpoint::Route::FaceMap);
    EXPECT_EQ(post.applicantId, "app 1/ü");  // one encoded path segment
    // The space becomes %20, the slash %2F and ü its two UTF-8 bytes %C3%BC. A plain slash would
    // split the id into two path segments.
    EXPECT_EQ(post.request.path, "/resources/applicants/app%201%2F%C3%BC/info/facemap");
    EXPECT_EQ(post.request.header("Host"), service_.baseAddress());
    EXPECT_EQ(post.request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(post.request.header("Content-Type"), "application/json");
    // Must hold before the next check dereferences the header.
    ASSERT_TRUE(post.request.header("X-CLIENT-INFO"));
    EXPECT_EQ(nlohmann::json::parse(*post.request.header("X-CLIENT-INFO")).value("platform", ""), "IOS");
    const auto body = nlohmann::json::parse(post.request.body);
    const auto expected = ScriptedZoomSDK::makeResult({.sessionId = "s-42", .auditTrailFrames = 2});
    EXPECT_EQ(body["facemap"], expected.faceMetrics->faceMapBase64);
    EXPECT_EQ(body["sessionId"], "s-42");
    EXPECT_EQ(body["userAgent"], sdk_->createZoomAPIUserAgentString("s-42"));
    EXPECT_EQ(body["auditTrail"], nlohmann::json(expected.faceMetrics->auditTrailCompressedBase64));
    EXPECT_EQ(body["useNewVersion"], true);
    // The owner was asked on the main thread with one decodable JPEG.
    EXPECT_TRUE(owner_->uploadOnMainThread);
    ASSERT_EQ(owner_->photos.size(), 1U);
    EXPECT_FALSE(ui::Image::fromData(owner_->photos[0]->dataImage()).isNull());
}

// Each row scripts one answer and names the ending it must lead to: an upload, a failure text or
// the retry view.
TEST_F(LivenessVerdict, Answers_DecisionTable) {
    enum Outcome { Upload, Fail, Retry };
    struct Case {
        const char* name;
        Answer answer;
        Outcome outcome;
        // Compared for Retry rows only; 0 is the reason when the suggestion is missing or not
        // text.
        int reason = 0;
        // Null means that the row does not look at reports, not that there must be none.
        const char* report = nullptr;
    };
    // The rules the rows pin down: GREEN uploads whatever the HTTP status, even 500. RED uploads
    // when allowContinuing is true or 1, but not for the text "yes". Any other RED offers a retry
    // unless the suggestion is FAIL. An answer that is missing or not text, a body that is no JSON
    // object and a dropped connection all fail with a report.
    const Case cases[] = {
        {"green", Answer::json(200, {{"answer", "GREEN"}}), Upload},
        {"allowContinuing", Answer::json(200, {{"answer", "RED"}, {"allowContinuing", true}}), Upload},
        {"allowContinuing as 1", Answer::json(200, {{"answer", "RED"}, {"allowContinuing", 1}}), Upload},
        {"allowContinuing as text", Answer::json(200, {{"answer", "RED"}, {"allowContinuing", "yes"}}), Retry, 0},
        {"500 with JSON", Answer::json(500, {{"answer", "GREEN"}}), Upload},
        {"fail", Answer::json(200, {{"answer", "RED"}, {"retryFeedbackSuggestion", "FAIL"}}), Fail},
        {"no suggestion", Answer::json(200, {{"answer", "RED"}}), Retry, 0},
        {"face angle", Answer::json(200, {{"answer", "RED"}, {"retryFeedbackSuggestion", "ZoomRetryReasonFaceAngle"}}),
         Retry, 2},
        {"bad lighting",
         Answer::json(200, {{"answer", "RED"}, {"retryFeedbackSuggestion", "ZoomRetryReasonBadLighting"}}), Retry, 1},
        {"suggestion not text", Answer::json(200, {{"answer", "RED"}, {"retryFeedbackSuggestion", 7}}), Retry, 0},
        {"answer not text", Answer::json(200, {{"answer", 1}}), Fail, 0, "Liveness answer is absent: "},
        {"non-JSON", Answer::text(200, "<html>busy</html>"), Fail, 0, "Liveness answer is absent: <html>busy</html>"},
        {"array", Answer::text(200, "[1,2]"), Fail, 0, "Error during parsing the Liveness Server response: [1,2]"},
        {"dropped", Answer::dropped(), Fail, 0, "Error during posting to Liveness Server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner and screen for each row start the upload count at 0 and keep the last row's
        // label from satisfying this row's wait.
        owner_ = std::make_shared<Owner>();
        screen_ = QVLiveness3DVC::controllerWithDelegate(owner_);
        screen_->view();
        liveness_.scriptAnswers(LivenessEndpoint::Route::FaceMap, {c.answer});
        // Posts pile up over the rows, so the check after the switch compares with this count: one
        // more means the answer did not cause a second request.
        const auto before = liveness_.posts().size();
        post();
        switch (c.outcome) {
            case Upload:
                ASSERT_TRUE(loop_.waitUntil([&] { return successShown(); }));
                EXPECT_EQ(owner_->uploads, 1);
                break;
            case Fail:
                ASSERT_TRUE(loop_.waitUntil([&] { return failureShown(); }));
                EXPECT_EQ(owner_->uploads, 0);
                break;
            case Retry:
                ASSERT_TRUE(loop_.waitUntil([&] { return retryShown(); }));
                EXPECT_EQ(screen_->retryView()->reason(), c.reason);
                EXPECT_FALSE(screen_->retryView()->sampleImage().isNull()) << "the scan's sample photo";
                EXPECT_EQ(owner_->uploads, 0);
                break;
        }
        EXPECT_EQ(liveness_.posts().size(), before + 1);
        if (c.report) {
            EXPECT_TRUE(reported(c.report)) << c.report;
        }
    }
}

// The first post is answered with 401. YES from the handler posts again with the token then set,
// NO and a missing handler end in failure, and a YES that comes after a cancel changes nothing.
TEST_F(LivenessVerdict, Unauthorized_RenewedThroughTheOwner) {
    struct Case {
        const char* name;
        bool handler;
        std::optional<bool> reply;  // none: answered late, after a cancel
        // Posts expected for this row, the first one included.
        std::size_t posts;
    };
    // Logging is on and stderr captured for all rows, so the end of the test can search the whole
    // output for tokens.
    qv_setDebugLogging(true);
    testing::internal::CaptureStderr();
    const Case cases[] = {{"YES", true, true, 2},
                          {"NO", true, false, 1},
                          {"no handler", false, false, 1},
                          {"late YES", true, std::nullopt, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner_ = std::make_shared<Owner>();
        screen_ = QVLiveness3DVC::controllerWithDelegate(owner_);
        screen_->view();
        // The YES row leaves token-2 behind, while each row expects its first post to carry
        // token-1.
        QVFacade::setToken("token-1");
        // The GREEN is reached only by a second post, so a row that must not post again cannot
        // succeed through it.
        liveness_.scriptAnswers(LivenessEndpoint::Route::FaceMap,
                                {Answer::json(401, {{"error", "expired"}}), Answer::json(200, {{"answer", "GREEN"}})});
        const auto before = liveness_.posts().size();
        // Set on the request's delivery thread, polled on the main thread.
        std::mutex pendingMutex;
        // Holds the reply callback so that the test, not the handler, picks the moment to answer.
        std::function<void(bool)> pending;
        if (c.handler)
            screen_->setUnauthorizedHandler([&](std::function<void(bool)> reply) {
                // The new token is set before the reply is given, because the repeated request
                // must carry it. An empty optional does not equal true, so the late row keeps
                // token-1.
                if (c.reply == true) QVFacade::setToken("token-2");
                std::lock_guard lock(pendingMutex);
                pending = std::move(reply);
            });
        post();
        if (!c.handler) {
            ASSERT_TRUE(loop_.waitUntil([&] { return failureShown(); }));
            EXPECT_TRUE(reported("Liveness server responds with 401 but not unauthorizedHandler set"));
        } else {
            ASSERT_TRUE(loop_.waitUntil([&] {
                std::lock_guard lock(pendingMutex);
                return static_cast<bool>(pending);
            }));
            // Waiting for the owner's reply still counts as an action the user can cancel.
            EXPECT_TRUE(screen_->isCancellableActionInProgress());
            if (!c.reply) screen_->cancel();
            // The late row has no value and so replies true, the answer that would post again if
            // the cancel were not respected.
            pending(c.reply.value_or(true));
            pending(true);  // a second reply does nothing
            if (c.reply == true) {
                ASSERT_TRUE(loop_.waitUntil([&] { return successShown(); }));
            } else if (c.reply == false) {
                ASSERT_TRUE(loop_.waitUntil([&] { return failureShown(); }));
            }
            // Runs whatever the second or late reply may have queued before the posts are counted.
            loop_.runUntilIdle();
        }
        const auto posts = liveness_.posts();
        // Stops the test on a wrong count, since the lines below index into the list.
        ASSERT_EQ(posts.size(), before + c.posts);
        EXPECT_EQ(posts[before].request.header("Authorization"), "Bearer token-1");
        if (c.posts == 2) {
            EXPECT_EQ(posts[before + 1].request.header("Authorization"), "Bearer token-2");
        }
        if (!c.reply) {
            // The cancel itself is what the owner hears about, once, and the late reply adds no
            // second completion.
            ASSERT_EQ(owner_->completed.size(), 1U);
            EXPECT_TRUE(qv_isCancelled(owner_->completed[0]));
        }
    }
    const auto console = testing::internal::GetCapturedStderr();
    qv_setDebugLogging(false);
    // Shows that the request was logged at all; without it, finding no token in the output would
    // prove nothing.
    EXPECT_NE(console.find("Liveness3D: request = POST"), std::string::npos);
    EXPECT_EQ(console.find("token-"), std::string::npos) << console;
    for (const auto& r : reports()) EXPECT_EQ(r.find("token-"), std::string::npos) << r;
}

// Presents the screen so that the SDK delivers the queued result itself, then reads from the SDK's
// call record how the screen answered it.
TEST_F(LivenessVerdict, ScanResultsThatAreNotPosted) {
    struct Case {
        const char* name;
        ScriptedZoomSDK::ScriptedResult result;
        const char* answer;
    };
    const Case cases[] = {{"cancelled by the user", {.status = 2}, "answer 0 cancel"},
                          {"empty audit trail", {.auditTrailFrames = 0}, "answer 0 retry"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every recorded answer is compared below, so one left from the previous row would fail
        // this one.
        sdk_->reset();
        sdk_->makeReady();
        sdk_->setResultDelay(0ms);
        sdk_->queueResult(c.result);
        screen_ = QVLiveness3DVC::controllerWithDelegate(owner_);
        root_->presentViewController(screen_, false);
        ASSERT_TRUE(loop_.runUntil([&] {
            for (const auto& call : sdk_->calls())
                if (call.rfind("answer", 0) == 0) return true;
            return false;
        }));
        // Checks all answers rather than the first, so a second one of another kind is caught too.
        for (const auto& call : sdk_->calls())
            if (call.rfind("answer", 0) == 0) {
                EXPECT_EQ(call, c.answer);
            }
        root_->dismissViewController(false);
        loop_.runUntilIdle();
    }
    // Covers both rows, as nothing in this test may reach the service.
    EXPECT_TRUE(liveness_.posts().empty());
}

// The applicant id is blank while the address stays valid; the attempt must fail on screen and
// leave a report instead of posting to a path without an id.
TEST_F(LivenessVerdict, NoApplicantOrNoAddress_NoRequest) {
    QVFacade::configureForApplicant("", "token-1", "en", "", service_.baseAddress());
    post();
    ASSERT_TRUE(loop_.waitUntil([&] { return failureShown(); }));
    EXPECT_TRUE(reported("Liveness3D zoomRequest is nil"));
    EXPECT_TRUE(liveness_.posts().empty());
}

// The response handler takes over reading the answer and holds its completion, which lets the test
// decide what the reading says and when it arrives.
TEST_F(LivenessVerdict, StopErrorBeatsGreen_AndLateReadingsAreDropped) {
    liveness_.scriptAnswers(LivenessEndpoint::Route::FaceMap, {Answer::json(200, {{"answer", "GREEN"}})});
    const auto stop = foundation::Error("test", 9);
    // Set on the request's delivery thread, polled on the main thread.
    std::mutex pendingMutex;
    QVLiveness3DVC::ResponseCompletion pending;
    std::optional<std::string> body;
    screen_->setZoomResponseHandler(
        [&](const std::optional<std::string>& text, QVLiveness3DVC::ResponseCompletion completion) {
            std::lock_guard lock(pendingMutex);
            body = text;
            pending = std::move(completion);
        });
    const auto arrived = [&] {
        std::lock_guard lock(pendingMutex);
        return static_cast<bool>(pending);
    };
    post();
    ASSERT_TRUE(loop_.waitUntil(arrived));
    // Read without the lock: body was stored before pending under the same mutex, and arrived()
    // has already seen pending there.
    EXPECT_EQ(body, R"({"answer":"GREEN"})");
    // The reading says GREEN but carries a stop error. The error must win: the owner gets code 9
    // and no upload is asked for.
    pending(std::nullopt, QVLiveness3DResponse::responseWithAnswer("GREEN", std::nullopt, false, stop));
    ASSERT_TRUE(loop_.waitUntil([&] { return owner_->completed.size() == 1; }));
    EXPECT_EQ(owner_->completed[0]->code(), 9);
    EXPECT_EQ(owner_->uploads, 0);

    // A reading that comes back after the attempt ended does nothing.
    owner_->completed.clear();
    {
        // Without this, arrived() would be true at once for the second attempt, on the first
        // attempt's completion.
        std::lock_guard lock(pendingMutex);
        pending = nullptr;
    }
    post();
    ASSERT_TRUE(loop_.waitUntil(arrived));
    // The attempt ends here, so the GREEN passed to its completion next must be ignored.
    screen_->cancel();
    pending(std::nullopt, QVLiveness3DResponse::responseWithAnswer("GREEN", std::nullopt, false));
    loop_.runUntilIdle();
    EXPECT_EQ(owner_->uploads, 0);
    EXPECT_EQ(owner_->completed.size(), 1U);  // the cancel only
}

// A GREEN answer is not yet success: the owner's upload signal has the last word, and its error
// turns the attempt into a failure.
TEST_F(LivenessVerdict, UploadEndDecides_ErrorFailsAndNoOwnerFailsCleanly) {
    owner_->upload = rx::Signal<rx::Unit>::error(foundation::Error("upload", 1));
    post();
    ASSERT_TRUE(loop_.waitUntil([&] { return failureShown(); }));
    // The owner was asked once, so the failure comes from the upload and not from the verdict.
    EXPECT_EQ(owner_->uploads, 1);
    EXPECT_FALSE(screen_->isSuccess());

    // With no owner there is nobody to upload, and the attempt must still end with the failure
    // text instead of hanging.
    auto orphan = QVLiveness3DVC::controllerWithDelegate({});
    orphan->view();
    orphan->sessionStart();
    orphan->submitResultToZoomServer(ScriptedZoomSDK::makeResult({}));
    // Reads the orphan's own label, because failureShown() looks at screen_.
    ASSERT_TRUE(loop_.waitUntil([&] { return orphan->statusLabel()->text() == kFailed; }));
}

// Uses its own result instead of post(), because the photo has to be damaged before it is
// submitted.
TEST_F(LivenessVerdict, UndecodableSamplePhoto_FailsInsteadOfAnEmptyUpload) {
    auto result = ScriptedZoomSDK::makeResult({});
    // The last audit frame serves as the sample photo; "*" is outside the base64 alphabet, so it
    // cannot be decoded.
    result.faceMetrics->auditTrailCompressedBase64.back() = "not*base64";
    screen_->sessionStart();
    screen_->submitResultToZoomServer(result);
    ASSERT_TRUE(loop_.waitUntil([&] { return failureShown(); }));
    EXPECT_EQ(owner_->uploads, 0);
    EXPECT_TRUE(reported("Liveness3D sample photo is missing or does not decode"));
}

// The log may name the method and address of a request, but neither the token nor picture data.
TEST_F(LivenessVerdict, ConsoleShowsMethodAndAddressOnly) {
    qv_setDebugLogging(true);
    testing::internal::CaptureStderr();
    post();
    ASSERT_TRUE(loop_.waitUntil([&] { return successShown(); }));
    const auto console = testing::internal::GetCapturedStderr();
    qv_setDebugLogging(false);
    EXPECT_NE(console.find("Liveness3D: request = POST http://" + service_.baseAddress() + "/resources/applicants/"),
              std::string::npos)
        << console;
    const auto frames = ScriptedZoomSDK::makeResult({}).faceMetrics->auditTrailCompressedBase64;
    EXPECT_EQ(console.find("token-1"), std::string::npos);
    // The first 24 characters are enough to recognise the frame, even if a log line were to cut it
    // short.
    EXPECT_EQ(console.find(frames.back().substr(0, 24)), std::string::npos);
}

TEST(LivenessRetryReason, FromSuggestion) {
    // Names match exactly, case included: the lower-case face angle gives 0, as do an empty and a
    // missing suggestion.
    const std::pair<std::optional<std::string>, int> cases[] = {{"ZoomRetryReasonBadLighting", 1},
                                                                {"ZoomRetryReasonFaceAngle", 2},
                                                                {"ZoomRetryReasonBadLightingFailureToAcquire", 3},
                                                                {"ZoomRetryReasonNotAvailable", 4},
                                                                {"zoomretryreasonfaceangle", 0},
                                                                {"", 0},
                                                                {std::nullopt, 0}};
    for (const auto& [suggestion, reason] : cases)
        EXPECT_EQ(QVLiveness3DVC::zoomRetryReasonFromFeedbackSuggestion(suggestion), reason)
            << suggestion.value_or("-");
}

}  // namespace
