/*
 * Runs a reporter against a loopback service and compares what the service recorded. The loop's
 * clock starts at a fixed time and moves when a test advances it, so times and repeat counts can
 * be written out exactly. A typical test reports, drains the loop through posted(), advances to a
 * tick of the watch timer and looks again. posted() returns the whole list since the test began,
 * so the expected sizes grow from step to step.
 */
#include "sdk/core/reporting/QVLogger.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/WebSocket.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/reporting/QVAddons.h"
#include "sdk/core/reporting/QVStatistics.h"
#include "sdk/core/session/QVSessionValues.h"
#include "tools/reference-service/LogEndpoint.h"
#include "tools/reference-service/ReferenceService.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using namespace std::chrono_literals;
using nlohmann::json;
using refservice::Answer;
using refservice::PostedReport;

namespace {

// 2019-03-01T10:20:30Z
const dispatch::WallTime kStart = dispatch::WallTime(std::chrono::seconds(1551435630));
constexpr const char* kToken = "secret-token-4711";

// The reporter is declared last and so released first, while the loop and the service it uses
// still exist.
class QVLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_IGNORE_SSL_KEY", "1", 1);  // plain http towards the loopback service
        ASSERT_TRUE(service.start());
        // Some tests post hundreds of reports to the service, which takes seconds on a loaded
        // machine: the bound only tells a hang.
        loop.setRealTimeout(60s);
        QVSessionValues::configure("applicant-1", kToken, "de_DE", "", service.baseAddress());
        // Not shared(): a reporter of its own has no items or timer left from an earlier test.
        logger = QVLogger::create();
    }
    // Posts still in flight finish before the service goes away; debug logging is process-wide and
    // would otherwise stay on for the next test.
    void TearDown() override {
        loop.runUntilIdle();
        qv_setDebugLogging(false);
    }

    // Reports posted so far, once every post in flight has completed.
    std::vector<PostedReport> posted() {
        // Draining does not move the clock, so calling this between two advances leaves the timing
        // of a test as it is.
        EXPECT_TRUE(loop.runUntilIdle());
        return service.logEndpoint().reports();
    }
    // With the default line, equal messages make equal events and fold; another line makes another
    // event.
    void report(const std::string& message, std::int64_t line = 60) {
        logger->reportError(std::nullopt, message, "QVSocket.cpp", line, "webSocketDidClose");
    }

    dispatch::TestRunLoop loop{kStart};
    refservice::ReferenceService service{
        refservice::ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(120)}};
    std::shared_ptr<QVLogger> logger;
};

}  // namespace

TEST_F(QVLoggerTest, DocumentCarriesEveryMemberWithUTCTimes) {
    logger->reportError(foundation::Error("QvxSDK", -1017, {{"NSLocalizedDescription", "bad answer"}}),
                        "Unable to parse", "QVFacade.cpp", 42, "QVFacade::getRemoteSettings");
    const auto reports = posted();
    ASSERT_EQ(reports.size(), 1u);
    const json& doc = reports[0].document;
    // The six are event, record, submission, sdk, device and hostApp, checked in turn below; a new
    // member must be counted here.
    EXPECT_EQ(doc.size(), 6u);
    // userInfo is JSON written as a string, not a nested object.
    EXPECT_EQ(doc["event"],
              (json{{"type", "error"},
                    {"source", {{"file", "QVFacade.cpp:42"}, {"function", "QVFacade::getRemoteSettings"}}},
                    {"error",
                     {{"message", "Unable to parse"},
                      {"code", -1017},
                      {"domain", "QvxSDK"},
                      {"userInfo", R"({"NSLocalizedDescription":"bad answer"})"}}}}));
    EXPECT_EQ(doc["record"], (json{{"time", "2019-03-01T10:20:30Z"}}));
    // The first report goes out at once, so the submission time equals the record time.
    EXPECT_EQ(doc["submission"], (json{{"time", "2019-03-01T10:20:30Z"}}));
    // The document writes the platform as "iOS", while the X-CLIENT-INFO header has "IOS".
    EXPECT_EQ(doc["sdk"], (json{{"platform", "iOS"},
                                {"version", QVSessionValues::sdkVersion()},
                                {"applicantId", "applicant-1"},
                                {"baseUrl", service.baseAddress()},
                                {"locale", "de_DE"}}));
    EXPECT_EQ(doc["device"], (json{{"model", qv_modelName()},
                                   {"system", qv_systemDescription()},
                                   {"identifier", qv_identifierForVendor()}}));
    // The test program's folder has no host information: name and identifier are null.
    EXPECT_EQ(doc["hostApp"],
              (json{{"bundleId", nullptr}, {"version", QVSessionValues::hostAppVersion()}, {"name", nullptr}}));

    const auto& r = reports[0];
    // The lookup names "log" without the slash, while the path sent ends in one.
    EXPECT_EQ(service.requests("POST", "log").at(0).path, "/log/");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-AUTH-TOKEN"), kToken);
    EXPECT_EQ(r.header("X-CLIENT-LOCALE"), "de_DE");
    EXPECT_EQ(r.header("X-APPLICANT-ID"), "applicant-1");
    ASSERT_TRUE(r.header("X-CLIENT-INFO"));
    EXPECT_EQ(json::parse(*r.header("X-CLIENT-INFO")), QVStatistics::clientInfo());
}

