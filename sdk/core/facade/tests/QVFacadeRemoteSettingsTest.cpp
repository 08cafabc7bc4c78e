/*
 * Runs the facade's fetch and application of remote settings against a reference service on the
 * loopback address. The fixture starts the service, configure() points the facade at it, and
 * applyAndWait() turns the completion and the settings-ready signal into one result that a test
 * can check. Answers are scripted on the service where the default one does not do, and requests
 * are read back from it. The facade's configuration is static, so each test configures before it
 * fetches.
 */
#include "sdk/core/facade/QVFacade.h"

#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/settings/KYCSettings.h"
#include "tools/reference-service/ReferenceService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

using nlohmann::json;
using refservice::Answer;
using refservice::ReferenceService;

namespace {

// Bounds each wait. applyAndWait() waits at most twice, so a call that gets stuck ends after about
// 40 seconds.
constexpr auto kWait = std::chrono::seconds(20);

// Collects error reports while it lives and then puts the previous handler back. The handler
// captures this, so the object must stay where it is; the mutex member rules out copying and
// moving.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> messages;
    // Declared last because members are initialised in order: the mutex and the list must exist
    // before the handler can be called.
    QVErrorReportHandler previous =
        qv_setErrorReportHandler([this](const auto&, const std::string& m, const auto&, int, const auto&) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        });
    ~Reports() { qv_setErrorReportHandler(previous); }
    // Empties the list as it returns it, so each table row sees only its own reports.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
};

// The completion fills the error and the settings; readyCompleted is set afterwards by
// applyAndWait().
struct Applied {
    std::optional<foundation::Error> error;
    std::shared_ptr<KYCSettings> settings;
    bool readyCompleted = false;
};

class QVFacadeRemoteSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // Plain http towards the loopback service (set before any SDK thread runs).
        setenv("QV_IGNORE_SSL_KEY", "1", 1);
        ASSERT_TRUE(service.start());
    }

    void configure() {
        // A new settings object each time, so values applied by an earlier table row cannot pass
        // for this row's result.
        QVFacade::configureForApplicant("applicant-7", "secret-token", "fr_FR", "", service.baseAddress(), nullptr,
                                        nullptr, KYCSettings::create());
    }

    // Subscribes to the settings-ready signal, applies the remote settings and waits for both.
    Applied applyAndWait() {
        // Both promises are shared with their callbacks, so a callback that comes after a timeout
        // still finds its promise alive. The signal belongs to the current configuration, so
        // configure() must come first.
        auto ready = std::make_shared<std::promise<void>>();
        auto readyDisposable = QVFacade::settingsReadySignal().subscribeCompleted([ready] { ready->set_value(); });
        auto done = std::make_shared<std::promise<Applied>>();
        QVFacade::applyRemoteSettings([done](std::optional<foundation::Error> e, std::shared_ptr<KYCSettings> s) {
            done->set_value(Applied{std::move(e), std::move(s), false});
        });
        auto f = done->get_future();
        if (f.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            // The settings are null in this result, unlike in one delivered by the completion.
            return {};
        }
        Applied out = f.get();
        // Waited for separately, because the completion and the signal are two notifications and
        // neither implies here that the other has arrived.
        out.readyCompleted = ready->get_future().wait_for(kWait) == std::future_status::ready;
        return out;
    }

    // The prefix becomes part of the request path: "config/ui" is asked for as
    // "/kyc/v1/config/ui".
    ReferenceService service{ReferenceService::Options{.pathPrefix = "kyc/v1", .lifetime = std::chrono::seconds(120)}};
};

// The first three are the kinds of error a fetch can end with in the table; Applied stands for no
// error and loaded settings.
enum class Outcome { Unauthorized, Network, Parse, Applied };

}  // namespace

