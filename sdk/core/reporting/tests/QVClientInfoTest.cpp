// The client information on every kind of request, the reporter installed as the library's
// handler, and the socket's reports and reachability trigger.
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/FakeReachability.h"
#include "platform/net/WebSocket.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/reporting/QVLogger.h"
#include "sdk/core/reporting/QVStatistics.h"
#include "sdk/core/session/QVSessionValues.h"
#include "tools/reference-service/LogEndpoint.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

using namespace std::chrono_literals;
using nlohmann::json;
using refservice::WebSocketScript;

namespace {

// Each test gets its own service, run loop and fake network, while the report handler, request
// enhancer, main bundle and reachability factory are process-wide and reset in TearDown. The
// socket is declared last, so the fixture lets go of it before the loop, service and network it
// works with.
class QVClientInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_IGNORE_SSL_KEY", "1", 1);
        ASSERT_TRUE(service.start());
        QVSessionValues::configure("applicant-9", "token-of-nine", "en", "", service.baseAddress());
        // Sockets made from here on get monitors of the fake network; the earlier factory is kept
        // for TearDown.
        previousFactory = net::Reachability::setFactory(network->factory());
        std::filesystem::create_directories(bundleFolder);
    }
    // The socket is shut down and the loop drained before the hooks go, so late callbacks still
    // find them in place. Clearing the handler matters for the next test, because install() leaves
    // a handler that is already set.
    void TearDown() override {
        if (socket) socket->shutdown();
        loop.runUntilIdle();
        qv_setErrorReportHandler(nullptr);
        QVSessionValues::setRequestEnhancer(nullptr);
        foundation::Bundle::setMain(std::nullopt);
        net::Reachability::setFactory(previousFactory);
        std::filesystem::remove_all(bundleFolder);
    }

    void useHostBundle(const json& info) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the bundle is read.
        std::ofstream(bundleFolder / "Info.json") << info.dump();
        foundation::Bundle::setMain(foundation::Bundle::atPath(bundleFolder));
    }
    void connectSocket(std::vector<WebSocketScript> scripts) {
        // The scripts are set before connecting and answer the coming connections in order.
        service.webSocket().scriptConnections(std::move(scripts));
        socket = QVSocket::create();
        socket->connectWith(
            [] {
                auto request = QVSessionValues::socketRequest();
                request.addValue("stale", "X-CLIENT-INFO");  // the session sets its own value over it
                return request;
            },
            [](std::string_view) {});
    }
    bool waitForState(unsigned state) {
        return loop.waitUntil([&] { return socket->state() == state; });
    }

    dispatch::TestRunLoop loop;
    refservice::ReferenceService service{
        refservice::ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(120)}};
    std::shared_ptr<net::FakeNetwork> network = net::FakeNetwork::create();
    net::Reachability::Factory previousFactory;
    std::filesystem::path bundleFolder =
        std::filesystem::temp_directory_path() / ("qv-host-" + std::to_string(::getpid()));
    std::shared_ptr<QVSocket> socket;
};

}  // namespace

