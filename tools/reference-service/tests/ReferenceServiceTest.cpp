/*
 * Runs a ReferenceService inside the test process and talks to it over real HTTP on loopback. A
 * test sets options, handlers or scripted answers, calls start(), sends requests with fetch() to
 * httpBase() plus an endpoint name, and then compares the Reply with what was set up or reads the
 * service's own log through requests(). Handlers and scripts may be set before or after start(),
 * but addresses are read only after it, because the port is known once the service listens.
 */
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/tests/HttpFetch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using refservice::Answer;
using refservice::ReferenceService;

using refservice::testclient::fetch;
using refservice::testclient::Reply;

TEST(ReferenceService, ListensOnLoopbackEphemeralPortAndAnswersDefaultRemoteSettings) {
    ReferenceService service;
    ASSERT_TRUE(service.start());
    EXPECT_NE(service.port(), 0);
    EXPECT_EQ(service.baseAddress(), "127.0.0.1:" + std::to_string(service.port()));

    const Reply r = fetch(service.httpBase() + "config/ui");
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    // Compared as parsed JSON, so spacing in the reply does not matter. The expected value is
    // {"conf":{}}, and the outer parentheses keep the commas within the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"conf", nlohmann::json::object()}}));
    service.stop();
    EXPECT_FALSE(service.isRunning());
    service.stop();  // idempotent
}

TEST(ReferenceService, RecordsMethodPathHeadersAndBodyOfEveryRequest) {
    ReferenceService service;
    ASSERT_TRUE(service.start());
    // The replies are ignored here because only the log is judged. The second request goes to an
    // endpoint nobody serves, which shows that logging does not depend on a handler being found.
    fetch(service.httpBase() + "config/ui?x=1", "GET", {}, {"X-AUTH-TOKEN: tok", "X-Multi: a", "X-Multi: b"});
    fetch(service.httpBase() + "unknown/thing", "POST", "{\"a\":1}", {"Content-Type: application/json"});

    const auto all = service.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].method, "GET");
    // target keeps the query string, path drops it, and endpoint also loses the leading slash.
    EXPECT_EQ(all[0].target, "/config/ui?x=1");
    EXPECT_EQ(all[0].path, "/config/ui");
    EXPECT_EQ(all[0].endpoint, "config/ui");
    // Sent as X-AUTH-TOKEN and looked up in lower case: header names match without regard to case.
    EXPECT_EQ(all[0].header("x-auth-token"), "tok");
    // A repeated header keeps each of its values, in the order sent.
    EXPECT_EQ(all[0].headerValues("X-Multi"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(all[0].header("Authorization").has_value());
    EXPECT_EQ(all[1].method, "POST");
    EXPECT_EQ(all[1].endpoint, "unknown/thing");
    EXPECT_EQ(all[1].body, "{\"a\":1}");
    // The filter compares the endpoint without its query, so the request with ?x=1 is found.
    EXPECT_EQ(service.requests("GET", "config/ui").size(), 1u);
}

TEST(ReferenceService, ScriptedAnswersComeInOrderAndTheLastOneRepeats) {
    ReferenceService service;
    service.scriptAnswers("GET", "config/ui",
                          {Answer::json(401, {{"message", "Invalid token"}}), Answer::text(200, "not json"),
                           Answer::json(400, {{"conf", {{"a", 1}}}})});
    ASSERT_TRUE(service.start());
    const std::string url = service.httpBase() + "config/ui";
    struct Expected {
        long status;
        std::string body;
    };
    // Three answers are scripted and four requests sent, so the fourth row equals the third.
    // Bodies are compared as text here, which also fixes the compact JSON form without spaces.
    const std::vector<Expected> expected = {{401, R"({"message":"Invalid token"})"},
                                            {200, "not json"},
                                            {400, R"({"conf":{"a":1}})"},
                                            {400, R"({"conf":{"a":1}})"}};
    for (const auto& e : expected) {
        const Reply r = fetch(url);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, e.status);
        EXPECT_EQ(r.body, e.body);
    }
}

TEST(ReferenceService, UnknownEndpointIs404AndAHandlerTableEntryServesANewOne) {
    ReferenceService service;
    ASSERT_TRUE(service.start());
    EXPECT_EQ(fetch(service.httpBase() + "things/", "POST", "{}").status, 404);
    EXPECT_EQ(fetch(service.httpBase() + "config/ui", "POST", "{}").status, 404);  // method is part of the key

    // Set while the service is running, and used by the next request. The handler is registered as
    // "things/" but requested as "things", so a trailing slash does not tell endpoints apart.
    service.setHandler("POST", "things/",
                       [](const refservice::RecordedRequest& r) { return Answer::text(201, "got " + r.body); });
    const Reply r = fetch(service.httpBase() + "things", "POST", "abc");
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "got abc");
}

