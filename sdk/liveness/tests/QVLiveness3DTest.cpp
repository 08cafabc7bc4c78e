// The stand-alone liveness entry: answer reading by mode, token refresh, statuses, and one run
// end to end through the scripted scan and the reference service.
#include "sdk/liveness/QVLiveness3D.h"
#include "sdk/liveness/tests/LivenessTestSupport.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/liveness/QVLiveness3DResponse.h"
#include "sdk/liveness/QVLiveness3DVC.h"
#include "tools/reference-service/LivenessEndpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using nlohmann::json;
using refservice::LivenessEndpoint;

namespace {

// Both arguments of one completion call, kept so a test can check the error and the response side
// by side.
struct Read {
    std::optional<foundation::Error> error;
    std::shared_ptr<QVLiveness3DResponse> response;
};

// The completion writes into a local by reference, so this works only while processZoomResponse
// completes before it returns. An entry whose result handler holds back its continuation must not
// go through here: the returned pair would be empty and the late write would hit a dead local.
Read read(QVLiveness3D& entry, const std::optional<std::string>& body) {
    Read out;
    entry.processZoomResponse(body, [&](std::optional<foundation::Error> e, std::shared_ptr<QVLiveness3DResponse> r) {
        out = {std::move(e), std::move(r)};
    });
    return out;
}

// The address is loopback port 1 because the tests built on this feed answers in by hand.
// "token-1" is the value the token test compares against, and no completion handler is installed.
std::shared_ptr<QVLiveness3D> entry(int mode, QVLiveness3D::TokenExpirationHandler refresh = nullptr) {
    return QVLiveness3D::create(mode, "127.0.0.1:1", "applicant", "token-1", "en", std::move(refresh), nullptr);
}

// Mode 1 takes its answers from the review and from the separate checks. Each row gives the
// response expected for one body and one mismatch policy.
TEST(LivenessEntry, FaceAuthAnswers_Table) {
    struct Case {
        const char* name;
        json answer;
        // Matters only when the face match is red: the second and third rows share one body, and
        // only the one with the policy on ends in a mismatch error.
        bool completeOnMismatch;
        std::optional<std::string> review;
        // "FAIL" is expected when the review is red and no liveness retry reason came with it. A
        // green or unreadable review gives no suggestion at all.
        std::optional<std::string> suggestion;
        bool mismatch;
    };
    // A function pointer carries no default arguments, so the rows below must pass the fourth one
    // even when it is empty. The direct call after the loop can leave it out.
    const auto faceAuth = &LivenessEndpoint::faceAuthAnswer;
    const Case cases[] = {
        {"review green passes whatever the checks", faceAuth("GREEN", "RED", "RED", ""), true, "GREEN", std::nullopt,
         false},
        {"mismatch ends the check", faceAuth("RED", "GREEN", "RED", ""), true, "RED", "FAIL", true},
        {"mismatch without the policy fails", faceAuth("RED", "GREEN", "RED", ""), false, "RED", "FAIL", false},
        {"liveness red offers the retry", faceAuth("RED", "RED", "GREEN", "ZoomRetryReasonFaceAngle"), true, "RED",
         "ZoomRetryReasonFaceAngle", false},
        {"second liveness check wins",
         {{"review", {{"reviewResult", {{"reviewAnswer", "RED"}}}}},
          {"checks",
           {{{"checkType", "FACE_LIVELINESS"}, {"answer", "RED"}},
            "not an object",
            {{"checkType", "FACE_LIVELINESS"}, {"answer", "GREEN"}}}}},
         false,
         "RED",
         "FAIL",
         false},
        {"checks not an array, answers not text",
         {{"review", {{"reviewResult", {{"reviewAnswer", 1}}}}}, {"checks", "x"}},
         false,
         std::nullopt,
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = entry(1);
        e->setShouldCompleteOnFaceMismatch(c.completeOnMismatch);
        const auto r = read(*e, c.answer.dump());
        // A fatal check, because the lines after it dereference the response.
        ASSERT_TRUE(r.response);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.response->answer, c.review);
        EXPECT_EQ(r.response->retrySuggestion, c.suggestion);
        EXPECT_FALSE(r.response->allowContinuing);
        // The presence test comes first so that an empty stopError is never dereferenced. False
        // here means "no mismatch error", which an absent error satisfies too.
        EXPECT_EQ(r.response->stopError && qv_isMismatched(*r.response->stopError), c.mismatch);
    }
    // The parser can be used without an entry. The three arguments are the review, liveness and
    // face match answers in that order, and reject labels that name nothing come out as an empty
    // array, not as null.
    const auto r = QVLiveness3D::resultFromFaceAuthResponse(LivenessEndpoint::faceAuthAnswer("RED", "GREEN", "RED"));
    EXPECT_EQ(r.applicantActionId, "action-1");
    EXPECT_EQ(r.faceMatchCheckAnswer, "RED");
    EXPECT_EQ(r.rejectLabels, json::array());
}

// A wrong type for the whole body, "review", "reviewResult" or "livenessInfo" is a parse error.
// The table above shows the milder side: a number as "reviewAnswer" or text as "checks" just reads
// as absent.
TEST(LivenessEntry, UnreadableAnswers_ParseErrorKeepsThePreviousResult) {
    auto e = entry(1);
    // Seeds the entry with a readable red answer, so that there is an earlier result for the
    // failing bodies to leave in place.
    read(*e, LivenessEndpoint::faceAuthAnswer("RED", "RED", "GREEN").dump());
    ASSERT_TRUE(e->result());
    const auto previous = e->result();
    for (const char* body : {R"([1])", R"("text")", R"({"review": 3})", R"({"review": {"reviewResult": []}})",
                             R"({"checks": [{"checkType": "FACE_LIVELINESS", "livenessInfo": 1}]})"}) {
        // A failed parse still delivers a response next to the error, so a caller can get both
        // from one completion.
        const auto r = read(*e, std::string(body));
        ASSERT_TRUE(r.error) << body;
        EXPECT_EQ(r.error->code(), -1017) << body;
        EXPECT_EQ(e->result(), previous) << body;
        EXPECT_EQ(r.response->answer, "RED") << "decided on the previous result";
    }
    // Text that is not JSON reads as an answer without members.
    const auto r = read(*e, std::string("<html>"));
    // Here the earlier result is replaced, not kept: had it survived, the answer would still be
    // "RED" as in the loop above.
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.response->answer);
    // Mode 0 reads "answer" into both answers.
    auto m0 = entry(0);
    // A single "answer" stands for both the liveness and the review answer in this mode, and the
    // host's permission to continue is carried into the response.
    const auto r0 = read(*m0, std::string(R"({"answer":"RED","allowContinuing":true})"));
    EXPECT_EQ(m0->result()->livenessCheckAnswer, "RED");
    EXPECT_TRUE(r0.response->allowContinuing);
    // Absent values print as (null) and the flag prints as 1, while the one "RED" of the body
    // shows up twice.
    EXPECT_EQ(m0->result()->description(),
              "<QVLiveness3DResult applicantActionId=(null), livenessRetrySuggestion=(null), livenessCheckAnswer=RED, "
              "faceMatchCheckAnswer=(null), reviewAnswer=RED, rejectLabels=(null), allowContinuing=1>");
}

