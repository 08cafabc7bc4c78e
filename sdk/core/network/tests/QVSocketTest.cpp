/*
 * Runs QVSocket against a local reference service whose scripted connections accept, refuse or
 * close each handshake, and checks when the socket reconnects, what it sends and what it tells its
 * host. The fixture's connect() loads the scripts, records the time of each Connecting state and
 * the text frames received, then starts the socket. Tests move the run loop's clock forward and
 * count handshakes, so a reconnect that should not happen shows up as an extra one. Callbacks
 * write the recorded times and frames under the fixture's mutex. The lock test stands outside the
 * fixture because it needs real threads that can block each other.
 */
#include "sdk/core/network/QVSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/WebSocket.h"
#include "platform/store/Context.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/store/OCDManager.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

using namespace std::chrono_literals;
using refservice::WebSocketScript;

namespace {

// The service answers the handshake with this HTTP status, so the connection never opens.
WebSocketScript refuse(int status) {
    WebSocketScript s;
    s.accept = WebSocketScript::Accept::Refuse;
    s.refuseStatus = status;
    return s;
}

// Acceptance keeps its default, so the handshake succeeds first and the close frame follows. The
// socket therefore sees a dropped connection rather than a failed one.
WebSocketScript closing(int code, std::string reason) {
    WebSocketScript s;
    s.closeWith.emplace(code, std::move(reason));
    return s;
}

// Holds one service and one socket per test. A test sets the members of host before it calls
// connect(), and scripts one entry for each connection it expects.
class QVSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }
    // Runs while the members still exist: the loop is drained after the shutdown so that queued
    // work finds the socket, the mutex and the vectors alive.
    void TearDown() override {
        // The tests' callbacks write into their own locals, gone by now.
        if (socket) socket->setHostCallbacks([] { return QVSocketHostCallbacks{}; });
        if (socket) socket->shutdown();
        loop.runUntilIdle();
    }

    void connect(std::vector<WebSocketScript> scripts) {
        // The scripts must be in place before connectWith, because the first handshake already
        // uses one.
        service.webSocket().scriptConnections(std::move(scripts));
        // The provider hands out a copy of host whenever it is called.
        socket->setHostCallbacks([this] { return host; });
        // Subscribed before connectWith so that the first Connecting is recorded too; otherwise
        // every index into connectingTimes would be off by one.
        states = socket->socketStateSignal().subscribeNext([this](const unsigned& s) {
            std::lock_guard lock(mutex);
            if (s == QVSocketStateConnecting) connectingTimes.push_back(loop.now());
        });
        // The socket calls the first function again for each connection it makes, so the request
        // is built afresh on a reconnect. The second one receives the text frames.
        socket->connectWith(
            [this] {
                net::URLRequest request(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws"));
                request.addValue("secret-token", "X-AUTH-TOKEN");
                request.addValue("en", "X-CLIENT-LOCALE");
                request.addValue("applicant-1", "X-APPLICANT-ID");
                return request;
            },
            [this](std::string_view frame) {
                std::lock_guard lock(mutex);
                frames.emplace_back(frame);
            });
    }
    bool drive(const std::function<bool()>& done) { return qvtest::drive(loop, done, 20s); }
    bool reach(unsigned state) {
        return drive([&] { return socket->state() == state; });
    }
    std::size_t connectings() {
        std::lock_guard lock(mutex);
        return connectingTimes.size();
    }

    // Declared first, so it is there before the service and the socket are made and goes only
    // after them.
    dispatch::TestRunLoop loop;
    refservice::ReferenceService service;
    std::shared_ptr<QVSocket> socket = QVSocket::create();
    QVSocketHostCallbacks host;
    rx::DisposablePtr states;
    std::mutex mutex;
    std::vector<dispatch::TimePoint> connectingTimes;
    std::vector<std::string> frames;
};