TEST(ReferenceService, HandlerExceptionBecomes500) {
    ReferenceService service;
    // The return type is spelled out because the body only throws: it would otherwise be deduced
    // as void, which does not fit a handler that must return an Answer.
    service.setHandler("GET", "config/ui",
                       [](const refservice::RecordedRequest&) -> Answer { throw std::runtime_error("boom"); });
    ASSERT_TRUE(service.start());
    EXPECT_EQ(fetch(service.httpBase() + "config/ui").status, 500);
}

TEST(ReferenceService, PathPrefixIsPartOfTheBaseAddressAndStrippedFromEndpoints) {
    // The prefix is given with a slash at both ends. baseAddress() shows it without the last one,
    // while httpBase() ends in exactly one slash, so endpoint names can be appended directly.
    ReferenceService service(ReferenceService::Options{.pathPrefix = "/svc/v1/", .lifetime = std::chrono::seconds(60)});
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.baseAddress(), "127.0.0.1:" + std::to_string(service.port()) + "/svc/v1");
    EXPECT_EQ(fetch(service.httpBase() + "config/ui").status, 200);
    // The right port without the prefix gets 404, yet the request is still logged, hence the two
    // entries below.
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(service.port()) + "/config/ui").status, 404);
    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/svc/v1/config/ui");
    EXPECT_EQ(reqs[0].endpoint, "config/ui");
}

TEST(ReferenceService, DroppedAnswerClosesWithoutReplyAndDelayedAnswerArrives) {
    ReferenceService service;
    Answer delayed = Answer::json(200, {{"conf", {{"late", true}}}});
    delayed.delay = std::chrono::milliseconds(50);
    service.scriptAnswers("GET", "config/ui", {Answer::dropped(), delayed});
    ASSERT_TRUE(service.start());
    const Reply dropped = fetch(service.httpBase() + "config/ui");
    // libcurl gives this code when the connection closes without a single byte of reply; a refused
    // connection or a timeout would give another one.
    EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING);
    // The dropped answer counts as used, so this request gets the second scripted one.
    const Reply late = fetch(service.httpBase() + "config/ui");
    EXPECT_EQ(late.code, CURLE_OK);
    EXPECT_EQ(late.body, R"({"conf":{"late":true}})");
}

TEST(ReferenceService, StopWhileAnAnswerIsPendingEndsTheConnection) {
    ReferenceService service;
    Answer slow = Answer::json(200, {});
    // Ten minutes cannot run out during the wait of at most ten seconds below, so the answer is
    // still pending when stop() is called.
    slow.delay = std::chrono::minutes(10);
    service.scriptAnswers("GET", "config/ui", {slow});
    ASSERT_TRUE(service.start());
    // fetch() blocks until the connection ends, so it needs its own thread while this one calls
    // stop().
    std::thread client([&] {
        const Reply r = fetch(service.httpBase() + "config/ui", "GET", {}, {}, 20000);
        EXPECT_NE(r.code, CURLE_OK);
    });
    // Without this wait stop() could come before the request arrives, and the test would see only
    // a failed connect.
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    service.stop();
    // The thread uses the service by reference and must end before the service is destroyed.
    client.join();
}

TEST(ReferenceService, StopsByItselfAfterItsLifetime) {
    // With a lifetime of zero start() still succeeds and the service then ends without a call to
    // stop(). The ten seconds below are only an upper bound.
    ReferenceService service(ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(0)});
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(service.waitUntilStopped(std::chrono::seconds(10)));
    EXPECT_FALSE(service.isRunning());
}

TEST(ReferenceService, JsonScriptDrivesAnswers) {
    ReferenceService service;
    // The first answer has a string body, which is sent as it stands. The second has an object,
    // sent as JSON, and no status, which gives 200.
    service.loadScript(nlohmann::json::parse(R"({"endpoints":[{"method":"GET","endpoint":"config/ui","answers":[
        {"status":400,"body":"Invalid token here","headers":{"X-Test":"1"}},
        {"body":{"conf":{"general":{"chatQuickStart":false}}}}]}]})"));
    ASSERT_TRUE(service.start());
    const Reply first = fetch(service.httpBase() + "config/ui");
    EXPECT_EQ(first.status, 400);
    EXPECT_EQ(first.body, "Invalid token here");
    const Reply second = fetch(service.httpBase() + "config/ui");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(nlohmann::json::parse(second.body)["conf"]["general"]["chatQuickStart"], false);

    // A body from a file, bytes as they are.
    const std::string bytes("\x89PNG\0\xff", 6);
    // The process id keeps test processes that run side by side from sharing the file.
    const auto file = std::filesystem::temp_directory_path() / ("refservice-body-" + std::to_string(::getpid()));
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before loadScript() reads it.
    std::ofstream(file, std::ios::binary) << bytes;
    service.loadScript({{"endpoints",
                         {{{"endpoint", "picture.png"},
                           {"answers", {{{"bodyFile", file.string()}, {"contentType", "image/png"}}}}}}}});
    // Removed before the request on purpose: the body must have been read by loadScript(), not
    // when the answer is sent.
    std::filesystem::remove(file);
    // The six bytes include a NUL and values above 0x7f, so a body handled as a C string would
    // come back short.
    EXPECT_EQ(fetch(service.httpBase() + "picture.png").body, bytes);

    EXPECT_THROW(service.loadScript(nlohmann::json::parse(R"({"endpoints":[{"answers":[]}]})")), std::invalid_argument);
    // The file was removed above, so this path can no longer be read.
    EXPECT_THROW(
        service.loadScript({{"endpoints", {{{"endpoint", "x"}, {"answers", {{{"bodyFile", file.string()}}}}}}}}),
        std::invalid_argument);
    EXPECT_THROW(service.loadScript(nlohmann::json::parse(R"({"endpoints":[{"endpoint":"x","answers":[7]}]})")),
                 std::invalid_argument);
}

