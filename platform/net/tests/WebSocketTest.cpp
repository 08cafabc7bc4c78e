/*
 * Runs a client WebSocket against a ReferenceService and checks what the delegate hears. Each test
 * queues a script for the server before opening the socket, because the script decides how that
 * connection behaves. Callbacks are gathered in a Recorder under its mutex while the test thread
 * waits, for at most ten seconds, for the state it expects. Assertions then compare the recorded
 * events with the socket's own accessors and with what the server received.
 */
#include "platform/net/WebSocket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

using namespace std::chrono_literals;

namespace {

struct Recorder : net::WebSocketDelegate {
    std::mutex mutex;
    std::condition_variable cv;
    bool opened = false;
    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    std::optional<foundation::Error> error;
    std::optional<std::tuple<std::int64_t, std::string, bool>> closed;

    // Changes the state under the mutex and notifies after releasing it, so a woken waiter does
    // not run straight into a lock that is still held.
    template <class F>
    void note(F f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        cv.notify_all();
    }
    void webSocketDidOpen(net::WebSocket&) override {
        note([&] { opened = true; });
    }
    void webSocketDidReceiveText(net::WebSocket&, const std::string& t) override {
        note([&] { texts.push_back(t); });
    }
    void webSocketDidReceiveBinary(net::WebSocket&, const std::string& b) override {
        note([&] { binaries.push_back(b); });
    }
    void webSocketDidFail(net::WebSocket&, const foundation::Error& e) override {
        note([&] { error = e; });
    }
    void webSocketDidClose(net::WebSocket&, std::int64_t code, const std::string& reason, bool clean) override {
        note([&] { closed.emplace(code, reason, clean); });
    }
    // The predicate runs with the mutex held, so it may read the fields directly but must not call
    // note, waitFor or ended, which would lock the same mutex again. A state already reached
    // returns at once; otherwise the result after ten seconds is the predicate's last answer.
    template <class P>
    bool waitFor(P p) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, p);
    }
    // Accepts either ending, so a connection that ends the wrong way stops the wait immediately
    // and the caller's next assertion tells which one came.
    bool ended() {
        return waitFor([&] { return error.has_value() || closed.has_value(); });
    }
};

class WebSocketTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs without a
    // server.
    void SetUp() override { ASSERT_TRUE(service.start()); }

    // The server's script must be queued before this call, since the connection starts here. The
    // delegate is attached before open so that no early event is missed.
    std::shared_ptr<net::WebSocket> openSocket(const std::string& scheme = "ws") {
        net::URLRequest request(*foundation::Url::parse(scheme + "://" + service.baseAddress() + "/api/ws"));
        request.addValue("token-1", "X-AUTH-TOKEN");
        request.addValue("en", "X-CLIENT-LOCALE");
        auto socket = net::WebSocket::create(request);
        socket->setDelegate(recorder);
        socket->open();
        return socket;
    }

    refservice::ReferenceService service;
    // Held by pointer so that tests looping over several connections can swap in an empty recorder
    // for each pass.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(WebSocketTest, SendsHandshakeHeadersAndExchangesFrames) {
    refservice::WebSocketScript script;
    script.textFrames = {"{\"method\":\"connectionEstablished\"}", "second"};
    script.binaryFrame = std::string("\x01\x02", 2);
    service.webSocket().scriptConnections({script});
    auto socket = openSocket();
    // Waits for all three conditions together, which leaves the order of text and binary frames
    // unchecked. The script holds no further frames, so the fields are read below without the
    // lock.
    ASSERT_TRUE(recorder->waitFor(
        [&] { return recorder->opened && recorder->texts.size() == 2 && recorder->binaries.size() == 1; }));
    EXPECT_EQ(recorder->texts[0], "{\"method\":\"connectionEstablished\"}");
    EXPECT_EQ(recorder->binaries[0], std::string("\x01\x02", 2));

    const auto handshakes = service.webSocket().handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    // The recorded handshake is put into a RecordedRequest just to use its header lookup.
    refservice::RecordedRequest asRequest;
    asRequest.headers = handshakes[0];
    EXPECT_EQ(asRequest.header("X-AUTH-TOKEN"), "token-1");
    EXPECT_EQ(asRequest.header("X-CLIENT-LOCALE"), "en");

    socket->send("hello");  // from the test thread
    // Sending does not wait for the peer, so the first received frame may be read only once the
    // server has counted it.
    ASSERT_TRUE(service.webSocket().waitForFrames(1, 10s));
    EXPECT_EQ(service.webSocket().receivedFrames()[0], "hello");
}