TEST_F(QVFacadeRemoteSettings, EveryRowOfTheOutcomeTable) {
    // Both values differ from the defaults, where quick start is on and the service address is
    // unset, so each shows whether this conf was applied.
    const json conf = {{"general", {{"chatQuickStart", false}}}, {"pellixServiceUrl", "https://api.svc"}};
    struct Case {
        const char* name;
        Answer answer;
        Outcome outcome;
        const char* report;  // prefix of the one report, or nullptr for none
    };
    // The rows show that the body counts as much as the status: 400 and 500 with a conf object are
    // applied, while 401 is refused in spite of one. One "Invalid token" body is broken JSON and
    // can only match as text; in the other the space is written as an escape, so it matches only
    // after parsing.
    const std::vector<Case> cases = {
        {"401", Answer::json(401, {{"conf", conf}}), Outcome::Unauthorized, nullptr},
        {"400 text with Invalid token, not parsed", Answer::text(400, "Error: Invalid token {"), Outcome::Unauthorized,
         nullptr},
        {"transport error", Answer::dropped(), Outcome::Network, nullptr},
        {"400 JSON message Invalid token", Answer::text(400, R"({"message":"Invalid\u0020token"})", "application/json"),
         Outcome::Unauthorized, nullptr},
        {"200 not JSON", Answer::text(200, "<html>oops</html>"), Outcome::Parse,
         "Response is not a dictionary: (null)"},
        {"200 empty body", Answer::text(200, ""), Outcome::Parse, "Response is not a dictionary: (null)"},
        {"200 JSON array", Answer::json(200, json::array({1})), Outcome::Parse, "Response is not a dictionary: [1]"},
        {"conf not an object", Answer::json(200, {{"conf", 5}}), Outcome::Parse,
         "Response[conf] is not a dictionary: {\"conf\":5}"},
        {"conf absent", Answer::json(200, {{"other", 1}}), Outcome::Parse, "Response[conf] is not a dictionary"},
        {"200 with conf", Answer::json(200, {{"conf", conf}}), Outcome::Applied, nullptr},
        {"400 other message with conf", Answer::json(400, {{"message", "Bad"}, {"conf", conf}}), Outcome::Applied,
         nullptr},
        {"500 with conf", Answer::json(500, {{"conf", conf}}), Outcome::Applied, nullptr},
    };
    Reports reports;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.scriptAnswers("GET", "config/ui", {c.answer});
        // Configuring again for each row gives a new ready signal, so readyCompleted is not left
        // over from the row before.
        configure();
        const Applied applied = applyAndWait();
        EXPECT_TRUE(applied.readyCompleted);
        ASSERT_TRUE(applied.settings);
        // Failures hand over the session's current settings object too, not null.
        EXPECT_EQ(applied.settings, QVFacade::settings());
        switch (c.outcome) {
            case Outcome::Unauthorized:
                EXPECT_TRUE(qv_isUnauthorized(applied.error));
                break;
            case Outcome::Network:
                EXPECT_TRUE(qv_isNetworkError(applied.error));
                break;
            case Outcome::Parse:
                ASSERT_TRUE(applied.error);
                EXPECT_TRUE(applied.error->is("QvxSDK", QVErrorParse));
                break;
            case Outcome::Applied:
                EXPECT_FALSE(applied.error);
                break;
        }
        const bool appliedSettings = c.outcome == Outcome::Applied;
        EXPECT_EQ(applied.settings->isLoaded(), appliedSettings);
        // With conf applied quick start is false; for a row such as 401 it keeps its default,
        // true.
        EXPECT_EQ(applied.settings->chat().quickStart(), !appliedSettings);
        EXPECT_EQ(applied.settings->pellixServiceUrl().has_value(), appliedSettings);
        const auto messages = reports.take();
        if (c.report) {
            ASSERT_EQ(messages.size(), 1u);
            // With start position 0, rfind can match only at index 0, which makes this a
            // starts-with check.
            EXPECT_EQ(messages[0].rfind(c.report, 0), 0u) << messages[0];
        } else {
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(messages.empty()) << messages.front();
        }
    }
}