TEST(ReferenceService, OversizedBodyIs413AndOversizedHeaderIs431) {
    ReferenceService service{ReferenceService::Options{.bodyLimit = 1024}};
    ASSERT_TRUE(service.start());
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> headers;
        long status;
    };
    // Nothing serves "anything", so 404 means the body was accepted and the lookup reached: 1024
    // bytes pass, 1025 do not. The empty "Expect:" header stops libcurl from waiting for a 100
    // Continue, so the 512 KiB go out at once.
    const Case cases[] = {
        {"body at the limit", std::string(1024, 'a'), {}, 404},
        {"body over the limit", std::string(1025, 'a'), {}, 413},
        {"large body, sent before any answer", std::string(512 * 1024, 'a'), {"Expect:"}, 413},
        {"header over 8 KiB", "", {"X-Long: " + std::string(9000, 'h')}, 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = fetch(service.httpBase() + "anything", "POST", c.body, c.headers);
        // The client must get a whole reply even when its body is refused; a connection reset
        // while it is still sending would show up here.
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
    }
    // The service goes on answering.
    EXPECT_EQ(fetch(service.httpBase() + "config/ui").status, 200);
}

TEST(ReferenceService, TokenSwitchAnswers401WithoutTheTokenAndRecordsTheRequest) {
    ReferenceService service{ReferenceService::Options{.requiredToken = "tok"}};
    ASSERT_TRUE(service.start());
    EXPECT_EQ(fetch(service.httpBase() + "config/ui", "GET", {}, {"X-AUTH-TOKEN: tok"}).status, 200);
    EXPECT_EQ(fetch(service.httpBase() + "config/ui", "GET", {}, {"X-AUTH-TOKEN: other"}).status, 401);
    EXPECT_EQ(fetch(service.httpBase() + "config/ui").status, 401);
    // The two requests answered with 401 are logged like the accepted one.
    EXPECT_EQ(service.requests("GET", "config/ui").size(), 3u);
    // Without the switch no token is asked for.
    ReferenceService open;
    ASSERT_TRUE(open.start());
    EXPECT_EQ(fetch(open.httpBase() + "config/ui").status, 200);
}

TEST(ReferenceService, RequestLogKeepsItsBodiesWithinTheLimitNewestFirst) {
    // With 250 bytes to keep and bodies of 100, "d" and "c" fit with 200 in total; "b" would make
    // 300, so "b" and "a" lose their bodies. Their entries stay in the log.
    ReferenceService service{ReferenceService::Options{.recordedBodyBytes = 250}};
    ASSERT_TRUE(service.start());
    for (char c : std::string("abcd")) fetch(service.httpBase() + "up", "POST", std::string(100, c));
    const auto all = service.requests();
    ASSERT_EQ(all.size(), 4u);
    // The flag tells a body that was discarded from one that was empty when sent.
    EXPECT_TRUE(all[0].bodyDropped);
    EXPECT_TRUE(all[1].bodyDropped);
    EXPECT_EQ(all[0].body, "");
    EXPECT_EQ(all[2].body, std::string(100, 'c'));
    EXPECT_EQ(all[3].body, std::string(100, 'd'));
    EXPECT_FALSE(all[3].bodyDropped);
}

TEST(ReferenceService, ListensOnTheGivenPort) {
    ReferenceService first;
    ASSERT_TRUE(first.start());
    const auto port = first.port();
    // The port has to be released before the next service can listen on it.
    first.stop();
    ReferenceService service{ReferenceService::Options{.port = port}};
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.port(), port);
    EXPECT_EQ(fetch(service.httpBase() + "config/ui").status, 200);
    // The port is still held by the running service, and start() reports this by returning false.
    ReferenceService taken{ReferenceService::Options{.port = port}};
    EXPECT_FALSE(taken.start());
}