TEST_F(WebSocketTest, KeepsTheServersCloseCodeAndReason) {
    refservice::WebSocketScript script;
    // Codes 4000 to 4999 are left to applications by the WebSocket protocol, so 4001 has to reach
    // the client unchanged.
    script.closeWith.emplace(4001, "token expired");
    service.webSocket().scriptConnections({script});
    auto socket = openSocket();
    ASSERT_TRUE(recorder->ended());
    // An error would also have satisfied ended(), so this stops the test before the empty optional
    // is dereferenced.
    ASSERT_TRUE(recorder->closed);
    EXPECT_EQ(std::get<0>(*recorder->closed), 4001);
    EXPECT_EQ(std::get<1>(*recorder->closed), "token expired");
    EXPECT_TRUE(std::get<2>(*recorder->closed));
    EXPECT_EQ(socket->driverCloseCode(), 4001);
    EXPECT_EQ(socket->driverCloseReason(), "token expired");
}

TEST_F(WebSocketTest, AbruptDropIsAnUncleanCloseWithoutCode) {
    refservice::WebSocketScript script;
    // The connection ends without a close frame, so there is no code to report: the delegate gets
    // 0 and an unclean close, and the socket's reason is absent.
    script.dropAfterFrames = true;
    service.webSocket().scriptConnections({script});
    auto socket = openSocket();
    ASSERT_TRUE(recorder->ended());
    ASSERT_TRUE(recorder->closed);
    EXPECT_EQ(std::get<0>(*recorder->closed), 0);
    EXPECT_FALSE(std::get<2>(*recorder->closed));
    EXPECT_EQ(socket->driverCloseCode(), 0);
    EXPECT_FALSE(socket->driverCloseReason());
}

TEST_F(WebSocketTest, RefusedHandshakeIsErrorCode2WithHTTPStatus) {
    for (int status : {401, 403, 500}) {
        // A recorder kept from the previous pass would still hold its error, so ended() would
        // return at once and the 403 pass would be judged by the result of 401.
        recorder = std::make_shared<Recorder>();
        refservice::WebSocketScript script;
        script.accept = refservice::WebSocketScript::Accept::Refuse;
        script.refuseStatus = status;
        service.webSocket().scriptConnections({script});
        auto socket = openSocket();
        ASSERT_TRUE(recorder->ended()) << status;
        ASSERT_TRUE(recorder->error) << status;
        EXPECT_FALSE(recorder->opened);
        EXPECT_EQ(recorder->error->domain(), net::kWebSocketErrorDomain);
        EXPECT_EQ(recorder->error->code(), net::kWebSocketErrorHandshakeFailed);
        // The fallback of 0 makes a missing status fail the comparison. The error code is the same
        // for all three refusals; just this entry tells 401 from 500.
        EXPECT_EQ(recorder->error->userInfo().value(net::kHTTPStatusKey, 0), status);
    }
}

TEST_F(WebSocketTest, TransportFailuresAreNotHandshakeFailures) {
    struct Case {
        const char* scheme;
        refservice::WebSocketScript::Accept accept;
    };
    // A dropped upgrade, and wss against a plain server: TLS must fail, never fall back.
    for (const Case& c : {Case{"ws", refservice::WebSocketScript::Accept::Drop},
                          Case{"wss", refservice::WebSocketScript::Accept::Upgrade}}) {
        recorder = std::make_shared<Recorder>();
        refservice::WebSocketScript script;
        // In the wss case the server is willing to upgrade, so a client that fell back to plain
        // text would open and be caught by the check on opened.
        script.accept = c.accept;
        service.webSocket().scriptConnections({script});
        auto socket = openSocket(c.scheme);
        ASSERT_TRUE(recorder->ended()) << c.scheme;
        ASSERT_TRUE(recorder->error) << c.scheme;
        EXPECT_FALSE(recorder->opened);
        EXPECT_EQ(recorder->error->code(), net::kWebSocketErrorConnectionFailed) << recorder->error->description();
    }
}

TEST_F(WebSocketTest, DetachedDelegateHearsNothingAndCloseWorksFromAnyThread) {
    refservice::WebSocketScript script;
    script.textFrames = {"one"};
    service.webSocket().scriptConnections({script});
    auto socket = openSocket();
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->texts.size() == 1; }));
    // The server must count the connection before "two" is sent and before the later wait for
    // zero, which could otherwise be met by a connection not yet counted.
    ASSERT_TRUE(service.webSocket().waitForOpenConnections(1, 10s));
    socket->setDelegate({});
    service.webSocket().sendText("two");
    std::thread([&] { socket->close(); }).join();
    ASSERT_TRUE(service.webSocket().waitForOpenConnections(0, 10s));
    // No wait on the recorder follows the detachment, so the lock keeps these reads from racing
    // with a late callback. A delivered "two" would make the count 2.
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->texts.size(), 1u);
    EXPECT_FALSE(recorder->closed);
}