TEST_F(QVSocketTest, HandshakeCarriesSessionHeadersAndAddEventsFrameHasOnlyItsMembers) {
    WebSocketScript script;
    script.textFrames = {"not json", "{\"method\":\"ping\"}"};
    // Sent beside the two text frames to show that it is filtered out: the frame count still has
    // to be exactly 2.
    script.binaryFrame = "binary";
    connect({script});
    ASSERT_TRUE(reach(QVSocketStateConnected));
    ASSERT_TRUE(loop.waitUntil([&] {
        std::lock_guard lock(mutex);
        return frames.size() == 2;
    }));
    EXPECT_EQ(frames[0], "not json");  // text reaches the handler unchanged; binary never does
    EXPECT_EQ(frames[1], "{\"method\":\"ping\"}");

    refservice::RecordedRequest handshake;
    handshake.headers = service.webSocket().handshakes().at(0);
    EXPECT_EQ(handshake.header("X-AUTH-TOKEN"), "secret-token");
    EXPECT_EQ(handshake.header("X-CLIENT-LOCALE"), "en");
    EXPECT_EQ(handshake.header("X-APPLICANT-ID"), "applicant-1");
    // The request built in connect() has no such header, so it is added further down, and exactly
    // once.
    ASSERT_TRUE(handshake.header("X-DEVICE-UUID"));
    EXPECT_EQ(handshake.headerValues("X-DEVICE-UUID").size(), 1u);

    // Two unsent replies, mapped by the socket on their context's queue, in the given order.
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("socket-" + std::to_string(::getpid()));
    // The process id in the name keeps parallel test runs apart; the removal clears what an
    // earlier process with the same id left behind.
    std::filesystem::remove_all(dir);
    auto manager = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir);
    ASSERT_FALSE(manager->loadStoredData());
    std::vector<store::ManagedObjectPtr> events;
    auto ctx = manager->saveContext();
    ctx->performAndWait([&] {
        // "b" goes in before "a" so that a socket sorting by id would produce a different frame
        // from the expected one.
        for (const auto& [uuid, text] : {std::pair{"b", "two"}, std::pair{"a", "one"}}) {
            auto e = qv_cast<QVMessageEvent>(ctx->insert(QVMessageEvent::entityName()));
            e->setClientUUID(uuid);
            e->setMessage(text);
            e->setIsOutgoing(true);
            events.push_back(e);
        }
    });
    // An empty list must send nothing. The check for exactly one received frame below would fail
    // if this call produced an empty addEvents.
    socket->sendEvents({});
    socket->sendEvents(events);
    ASSERT_TRUE(service.webSocket().waitForFrames(1, 10s));
    const auto sent = nlohmann::json::parse(service.webSocket().receivedFrames().at(0));
    EXPECT_EQ(sent, nlohmann::json::parse(R"({"jsonrpc":"2.0","method":"addEvents","params":[
        {"eventType":"MESSAGE","clientId":"b","message":"two"},{"eventType":"MESSAGE","clientId":"a","message":"one"}]})"));
    EXPECT_EQ(service.webSocket().receivedFrames().size(), 1u);
    // The managed objects are released before the manager they came from, and the folder is
    // deleted once nothing uses it.
    events.clear();
    manager.reset();
    std::filesystem::remove_all(dir);
}

TEST_F(QVSocketTest, RefusedHandshake401_IsDiscardedWithoutRetryUntilForced) {
    bool dropCalled = false;
    host.onConnectionFailed = [&](auto&&...) { dropCalled = true; };
    // The second script would accept, so any automatic retry would end in Connected with two
    // handshakes.
    connect({refuse(401), WebSocketScript{}});
    ASSERT_TRUE(reach(QVSocketStateDiscarded));
    // Ten minutes is far beyond the longest back-off of 60 s, so a pending retry timer would have
    // fired by now.
    loop.advance(10min);
    EXPECT_EQ(service.webSocket().handshakes().size(), 1u);
    EXPECT_EQ(socket->state(), QVSocketStateDiscarded);
    EXPECT_FALSE(dropCalled);

    socket->forceReconnect();  // the engine's answer to a new token
    // Connecting at once; the handshake may already have completed on the client's thread.
    EXPECT_NE(socket->state(), QVSocketStateDiscarded);
    ASSERT_TRUE(reach(QVSocketStateConnected));
}