TEST_F(QVLoggerTest, EventObjectWritesMissingValuesAsNull) {
    struct Case {
        const char* name;
        std::optional<foundation::Error> error;
        std::string message;
        std::string function;
        json expectedError;
        json expectedFunction;
    };
    // An error with an empty domain and no user information still gets its three members, two of
    // them null; without an error they are absent. In the last case the bytes ff and fe are each
    // replaced by U+FFFD, which is ef bf bd in UTF-8, so that the text can be written as JSON.
    const Case cases[] = {
        {"no error: only the message", std::nullopt, "m", "f", {{"message", "m"}}, "f"},
        {"error without domain",
         foundation::Error("", 7),
         "m",
         "f",
         {{"message", "m"}, {"code", 7}, {"domain", nullptr}, {"userInfo", nullptr}},
         "f"},
        {"no message, no function", std::nullopt, "", "", {{"message", nullptr}}, nullptr},
        {"bytes that are not UTF-8",
         std::nullopt,
         "body \xff\xfe",
         "f",
         {{"message", "body \xef\xbf\xbd\xef\xbf\xbd"}},
         "f"},
    };
    for (const auto& c : cases) {
        const json event = QVLogger::eventData(c.error, c.message, "A.cpp", 3, c.function);
        EXPECT_EQ(event["type"], "error") << c.name;
        EXPECT_EQ(event["source"], (json{{"file", "A.cpp:3"}, {"function", c.expectedFunction}})) << c.name;
        EXPECT_EQ(event["error"], c.expectedError) << c.name;
    }
}

TEST_F(QVLoggerTest, ThreeIdenticalReportsPostOnceThenTheRepeatCountAfterTheWatchTimer) {
    report("socket closed");
    loop.advance(1s);
    report("socket closed");  // starts the 15 s watch timer: ticks at 16, 31, 46, 61 s
    loop.advance(1s);
    report("socket closed");
    auto reports = posted();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].document["record"], (json{{"time", "2019-03-01T10:20:30Z"}}));
    EXPECT_TRUE(logger->isWatching());
    EXPECT_EQ(logger->pendingCount(), 1u);

    loop.advance(14s);  // 16 s: the first post is 16 s old, under 25 s
    EXPECT_EQ(posted().size(), 1u);
    // Now the first post is 31 s old, so the item goes out again. Its count covers the first
    // report as well: 3, from 10:20:30 to 10:20:32, sent at 10:20:30 + 31 s = 10:21:01.
    loop.advance(15s);  // 31 s
    reports = posted();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].document["event"], reports[0].document["event"]);
    EXPECT_EQ(reports[1].document["record"],
              (json{{"firstTime", "2019-03-01T10:20:30Z"}, {"lastTime", "2019-03-01T10:20:32Z"}, {"repeats", 3}}));
    EXPECT_EQ(reports[1].document["submission"], (json{{"time", "2019-03-01T10:21:01Z"}}));

    // The ticks at 46 and 61 s both fall in here; the post made at 31 s is 15 s old at the first
    // and 30 s at the second.
    loop.advance(30s);  // 61 s: idle for 30 s with nothing new: dropped, the timer stops
    EXPECT_EQ(posted().size(), 2u);
    EXPECT_EQ(logger->pendingCount(), 0u);
    EXPECT_FALSE(logger->isWatching());

    report("socket closed");  // a new item again: posted at once in the single form
    reports = posted();
    ASSERT_EQ(reports.size(), 3u);
    // The time is 61 s after the start; the repeats of the dropped item are not carried over.
    EXPECT_EQ(reports[2].document["record"], (json{{"time", "2019-03-01T10:21:31Z"}}));
}