// With a result handler installed, the completion waits until the host calls the continuation.
// True stops the check and turns into a cancel error; false lets it go on.
TEST(LivenessEntry, ResultHandler_StopGivesCancelAndOnlyTheFirstCallActs) {
    auto e = entry(0);
    std::function<void(bool)> continuation;
    std::shared_ptr<const QVLiveness3DResult> seen;
    // Stores the continuation instead of calling it, which stands for a host that decides later.
    e->setResultHandler([&](const std::shared_ptr<const QVLiveness3DResult>& r, std::function<void(bool)> next) {
        seen = r;
        continuation = std::move(next);
    });
    int calls = 0;
    std::shared_ptr<QVLiveness3DResponse> response;
    e->processZoomResponse(std::string(R"({"answer":"GREEN"})"),
                           [&](std::optional<foundation::Error>, std::shared_ptr<QVLiveness3DResponse> r) {
                               ++calls;
                               response = r;
                           });
    EXPECT_EQ(calls, 0) << "waits for the host";
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->reviewAnswer, "GREEN");
    continuation(true);
    // The opposite answer on a spent continuation must do nothing; otherwise the completion would
    // run twice and calls would be 2.
    continuation(false);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(response->stopError);
    EXPECT_TRUE(qv_isCancelled(*response->stopError));
    // NO leaves the response untouched.
    e->processZoomResponse(
        std::string(R"({"answer":"GREEN"})"),
        [&](std::optional<foundation::Error>, std::shared_ptr<QVLiveness3DResponse> r) { response = r; });
    // This is the second continuation, since the handler overwrote the stored one. Until it runs,
    // response still holds the first, stopped response, so the check below also proves that the
    // new completion arrived.
    continuation(false);
    EXPECT_FALSE(response->stopError);
}