TEST_F(QVFacadeRemoteSettings, RequestIsAGetWithAuthHeadersUnderThePathPrefix) {
    configure();  // installs the client information, which a host's enhancer then replaces
    QVFacade::setRequestEnhancer([](net::URLRequest& r) { r.setValue("test-client", "X-CLIENT-INFO"); });
    std::promise<std::optional<json>> got;
    // Fetches without applying, so the settings object plays no part in this test.
    QVFacade::getRemoteSettings(
        [&](std::optional<foundation::Error> e, std::optional<json> s) { got.set_value(std::move(s)); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    // The completion receives the content of conf, not the whole answer, hence an empty object.
    EXPECT_EQ(f.get(), json::object());  // the service's default answer {"conf":{}}
    // The enhancer is facade-wide and would otherwise stay in place after this test.
    QVFacade::setRequestEnhancer(nullptr);

    const auto requests = service.requests("GET", "config/ui");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/kyc/v1/config/ui");
    EXPECT_EQ(requests[0].header("X-AUTH-TOKEN"), "secret-token");
    EXPECT_EQ(requests[0].header("X-CLIENT-LOCALE"), "fr_FR");
    EXPECT_EQ(requests[0].header("X-APPLICANT-ID"), "applicant-7");
    EXPECT_EQ(requests[0].header("X-CLIENT-INFO"), "test-client");
}

TEST_F(QVFacadeRemoteSettings, DebugLinesNeverShowTheToken) {
    qv_setDebugLogging(true);
    configure();
    // Capturing starts after configure(), so only lines written during the fetch are examined.
    testing::internal::CaptureStderr();
    const Applied applied = applyAndWait();
    const std::string out = testing::internal::GetCapturedStderr();
    qv_setDebugLogging(false);
    EXPECT_FALSE(applied.error);
    // The two positive checks show that the request and its header were logged at all; without
    // them empty output would pass the search for the token.
    EXPECT_NE(out.find("QVFacade::getRemoteSettings request="), std::string::npos) << out;
    EXPECT_NE(out.find("X-AUTH-TOKEN: censored"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret-token"), std::string::npos) << out;
}

TEST_F(QVFacadeRemoteSettings, SecondConfigureGivesNewSignalsAndOnlyItsOwnFetchCompletesThem) {
    configure();
    // Atomic and shared, since the callback may run on another thread or after the test body has
    // ended.
    auto firstCompleted = std::make_shared<std::atomic<bool>>(false);
    auto d1 = QVFacade::settingsReadySignal().subscribeCompleted([firstCompleted] { *firstCompleted = true; });
    configure();
    const Applied second = applyAndWait();
    EXPECT_TRUE(second.readyCompleted);
    // No fetch was made for the first configuration, and the second one's fetch must not complete
    // its signal.
    EXPECT_FALSE(*firstCompleted);

    // A later fetch of the same configuration applies again but the signal stays completed.
    service.scriptAnswers("GET", "config/ui",
                          {Answer::json(200, {{"conf", {{"general", {{"chatStartFromTop", true}}}}}})});
    // Subscribes to a signal that has already completed and is still told so, while the new conf
    // value reaches the settings.
    const Applied again = applyAndWait();
    EXPECT_TRUE(again.readyCompleted);
    EXPECT_TRUE(QVFacade::settings()->chat().startFromTop());
}

TEST_F(QVFacadeRemoteSettings, AnUnusableBaseAddressFailsAsATransportErrorAndStillCompletesReady) {
    // Spaces cannot be part of a host name, so no request leaves: the service records none, and
    // the error comes through the completion. No settings are passed, so the default ones created
    // by configure are what comes back, not loaded.
    QVFacade::configureForApplicant("a", "t", "en", "", "bad host name");
    const Applied applied = applyAndWait();
    EXPECT_TRUE(applied.readyCompleted);
    EXPECT_TRUE(qv_isNetworkError(applied.error));
    EXPECT_FALSE(applied.settings->isLoaded());
    EXPECT_TRUE(service.requests().empty());
}