TEST_F(QVLoggerTest, TheSameMessageFromAnotherLineIsAnotherReport) {
    report("socket closed", 60);
    report("socket closed", 61);
    const auto reports = posted();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].document["event"], reports[1].document["event"]);
    // The line is part of the key, so neither report is a repeat and no watch timer is needed.
    EXPECT_FALSE(logger->isWatching());
}

TEST_F(QVLoggerTest, SystemNetworkErrorsAreWrittenToTheConsoleButNeverPosted) {
    struct Case {
        const char* message;
        foundation::Error error;
        bool posted;
    };
    // Code and domain must both match: ENOTCONN in another domain is posted, and so is
    // ECONNREFUSED in the POSIX domain. The third case has the POSIX code in the WebSocket error's
    // user information.
    const Case cases[] = {
        {"network down", foundation::Error(QVLogger::kPOSIXErrorDomain, ENETDOWN), false},
        {"not connected", foundation::Error(QVLogger::kPOSIXErrorDomain, ENOTCONN), false},
        {"socket not connected",
         foundation::Error(net::kWebSocketErrorDomain, net::kWebSocketErrorConnectionFailed, {{"POSIXCode", ENOTCONN}}),
         false},
        {"connection refused", foundation::Error(QVLogger::kPOSIXErrorDomain, ECONNREFUSED), true},
        {"same code, other domain", foundation::Error("QvxSDK", ENOTCONN), true},
    };
    qv_setDebugLogging(true);
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        EXPECT_EQ(QVLogger::shouldSkipReportingForError(c.error), !c.posted) << c.message;
        logger->reportError(c.error, c.message, "QVSocket.cpp", 1, "f");
    }
    const auto reports = posted();
    const std::string console = testing::internal::GetCapturedStderr();
    std::vector<std::string> postedMessages;
    for (const auto& r : reports) postedMessages.push_back(r.document["event"]["error"]["message"]);
    EXPECT_EQ(postedMessages, (std::vector<std::string>{"connection refused", "same code, other domain"}));
    // Skipped errors leave no item behind: five reports, two items.
    EXPECT_EQ(logger->pendingCount(), 2u);
    for (const auto& c : cases)
        EXPECT_NE(console.find(std::string(c.message) + "\nError: "), std::string::npos) << c.message;
}

TEST_F(QVLoggerTest, FailedPostIsPostedAgainByTheWatchTimerWithTheNewCount) {
    // The answers are used in order: the first post loses its connection, the second gets a 500.
    service.logEndpoint().scriptAnswers({Answer::dropped(), Answer::json(500, json::object())});
    report("upload failed");
    ASSERT_EQ(posted().size(), 1u);  // recorded, then the connection dropped: a transport error
    report("upload failed");
    loop.advance(30s);  // the check at 30 s: the failed post counts nothing as posted
    auto reports = posted();
    // Two in total, so the tick at 15 s posted nothing and the one at 30 s sent both reports as
    // one item.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].document["record"]["repeats"], 2);
    loop.advance(30s);  // a 500 answer still counts as posted: nothing more
    EXPECT_EQ(posted().size(), 2u);
    EXPECT_EQ(logger->pendingCount(), 0u);
}

TEST_F(QVLoggerTest, MemoryWarningDropsPendingReports) {
    report("camera failed");
    report("camera failed");
    EXPECT_EQ(posted().size(), 1u);
    // create() registered the observer, and it runs inside post(): the count is checked right
    // after, without running the loop.
    foundation::NotificationCenter::defaultCenter().post(QVLogger::kMemoryWarningNotification);
    EXPECT_EQ(logger->pendingCount(), 0u);
    loop.advance(1s);
    report("camera failed");
    const auto reports = posted();
    ASSERT_EQ(reports.size(), 2u);
    // The single form with the new time shows a fresh item: a kept one would have folded this
    // third report.
    EXPECT_EQ(reports[1].document["record"], (json{{"time", "2019-03-01T10:20:31Z"}}));
}