// A refresh succeeds only with a token that is present, not empty and different from the current
// one. Without a handler it is refused at once.
TEST(LivenessEntry, TokenRefresh_OnlyANewTokenIsAccepted) {
    dispatch::TestRunLoop loop;
    struct Case {
        bool handler;
        std::optional<std::string> answer;
        bool accepted;
    };
    const Case cases[] = {{false, std::nullopt, false},
                          {true, std::nullopt, false},
                          {true, "", false},
                          {true, "token-1", false},
                          {true, "token-2", true}};
    for (const auto& c : cases) {
        // The facade is shared by the whole process, so each row puts it back to "token-1" before
        // the entry is made.
        QVFacade::configureForApplicant("a", "token-1", "en", "", "127.0.0.1:1");
        QVLiveness3D::TokenReply hostReply;
        // The lambda is wrapped explicitly because a lambda and nullptr have no common type for
        // the conditional expression.
        auto e = entry(0, c.handler ? QVLiveness3D::TokenExpirationHandler(
                                          [&](QVLiveness3D::TokenReply r) { hostReply = std::move(r); })
                                    : nullptr);
        std::vector<bool> replies;
        e->refreshToken([&](bool ok) { replies.push_back(ok); });
        if (hostReply) {
            hostReply(c.answer);
            // "token-3" would be acceptable by itself, so it shows that a refused first answer
            // cannot be made good. In the row with "", the reply stays a single false and the
            // token stays "token-1".
            hostReply(std::string("token-3"));  // only the first answer counts
        }
        ASSERT_EQ(replies.size(), 1U) << c.answer.value_or("(none)");
        EXPECT_EQ(replies[0], c.accepted) << c.answer.value_or("(none)");
        EXPECT_EQ(e->token(), c.accepted ? "token-2" : "token-1");
        // An accepted token must reach the facade's request headers as well as the entry, or later
        // requests would go out with the old one.
        EXPECT_EQ(QVFacade::getAPIAuthHeaders().at("Authorization"), c.accepted ? "Bearer token-2" : "Bearer token-1");
    }
}