TEST_F(QVSocketTest, BackOffGrowsBySecondsToSixtyAndSuccessResetsIt) {
    // 63 refusals cover the waits of 1 to 60 s plus three more at the cap; connection 64 is
    // accepted and then closed by the service.
    std::vector<WebSocketScript> scripts(63, refuse(403));
    scripts.push_back(closing(4000, "again"));
    connect(scripts);
    // 66 connection starts give the 65 gaps examined below.
    ASSERT_TRUE(drive([&] { return connectings() >= 66; }));
    std::vector<long> gaps;
    for (std::size_t i = 1; i < 66; ++i)
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(connectingTimes[i] - connectingTimes[i - 1]).count());
    // gaps[n - 1] lies between connection n and n + 1: the first refusal is followed by 1 s, the
    // second by 2 s, and the sixtieth by 60 s.
    for (long n = 1; n <= 60; ++n) EXPECT_EQ(gaps[n - 1], n);
    EXPECT_EQ(gaps[60], 60);
    EXPECT_EQ(gaps[61], 60);
    EXPECT_EQ(gaps[62], 60);  // into the accepted connection
    EXPECT_EQ(gaps[63], 1);   // its close after a successful handshake starts over
    EXPECT_EQ(gaps[64], 1);
}

TEST_F(QVSocketTest, CloseCodeAndReasonReachTheHostWhichDecides) {
    std::int64_t code = 0;
    std::string reason;
    std::function<void(bool)> reply;
    host.onConnectionDropped = [&](std::int64_t c, const std::string& r, std::function<void(bool)> rep) {
        code = c;
        reason = r;
        // The reply is kept rather than called, which leaves the decision open while the test
        // looks at the socket.
        reply = std::move(rep);
    };
    connect({closing(4001, "bye"), WebSocketScript{}});
    // An empty std::function converts to false, so this waits until the host callback has run and
    // stored the reply.
    ASSERT_TRUE(drive([&] { return bool(reply); }));
    EXPECT_EQ(code, 4001);
    EXPECT_EQ(reason, "bye");
    loop.advance(5min);  // the host decides: no timer
    EXPECT_EQ(service.webSocket().handshakes().size(), 1u);
    socket->networkBecameReachable();  // skipped while the host decides
    EXPECT_EQ(socket->state(), QVSocketStateDropped);

    // Only now may the second script be used; the answer alone starts the reconnect.
    reply(true);
    ASSERT_TRUE(reach(QVSocketStateConnected));
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
}