// Frames over the stream's 4 KB write buffer are masked and written in chunks, each read from the
// caller's text again: ending the connection mid-write must not free it.
TEST_F(WebSocketTest, LargeFrameSurvivesCloseOrDestructionMidWrite) {
    enum class End { Close, Destroy };
    for (End end : {End::Close, End::Destroy}) {
        recorder = std::make_shared<Recorder>();
        service.webSocket().scriptConnections({refservice::WebSocketScript{}});
        auto socket = openSocket();
        ASSERT_TRUE(recorder->waitFor([&] { return recorder->opened; }));
        // Four frames of 4 MiB, 16 MiB in all, keep writing busy when the connection is ended.
        // Each repeats one letter, 'a' to 'd', so foreign bytes stand out.
        for (int i = 0; i < 4; ++i) socket->send(std::string(4u << 20, static_cast<char>('a' + i)));
        if (end == End::Close) {
            socket->close();
            ASSERT_TRUE(recorder->ended());
        } else {
            // With the delegate detached there is no ending to wait for on the client side; the
            // server's connection count shows it instead.
            socket->setDelegate({});
            socket.reset();
        }
        ASSERT_TRUE(service.webSocket().waitForOpenConnections(0, 10s));
        // The number of frames is not checked, since ending mid-write may cut some off. Those that
        // did arrive must consist of their first letter alone.
        for (const auto& frame : service.webSocket().receivedFrames())
            EXPECT_EQ(frame.find_first_not_of(frame.front()), std::string::npos) << "corrupted frame";
    }
}

// A delegate that holds its first frame until released.
struct SlowDelegate : Recorder {
    std::promise<void> gate;
    // Must stay declared after gate, from which it is initialised. Once gate is set, later waits
    // return immediately.
    std::shared_future<void> released = gate.get_future().share();
    void webSocketDidReceiveText(net::WebSocket& s, const std::string& t) override {
        // Waits before the base method takes the mutex, so the test thread can still use the
        // recorder while the frame is held.
        released.wait();
        Recorder::webSocketDidReceiveText(s, t);
    }
};

// A peer sending faster than the delegate takes its frames filled memory; the socket now stops
// reading at its bound and goes on once the delegate has caught up, losing nothing.
TEST_F(WebSocketTest, FramesWaitingForTheDelegateAreBoundedAndNoneIsLost) {
    // The 500 extra frames ensure that the bound is reached before the script runs out.
    constexpr std::size_t kFrames = net::WebSocket::kMaxUndeliveredFrames + 500;
    refservice::WebSocketScript script;
    script.textFrames.assign(kFrames, std::string(512, 'f'));
    service.webSocket().scriptConnections({script});
    auto slow = std::make_shared<SlowDelegate>();
    net::URLRequest request(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws"));
    auto socket = net::WebSocket::create(request);
    socket->setDelegate(slow);
    socket->open();
    // Pausing gives no notification, so it is polled, with a deadline to keep a failure from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!socket->isReadingPaused() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(socket->isReadingPaused());
    EXPECT_LE(socket->framesAwaitingDelegate(), net::WebSocket::kMaxUndeliveredFrames);
    slow->gate.set_value();
    ASSERT_TRUE(slow->waitFor([&] { return slow->texts.size() == kFrames; }));
    EXPECT_FALSE(socket->isReadingPaused());
    // The count drops once the delegate call has returned, just after the last text is noted.
    const auto counted = std::chrono::steady_clock::now() + 10s;
    while (socket->framesAwaitingDelegate() > 0 && std::chrono::steady_clock::now() < counted)
        std::this_thread::yield();
    EXPECT_EQ(socket->framesAwaitingDelegate(), 0u);
}

TEST_F(WebSocketTest, OversizedMessageFailsTheConnection) {
    refservice::WebSocketScript script;
    script.textFrames = {std::string(4096, 'x')};
    service.webSocket().scriptConnections({script});
    net::URLRequest request(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws"));
    auto socket = net::WebSocket::create(request);
    socket->setDelegate(recorder);
    // The limit is set before open so that it applies from the first frame: 4096 bytes against
    // 1024 must end in a protocol error with no text delivered.
    socket->setMaxMessageSize(1024);
    socket->open();
    ASSERT_TRUE(recorder->ended());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), net::kWebSocketErrorProtocol);
    EXPECT_TRUE(recorder->texts.empty());
}

}  // namespace