// Maps the delegate calls to the public status numbers. No answer was processed beforehand, so
// every status comes without a result.
TEST(LivenessEntry, Statuses) {
    dispatch::TestRunLoop loop;
    std::vector<int> statuses;
    auto e = QVLiveness3D::create(0, "127.0.0.1:1", "", "t", "en", nullptr,
                                  [&](const std::shared_ptr<ui::ViewController>&, QVLiveness3DStatus s,
                                      const std::shared_ptr<const QVLiveness3DResult>& result) {
                                      statuses.push_back(s);
                                      EXPECT_FALSE(result);
                                  });
    e->liveness3DDidComplete(nullptr, qv_cancelled());
    e->liveness3DDidComplete(nullptr, qv_mismatchedError());
    e->liveness3DDidComplete(nullptr, std::nullopt);
    // An error of an unknown kind counts as a cancel, status 0, the same as the explicit cancel
    // three lines up.
    e->liveness3DDidComplete(nullptr, foundation::Error("other", 1));
    // Failing to initialize without an error gives the general status 1; the two known errors
    // after it give 2 and 3.
    e->liveness3DDidFailToInitialize(nullptr, std::nullopt);
    e->liveness3DDidFailToInitialize(nullptr, qv_permissionDeniedError());
    e->liveness3DDidFailToInitialize(nullptr, qv_unauthorizedError());
    EXPECT_EQ(statuses, (std::vector<int>{0, 4, 5, 0, 1, 2, 3}));
    const std::pair<int, const char*> names[] = {{0, "Cancelled"},
                                                 {1, "InitializationFailed"},
                                                 {2, "CameraPermissionDenied"},
                                                 {3, "TokenIsInvalid"},
                                                 {4, "FaceMismatched"},
                                                 {5, "VerificationPassedSuccessfully"},
                                                 {7, "Cancelled"},
                                                 {-1, "Cancelled"}};
    // Numbers outside 0 to 5, here 7 and -1, fall back to "Cancelled".
    for (const auto& [status, name] : names) EXPECT_EQ(QVLiveness3D::descriptionForStatus(status), name);
    // An empty applicant id configures the session for "-"; mode 1 posts to face authentication.
    auto screen = e->getController();
    EXPECT_EQ(QVFacade::applicantId(), "-");
    // The entry is its own screen's coordinator. In mode 0 it sets no path pattern, unlike the
    // mode 1 entry below.
    EXPECT_EQ(screen->coordinator().get(), e.get());
    EXPECT_FALSE(screen->zoomRequestPathPattern());
    auto m1 = QVLiveness3D::create(1, "127.0.0.1:1", "x", "t", "en", nullptr, nullptr);
    EXPECT_EQ(m1->getController()->zoomRequestPathPattern(), QVLiveness3D::kFaceAuthPathPattern);
}

// Joins the pieces that the other tests drive by hand: the scan yields a face map, the screen
// posts it to the service, the entry reads the answer, and the host gets status 5.
TEST(LivenessEntry, StandAloneRun_ScanServiceStatus5) {
    dispatch::TestRunLoop loop;
    runtime::PluginLoader::setDirectory(liveness_test::pluginFolder());
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    refservice::ReferenceService service;
    // The endpoint is attached to the service before the service starts taking requests.
    LivenessEndpoint liveness(service);
    ASSERT_TRUE(service.start());
    auto sdk = facescan::ScriptedZoomSDK::shared();
    // The scripted SDK is one shared object, so state left by an earlier test is cleared here and
    // this test's own at the end.
    sdk->reset();
    sdk->makeReady();
    sdk->setResultDelay(100ms);
    sdk->queueResult({});

    std::vector<int> statuses;
    std::shared_ptr<const QVLiveness3DResult> last;
    auto e = QVLiveness3D::create(1, service.baseAddress(), "app-7", "token-1", "en", nullptr,
                                  [&](const std::shared_ptr<ui::ViewController>&, QVLiveness3DStatus s,
                                      const std::shared_ptr<const QVLiveness3DResult>& result) {
                                      statuses.push_back(s);
                                      last = result;
                                  });
    auto window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Watches the entry without owning it, so the check near the end can tell whether the screen
    // really holds it.
    std::weak_ptr<QVLiveness3D> weakEntry = e;
    auto screen = e->getController();
    e.reset();  // the screen keeps its entry alive
    root->presentViewController(screen, false);
    loop.advance(1s);  // presentation and the scan's result
    // The answer depends on an exchange with the service, not just on the loop's clock, so
    // advancing time is not enough and the test waits for the status itself.
    ASSERT_TRUE(loop.waitUntil([&] { return !statuses.empty(); }));
    // Lets any further callback run first, so that comparing with exactly one status also rules
    // out a second one.
    loop.runUntilIdle();
    EXPECT_EQ(statuses, std::vector<int>{5});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->reviewAnswer, "GREEN");
    const auto posts = liveness.posts();
    // One scan must lead to one request; the index below relies on this check.
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_EQ(posts[0].route, LivenessEndpoint::Route::FaceAuth);
    EXPECT_EQ(posts[0].applicantId, "app-7");
    EXPECT_TRUE(weakEntry.lock());

    root->dismissViewController(false);
    // Finishes the dismissal while the loop and the variables captured by the handler still exist.
    loop.runUntilIdle();
    ::unsetenv("QV_IGNORE_SSL_KEY");
    sdk->reset();
}

}  // namespace