TEST_F(QVSocketTest, HostFailureRepliesChooseTheReconnect) {
    struct Case {
        bool reconnect;
        std::int64_t delay;
        std::size_t handshakesAt4s, handshakesAt5s;
    };
    // A delay of 5 s shows one handshake after 4 s and two after 5 s. A delay of 0 overrides the
    // proposed second, so both handshakes are there by the first check. A refusal to reconnect
    // leaves one, whatever its delay says.
    for (const Case& c : {Case{true, 5, 1, 2}, Case{true, 0, 2, 2}, Case{false, 3, 1, 1}}) {
        service.webSocket().scriptConnections({refuse(403), WebSocketScript{}});
        // The service is shared by all three cases and its handshake list keeps growing, so each
        // case counts from here.
        const std::size_t before = service.webSocket().handshakes().size();
        auto session = QVSocket::create();
        std::int64_t proposed = -1;
        QVSocketHostCallbacks cb;
        cb.onConnectionFailed = [&](const foundation::Error& e, std::int64_t, bool, std::int64_t delay, auto reply) {
            EXPECT_EQ(e.userInfo().value(net::kHTTPStatusKey, 0), 403);
            proposed = delay;
            // Answers inside the callback, unlike the close test, which holds its reply back.
            reply(c.reconnect, c.delay);
        };
        session->setHostCallbacks([cb] { return cb; });
        session->connectWith(
            [&] { return net::URLRequest(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws")); },
            [](std::string_view) {});
        ASSERT_TRUE(loop.runUntil([&] { return proposed != -1; }, 1s));
        // The first failure proposes the first step of the back-off, 1 s, which the host's own
        // delay then replaces.
        EXPECT_EQ(proposed, 1);
        // The result is not checked here; the wait only lets a handshake on another thread arrive
        // before the exact count is compared.
        loop.waitUntil([&] { return service.webSocket().handshakes().size() - before >= c.handshakesAt4s; });
        loop.advance(4s);
        EXPECT_EQ(service.webSocket().handshakes().size() - before, c.handshakesAt4s);
        loop.advance(1s);
        loop.waitUntil([&] { return service.webSocket().handshakes().size() - before >= c.handshakesAt5s; });
        EXPECT_EQ(service.webSocket().handshakes().size() - before, c.handshakesAt5s);
        if (!c.reconnect) {
            EXPECT_EQ(session->state(), QVSocketStateDropped);
        }
        // The callbacks refer to this iteration's locals, so the session is stopped and the loop
        // drained before they go out of scope.
        session->shutdown();
        loop.runUntilIdle();
    }
}

TEST_F(QVSocketTest, RegainedNetworkReconnectsOnlyADroppedSessionAtOnce) {
    connect({refuse(403), WebSocketScript{}});
    ASSERT_TRUE(reach(QVSocketStateDropped));
    const dispatch::TimePoint regained = loop.now();
    socket->networkBecameReachable();  // the 1 s timer is pending: reconnect now instead
    ASSERT_TRUE(reach(QVSocketStateConnected));
    EXPECT_EQ(socket->reconnectAttempts(), 0);
    {
        // The second connection began when the network came back, not when the timer fired.
        std::lock_guard lock(mutex);
        ASSERT_EQ(connectingTimes.size(), 2u);
        EXPECT_EQ(connectingTimes[1], regained);
    }
    // Becoming active must not disturb a connected session either: the count stays at two
    // handshakes.
    foundation::NotificationCenter::defaultCenter().post(kQVApplicationDidBecomeActiveNotification);
    loop.advance(2min);
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
    EXPECT_EQ(socket->state(), QVSocketStateConnected);
}

TEST_F(QVSocketTest, ShutdownWithAPendingTimerNeverReconnects) {
    bool shutDownCalled = false;
    host.onConnectionShutdown = [&] { shutDownCalled = true; };
    connect({refuse(403)});
    ASSERT_TRUE(reach(QVSocketStateDropped));
    socket->shutdown();
    // The refusal left a 1 s timer behind; after ten minutes a timer that survived the shutdown
    // would have caused a second handshake.
    loop.advance(10min);
    EXPECT_EQ(service.webSocket().handshakes().size(), 1u);
    EXPECT_EQ(socket->state(), QVSocketStateShutDown);
    EXPECT_TRUE(shutDownCalled);
}

}  // namespace

// The request builder waits on the store's queue, where a send may be running: a reconnect in
// progress must not keep that send from the connection.
TEST(QVSocketLockTest, ReconnectWaitingOnAQueueMeetsASendFromThatQueue) {
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    auto socket = QVSocket::create();
    auto root = dispatch::SerialQueue::create("test.store.root");
    std::promise<void> building;
    std::atomic<bool> first{true};
    socket->connectWith(
        [&] {
            // exchange returns the old value, so the build made by connectWith passes straight
            // through and the one from forceReconnect enters the branch. A third build would set
            // the promise twice, which throws.
            if (!first.exchange(false)) {
                building.set_value();
                root->sync([] {});
            }
            return net::URLRequest(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws"));
        },
        [](std::string_view) {});
    std::promise<void> sent;
    root->async([&] {
        // Holds the queue until the reconnect is inside its builder, so that the two are sure to
        // overlap.
        building.get_future().wait();
        socket->send(nlohmann::json::array(), "addEvents");
        sent.set_value();
    });
    std::thread reconnecting([&] { socket->forceReconnect(); });
    if (sent.get_future().wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "reconnect and send wait for each other";
        // Leaving normally would join the thread and destroy the queue, neither of which could
        // finish.
        std::_Exit(1);  // both threads are stuck for good
    }
    reconnecting.join();
    socket->shutdown();
}

// When the builder returns nothing, a forced reconnect gives up the open connection and makes no
// new one, neither at once nor within the next two minutes.
TEST_F(QVSocketTest, NoRequestOpensNoConnection) {
    bool gone = false;
    service.webSocket().scriptConnections({WebSocketScript{}});
    socket->connectWith(
        [&]() -> std::optional<net::URLRequest> {
            if (gone) return std::nullopt;
            return net::URLRequest(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws"));
        },
        [](std::string_view) {});
    ASSERT_TRUE(reach(QVSocketStateConnected));
    gone = true;
    socket->forceReconnect();
    loop.advance(2min);
    EXPECT_TRUE(service.webSocket().waitForOpenConnections(0, 10s));
    EXPECT_EQ(service.webSocket().handshakes().size(), 1u);
}