TEST_F(QVClientInfoTest, EveryRequestKindCarriesTheClientInformation) {
    struct Case {
        const char* name;
        json info;
        json expectedName;
    };
    const Case cases[] = {
        {"host app with a name",
         {{"CFBundleName", "Host App"}, {"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", "45"}},
         "Host App"},
        {"host app without a name", {{"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", "45"}}, nullptr},
    };
    QVLogger::install();
    // Both cases share one service, so its recorded requests and reports are cleared at the start
    // of each; the counts of one below depend on it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.logEndpoint().clear();
        service.webSocket().scriptConnections({WebSocketScript{}});
        useHostBundle(c.info);
        const json expected = {{"platform", "IOS"},
                               {"sdkVersion", QVSessionValues::sdkVersion()},
                               {"hostAppVersion", "2.3/45"},
                               {"hostAppName", c.expectedName}};
        EXPECT_EQ(QVStatistics::clientInfo(), expected);

        // Remote settings, through the session's enhancer.
        std::promise<void> fetched;
        // This thread blocks on the future without running the loop, so the completion must not
        // need the loop.
        QVSessionValues::getRemoteSettings([&](auto, auto) { fetched.set_value(); });
        ASSERT_EQ(fetched.get_future().wait_for(20s), std::future_status::ready);
        const auto settings = service.requests("GET", "config/ui");
        ASSERT_EQ(settings.size(), 1u);
        // A missing header is read as the text "null", which parses to JSON null and fails the
        // comparison instead of throwing.
        EXPECT_EQ(json::parse(settings[0].header("X-CLIENT-INFO").value_or("null")), expected);

        // An error report through the library's hook.
        qv_reportError(std::nullopt, std::string("through the hook: ") + c.name);
        ASSERT_TRUE(service.logEndpoint().waitForReports(1, 20s));
        const auto report = service.logEndpoint().reports().at(0);
        EXPECT_EQ(json::parse(report.header("X-CLIENT-INFO").value_or("null")), expected);
        // rfind with start 0 returns 0 just when the text begins with the prefix; the line number
        // after the colon is left open so that edits do not break the check.
        EXPECT_EQ(report.document["event"]["source"]["file"].get<std::string>().rfind("QVClientInfoTest.cpp:", 0), 0u);
        EXPECT_EQ(report.document["hostApp"]["name"], c.expectedName);

        // The WebSocket handshake: set, replacing the builder's value.
        connectSocket({WebSocketScript{}});
        ASSERT_TRUE(waitForState(QVSocketStateConnected));
        refservice::RecordedRequest handshake;
        handshake.headers = service.webSocket().handshakes().back();
        // The builder already added "stale", so a single value here means it was replaced: adding
        // would have left two.
        ASSERT_EQ(handshake.headerValues("X-CLIENT-INFO").size(), 1u);
        EXPECT_EQ(json::parse(*handshake.header("X-CLIENT-INFO")), expected);
        socket->shutdown();
        socket.reset();
    }
}

TEST_F(QVClientInfoTest, SocketFailuresAndClosesReachTheService) {
    QVLogger::install();
    WebSocketScript closing;
    closing.closeWith.emplace(4000, "bye");
    WebSocketScript refused;
    refused.accept = WebSocketScript::Accept::Refuse;
    refused.refuseStatus = 403;
    // The first connection is accepted and closed with code 4000; the reconnect gets the 403.
    connectSocket({closing, refused});
    auto& log = service.logEndpoint();
    // The close must have been handled before the clock moves, or the 1 s advance would pass
    // before a reconnect is pending.
    ASSERT_TRUE(loop.waitUntil([&] { return log.reports().size() == 1; }));
    loop.advance(1s);  // the reconnect after the drop is refused
    ASSERT_TRUE(log.waitForReports(2, 20s));
    const auto reports = log.reports();
    // The whole object is compared: a close is reported without an error, so no code or domain
    // stands beside the message.
    EXPECT_EQ(reports[0].document["event"]["error"],
              (json{{"message", "Closed by server on purpose, whoa. Data: code=4000, reason=bye, wasClean=1"}}));
    const json failure = reports[1].document["event"]["error"];
    EXPECT_EQ(failure["message"].get<std::string>().rfind("The websocket failed to connect with error: ", 0), 0u)
        << failure;
    // The 403 answer shows up as the handshake error code, not as the HTTP status.
    EXPECT_EQ(failure["code"], net::kWebSocketErrorHandshakeFailed);
    EXPECT_EQ(reports[1].document["event"]["source"]["file"].get<std::string>().rfind("QVSocket.cpp:", 0), 0u);
}

TEST_F(QVClientInfoTest, RegainedNetworkReconnectsADroppedSocketAtOnce) {
    WebSocketScript refused;
    refused.accept = WebSocketScript::Accept::Refuse;
    refused.refuseStatus = 403;
    connectSocket({refused, WebSocketScript{}});
    ASSERT_TRUE(waitForState(QVSocketStateDropped));
    EXPECT_EQ(network->runningMonitors(), 1u);
    network->setReachable(false);  // losing the network changes nothing
    EXPECT_EQ(socket->state(), QVSocketStateDropped);
    network->setReachable(true);  // the 1 s timer is still pending: reconnect now
    // The clock is not advanced in this test, so it is the regained network and not the timer that
    // connects.
    ASSERT_TRUE(waitForState(QVSocketStateConnected));
    // Two handshakes: the refused one and the reconnect.
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
    socket->shutdown();
    EXPECT_EQ(network->runningMonitors(), 0u);  // the trigger ends with the session
}