TEST_F(QVLoggerTest, FoldedReportsAreBoundedAndTheOldestIdleOneGoesFirst) {
    for (std::size_t i = 0; i < QVLogger::kMaxSubmissions; ++i) {
        report("failure " + std::to_string(i));
        loop.clock().advance(1ms);  // each item a little younger than the one before
    }
    ASSERT_EQ(posted().size(), QVLogger::kMaxSubmissions);
    loop.advance(1s);
    report("failure 0");  // the oldest, but it has a repeat to post: not idle
    // The reporter is full, so one item must go: "failure 0" has an unposted repeat, which leaves
    // "failure 1" as the oldest idle one. Just "failure new" is posted, hence 256 + 1.
    report("failure new");
    EXPECT_EQ(logger->pendingCount(), QVLogger::kMaxSubmissions);
    EXPECT_EQ(posted().size(), QVLogger::kMaxSubmissions + 1);

    report("failure 0");  // still folded: no post
    report("failure 1");  // was evicted: posted at once as a new item
    const auto reports = posted();
    // 256 first posts, "failure new" and the returned "failure 1" make 258. That return evicted
    // another item, so the pending count stays at 256.
    ASSERT_EQ(reports.size(), QVLogger::kMaxSubmissions + 2);
    EXPECT_EQ(reports.back().document["event"]["error"]["message"], "failure 1");
    EXPECT_EQ(logger->pendingCount(), QVLogger::kMaxSubmissions);
}

TEST_F(QVLoggerTest, TheTokenNeverReachesAConsoleLineOrAReport) {
    qv_setDebugLogging(true);
    testing::internal::CaptureStderr();
    // The token enters by three ways: the message, the URL in the user information and the
    // X-AUTH-TOKEN header of the post itself.
    logger->reportError(foundation::Error(foundation::kURLErrorDomain, foundation::kURLErrorTimedOut,
                                          {{"NSErrorFailingURLStringKey", std::string("https://svc/?t=") + kToken}}),
                        std::string("request with ") + kToken + " failed", "QVFileCache.cpp", 9, "download");
    const auto reports = posted();
    const std::string console = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(console.find(kToken), std::string::npos) << console;
    EXPECT_NE(console.find("request with censored failed"), std::string::npos);
    EXPECT_NE(console.find("X-AUTH-TOKEN: censored"), std::string::npos) << console;
    EXPECT_EQ(reports[0].body.find(kToken), std::string::npos) << reports[0].body;
    EXPECT_EQ(reports[0].document["event"]["error"]["message"], "request with censored failed");
}

// A service that sends frames of megabytes that the SDK cannot read had each quoted whole in a
// report, posted back and kept: the reports carry an excerpt, so what is held stays small.
TEST_F(QVLoggerTest, HugeMessagesArePostedAndKeptAsBoundedExcerpts) {
    const std::string frame(1 << 20, 'x');
    // The number stands before the long text and in the error code, so the eight events stay
    // different even when cut to excerpts.
    for (int i = 0; i < 8; ++i)
        logger->reportError(foundation::Error("Svc", i, {{"body", frame}}),
                            "Undefined socket response: " + std::to_string(i) + frame, "QVSocket.cpp", 60, "handle");
    const auto reports = posted();
    ASSERT_EQ(reports.size(), 8u);
    for (const auto& r : reports) {
        // Each report quotes the 1 MiB frame twice, in message and user information, so the 8 KiB
        // limit shows that both are cut.
        EXPECT_LT(r.body.size(), 8u * 1024u);
        const auto message = r.document["event"]["error"]["message"].get<std::string>();
        EXPECT_EQ(message.rfind("Undefined socket response: ", 0), 0u);
        EXPECT_NE(message.find("bytes)"), std::string::npos) << "the excerpt tells the whole size";
    }
    // Eight items below 8 KiB each stay under 64 KiB, against 16 MiB if the frames were kept
    // whole.
    EXPECT_LT(logger->heldBytes(), 8u * 8u * 1024u);
}
