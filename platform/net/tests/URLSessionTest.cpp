/*
 * Runs transfers through URLSession, nearly all against servers on the loopback interface, and
 * checks the body, response or error that reaches the completion. ReferenceService gives scripted
 * answers and records the requests it gets, while StallingServer sends raw bytes and then falls
 * silent, for answers that the client has to end itself. Pending carries a result from the
 * callback queue to the test thread through a promise, and run() wraps the whole path for a single
 * request. Tests that need a body limit or a sink set it on the task before resume().
 */
#include "platform/net/URLSession.h"

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "tools/reference-service/ReferenceService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <future>
#include <thread>

using foundation::Error;
using net::HTTPURLResponse;
using net::URLRequest;
using net::URLSession;
using refservice::Answer;
using refservice::ReferenceService;

namespace {

// Shorter than the 60 s delays of the slow answers and the 60 s default request time-out, so a
// task that ends only through one of those fails the test instead of passing late.
constexpr auto kWait = std::chrono::seconds(20);

// The two flags start at the values the tests do not want, so an Outcome that no completion filled
// in cannot pass the queue checks.
struct Outcome {
    std::optional<std::string> data;
    std::optional<HTTPURLResponse> response;
    std::optional<Error> error;
    bool onCallbackQueue = false;
    bool onMainThread = true;
};

struct Pending {
    // A std::promise cannot be copied, so sharing it lets the completion be copied, and keeps it
    // valid if the completion comes after the test has given up. It must be declared before the
    // future, which is initialised from it.
    std::shared_ptr<std::promise<Outcome>> promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();

    net::DataTaskCompletion completion(const std::shared_ptr<URLSession>& session) {
        // Captures the queue but not the session, so a waiting completion does not keep the
        // session alive; the test that drops its session depends on this. A second call would make
        // set_value throw, so a completion must come only once.
        return [p = promise, queue = session->callbackQueue()](auto data, auto response, auto error) {
            p->set_value(Outcome{std::move(data), std::move(response), std::move(error), queue->isCurrent(),
                                 dispatch::isMainThread()});
        };
    }
    // May be called once per Pending, since future.get() uses up the result. After a time-out it
    // records a failure and returns an empty Outcome, so callers should check an optional before
    // they dereference it.
    Outcome get() {
        if (future.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "no completion in time";
            return {};
        }
        return future.get();
    }
};

// The task handle is a temporary that is gone after this statement, so the transfer has to go on
// without the caller holding it.
Outcome run(const std::shared_ptr<URLSession>& session, URLRequest request) {
    Pending pending;
    session->dataTask(std::move(request), pending.completion(session))->resume();
    return pending.get();
}

URLRequest requestFor(const std::string& url) { return URLRequest(*foundation::Url::parse(url)); }

// A loopback server that answers one connection with fixed bytes and then keeps it open without a
// word until the client hangs up (or a bound passes): an answer that would otherwise never end.
class StallingServer {
public:
    explicit StallingServer(std::string answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port in the zeroed address is 0, which lets the kernel pick a free one;
        // getsockname() then reads back which. If a call fails, no thread is started and port_
        // stays 0.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            connection_ = c;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the request head. A request body is not waited
            // for, which is enough for the GET requests sent here.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t r = ::recv(c, buffer, sizeof buffer, 0);
                if (r <= 0) break;
                request.append(buffer, static_cast<std::size_t>(r));
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // client that hung up early, as in the over-limit tests, into an error return
                // instead of a SIGPIPE that would end the test process.
                const ssize_t w = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += static_cast<std::size_t>(w);
            }
            pollfd p{c, POLLIN, 0};
            // Holds the connection open so that the client sees neither more data nor an end.
            // recv() returns 0 when the client hangs up, and poll() gives up after 20 s of
            // silence.
            while (::poll(&p, 1, 20'000) > 0 && ::recv(c, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(c);
        });
    }
    // On Linux, shutting down the listening socket wakes a blocked accept(), so join() returns
    // even if no client ever connected.
    ~StallingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int c = connection_; c >= 0) ::shutdown(c, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connection_{-1};
    std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// carry over from one to the next.
class URLSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }
    ReferenceService service{ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(120)}};
    std::shared_ptr<URLSession> session = URLSession::create();
};

}  // namespace

TEST_F(URLSessionTest, SendsMethodHeadersAndBodyAndDeliversOnTheCallbackQueue) {
    service.setHandler("PUT", "echo",
                       [](const refservice::RecordedRequest& r) { return Answer::text(201, "got " + r.body); });
    URLRequest request = requestFor(service.httpBase() + "echo");
    request.setHTTPMethod("PUT");
    request.setHTTPBody("payload");
    request.setValue("application/json", "Content-Type");
    request.addValue("tok", "X-AUTH-TOKEN");
    request.setCachePolicy(net::CachePolicy::ReloadIgnoringLocalCacheData);
    request.setTimeoutInterval(30);

    const Outcome out = run(session, request);
    // The streamed message is evaluated only when the assertion fails, which is when error holds a
    // value, so the dereference is valid.
    ASSERT_FALSE(out.error) << out.error->description();
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->statusCode, 201);
    EXPECT_EQ(out.response->valueForHTTPHeaderField("server"), "qv-reference-service");
    EXPECT_EQ(out.data, "got payload");
    EXPECT_TRUE(out.onCallbackQueue);
    EXPECT_FALSE(out.onMainThread);

    const auto recorded = service.requests("PUT", "echo");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("X-AUTH-TOKEN"), "tok");
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
    EXPECT_EQ(recorded[0].body, "payload");
    // A request with a body could make the HTTP library add "Expect: 100-continue" by itself; this
    // checks on the server's side that none was sent.
    EXPECT_FALSE(recorded[0].header("Expect"));
}

TEST_F(URLSessionTest, HttpErrorStatusIsAnAnswerNotATransportError) {
    // The two answers are used up in order: the first request gets 401 and the second 500.
    service.scriptAnswers("GET", "config/ui", {Answer::text(401, "nope"), Answer::text(500, "")});
    const Outcome unauthorized = run(session, requestFor(service.httpBase() + "config/ui"));
    EXPECT_FALSE(unauthorized.error);
    ASSERT_TRUE(unauthorized.response);
    EXPECT_EQ(unauthorized.response->statusCode, 401);
    EXPECT_EQ(unauthorized.data, "nope");

    const Outcome empty = run(session, requestFor(service.httpBase() + "config/ui"));
    ASSERT_TRUE(empty.response);
    EXPECT_EQ(empty.response->statusCode, 500);
    // An empty body arrives as an empty string. Absent data is kept for transfers that failed, so
    // callers can tell the two apart.
    EXPECT_EQ(empty.data, "");
}

TEST_F(URLSessionTest, TransportFailuresAreURLErrorsWithoutResponse) {
    service.scriptAnswers("GET", "config/ui", {Answer::dropped()});
    Answer slow = Answer::json(200, {});
    slow.delay = std::chrono::seconds(60);
    service.scriptAnswers("GET", "slow", {slow});

    URLRequest timed = requestFor(service.httpBase() + "slow");
    timed.setTimeoutInterval(0.3);

    // Starting and stopping a second service yields a port that was free a moment ago, which is
    // more dependable for a refused connection than a fixed number.
    ReferenceService closed;
    ASSERT_TRUE(closed.start());
    const std::string closedUrl = closed.httpBase() + "config/ui";
    closed.stop();  // nothing listens on its port any more

    struct Case {
        const char* name;
        URLRequest request;
        int code;
    };
    // The failures strike at different stages: before any connection for the ftp scheme, while
    // connecting, during the TLS handshake, and after the request went out. All have to end in the
    // same shape, an error in the URL domain with neither response nor data.
    const std::vector<Case> cases = {
        {"dropped", requestFor(service.httpBase() + "config/ui"), foundation::kURLErrorNetworkConnectionLost},
        {"timed out", timed, foundation::kURLErrorTimedOut},
        {"refused", requestFor(closedUrl), foundation::kURLErrorCannotConnectToHost},
        {"unsupported scheme", requestFor("ftp://127.0.0.1/x"), foundation::kURLErrorUnsupportedURL},
        {"tls to a plain server", requestFor("https://" + service.baseAddress() + "/config/ui"),
         foundation::kURLErrorSecureConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = run(session, c.request);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->domain(), foundation::kURLErrorDomain);
        EXPECT_EQ(out.error->code(), c.code) << out.error->description();
        EXPECT_FALSE(out.response);
        EXPECT_FALSE(out.data);
        EXPECT_TRUE(out.onCallbackQueue);
    }
}

TEST_F(URLSessionTest, AnAnswerOverTheBodyLimitEndsAsSoonAsItsSizeShows) {
    constexpr std::size_t kLimit = 16 << 10;
    const std::string chunk(48 << 10, 'x');
    struct Case {
        const char* name;
        std::string answer;  // sent, after which the server says nothing more
        std::optional<std::string> body;
    };
    // The announced answer sends no body byte, so only its Content-Length of 10485760 against the
    // limit of 16384 can end it. The streamed one gives no total, and its single chunk of hex
    // c000, or 49152 bytes, passes the limit as it arrives. The last case completes after its five
    // bytes although the connection stays open.
    const std::vector<Case> cases = {
        {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n", std::nullopt},
        {"streamed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc000\r\n" + chunk + "\r\n", std::nullopt},
        {"within the limit", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallingServer server(c.answer);
        Pending pending;
        auto task = session->dataTask(requestFor(server.url()), pending.completion(session));
        task->setMaximumBodyBytes(kLimit);
        task->resume();
        const Outcome out = pending.get();  // the wait is bounded; the request's time-out is 60 s
        if (c.body) {
            ASSERT_FALSE(out.error) << out.error->description();
            EXPECT_EQ(out.data, c.body);
        } else {
            ASSERT_TRUE(out.error);
            EXPECT_EQ(out.error->code(), net::kURLErrorDataLengthExceedsMaximum) << out.error->description();
            EXPECT_FALSE(out.data);
        }
    }
}

// Every answer kept in memory is bounded by the session, counted after decompression: a small
// compressed answer that inflates to megabytes ends at the limit instead of filling memory.
TEST_F(URLSessionTest, AnswersKeptInMemoryAreBoundedByTheSessionAlsoWhenInflated) {
    const std::string plain(4 << 20, '{');
    // compressBound() gives the worst-case size, so the buffer is cut to the real size after
    // compress2(). That function writes the zlib format, which is what HTTP calls deflate.
    std::string packed(compressBound(plain.size()), '\0');
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9),
              Z_OK);
    packed.resize(packedSize);
    // Makes sure the test proves its point: the packed bytes stay far below the session's limit of
    // 1048576, so only the 4194304 inflated bytes can exceed it.
    ASSERT_LT(packed.size(), 16u << 10);
    URLSession::Configuration configuration;
    configuration.maximumBodyBytes = 1 << 20;
    auto bounded = URLSession::create(configuration);
    StallingServer server("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                          std::to_string(packed.size()) + "\r\n\r\n" + packed);
    const Outcome out = run(bounded, requestFor(server.url()));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), net::kURLErrorDataLengthExceedsMaximum) << out.error->description();
    EXPECT_FALSE(out.data);
    EXPECT_EQ(URLSession::Configuration{}.maximumBodyBytes, net::kDefaultMaximumBodyBytes);
}

// The request's interval only bounds a silence; the session's resource deadline ends an answer
// that keeps trickling or stalls, whatever its request's interval.
TEST_F(URLSessionTest, ATransferIsEndedAtTheSessionsResourceDeadline) {
    URLSession::Configuration configuration;
    configuration.timeoutIntervalForResource = 0.3;
    auto bounded = URLSession::create(configuration);
    // Promises 100 bytes but sends four, so the transfer can neither complete nor fail by itself.
    // The idle time-out would give the same error code, but only after run() has stopped waiting.
    StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
    const Outcome out = run(bounded, requestFor(server.url()));  // its idle time-out is 60 s
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), foundation::kURLErrorTimedOut) << out.error->description();
}

TEST_F(URLSessionTest, ABodySinkGetsTheBodyAsItArrivesWithinTheLimit) {
    constexpr std::size_t kLimit = 160 << 10;
    const std::string chunk(48 << 10, 'x');
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc000\r\n" + chunk + "\r\n";
    struct Case {
        const char* name;
        std::string answer;
        std::size_t acceptBytes;  // the sink refuses what would go beyond
        std::optional<int> error;
    };
    // Each chunk is 49152 bytes and the limit is 163840. Two chunks and the closing zero chunk
    // make the whole body; three would still fit with 147456, and the fourth brings the total to
    // 196608. The refusing sink takes at most 1024 bytes, so there the error comes from the sink
    // and not from the limit.
    const std::vector<Case> cases = {
        {"whole", chunked + "c000\r\n" + chunk + "\r\n0\r\n\r\n", 1 << 20, std::nullopt},
        {"refused by the sink", chunked, 1 << 10, net::kURLErrorCannotWriteToFile},
        {"over the limit", chunked + "c000\r\n" + chunk + "\r\nc000\r\n" + chunk + "\r\nc000\r\n" + chunk + "\r\n",
         1 << 20, net::kURLErrorDataLengthExceedsMaximum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallingServer server(c.answer);
        Pending pending;
        auto task = session->dataTask(requestFor(server.url()), pending.completion(session));
        task->setMaximumBodyBytes(kLimit);
        auto sunk = std::make_shared<std::string>();  // written on the worker, read after the completion
        task->setBodySink([sunk, accept = c.acceptBytes](const char* data, std::size_t size) {
            // Refuses a piece as a whole, so nothing of it is stored. Returning false makes the
            // transfer end with kURLErrorCannotWriteToFile.
            if (sunk->size() + size > accept) return false;
            sunk->append(data, size);
            return true;
        });
        task->resume();
        const Outcome out = pending.get();
        if (!c.error) {
            ASSERT_FALSE(out.error) << out.error->description();
            EXPECT_EQ(out.data, std::string()) << "the body went to the sink";
            EXPECT_EQ(*sunk, chunk + chunk);
        } else {
            ASSERT_TRUE(out.error);
            EXPECT_EQ(out.error->code(), *c.error) << out.error->description();
            // Bytes from before the error may already be in the sink, but never more than the
            // limit, so a sink's owner must expect a partial body after a failure.
            EXPECT_LE(sunk->size(), kLimit);
        }
    }
}

TEST_F(URLSessionTest, HeaderValueWithLineBreakIsRefusedBeforeSending) {
    URLRequest request = requestFor(service.httpBase() + "config/ui");
    // Sent as it stands, the value would end its own line and add a second header to the request.
    request.setValue("tok\r\nX-Injected: 1", "X-AUTH-TOKEN");
    const Outcome out = run(session, request);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->domain(), foundation::kURLErrorDomain);
    EXPECT_EQ(out.error->code(), foundation::kURLErrorBadURL);
    // The error text must not repeat the refused value, since this header carries a token.
    EXPECT_EQ(out.error->description().find("tok"), std::string::npos);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(URLSessionTest, CancelEndsSuspendedAndRunningTasksWithTheCancelledError) {
    Answer slow = Answer::json(200, {});
    slow.delay = std::chrono::seconds(60);
    service.scriptAnswers("GET", "slow", {slow});

    Pending suspended;
    auto never = session->dataTask(requestFor(service.httpBase() + "slow"), suspended.completion(session));
    never->cancel();
    never->resume();  // no effect after cancel
    // A task that was never resumed still gets its completion, so a caller waiting for one is not
    // left hanging.
    EXPECT_EQ(suspended.get().error->code(), foundation::kURLErrorCancelled);

    Pending running;
    auto task = session->dataTask(requestFor(service.httpBase() + "slow"), running.completion(session));
    task->resume();
    // Waits until the server has seen the request, so that cancel() meets a running transfer and
    // not one still waiting to start.
    ASSERT_TRUE(service.waitForRequests(1, kWait));
    task->cancel();
    task->cancel();
    const Outcome out = running.get();
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), foundation::kURLErrorCancelled);
    // The promise is fulfilled inside the completion, so the test may get here while that is still
    // running. The session therefore has to update the state and the count before it calls the
    // completion.
    EXPECT_EQ(task->state(), net::URLSessionDataTask::State::Completed);
    EXPECT_EQ(session->activeTaskCount(), 0u);
}

TEST_F(URLSessionTest, ManyTasksShareABoundedNumberOfTransfers) {
    auto narrow = URLSession::create(URLSession::Configuration{
        .label = "narrow", .callbackQueue = nullptr, .maxConcurrentTransfers = 2, .connectTo = {}});
    // Default-constructs twelve elements, each with its own promise. Copying one Pending twelve
    // times would make them share a single promise.
    std::vector<Pending> pending(12);
    for (auto& p : pending)
        narrow->dataTask(requestFor(service.httpBase() + "config/ui"), p.completion(narrow))->resume();
    for (auto& p : pending) {
        const Outcome out = p.get();
        ASSERT_TRUE(out.response);
        EXPECT_EQ(out.response->statusCode, 200);
    }
    EXPECT_EQ(service.requests().size(), 12u);
}

TEST_F(URLSessionTest, InvalidatingCancelsWhatRunsAndRefusesNewTasks) {
    Answer slow = Answer::json(200, {});
    slow.delay = std::chrono::seconds(60);
    service.scriptAnswers("GET", "slow", {slow});
    Pending running;
    session->dataTask(requestFor(service.httpBase() + "slow"), running.completion(session))->resume();
    ASSERT_TRUE(service.waitForRequests(1, kWait));
    session->invalidateAndCancel();
    EXPECT_EQ(running.get().error->code(), foundation::kURLErrorCancelled);

    Pending late;
    // The invalidated session still hands out a task, and the refusal comes through the completion
    // as a cancelled error.
    session->dataTask(requestFor(service.httpBase() + "config/ui"), late.completion(session))->resume();
    EXPECT_EQ(late.get().error->code(), foundation::kURLErrorCancelled);
}

TEST_F(URLSessionTest, DroppingTheSessionWithATransferRunningCompletesItAsCancelled) {
    Answer slow = Answer::json(200, {});
    slow.delay = std::chrono::seconds(60);
    service.scriptAnswers("GET", "slow", {slow});
    // The queue is made outside the session, so it still exists to run the completion after the
    // session is gone.
    auto queue = dispatch::SerialQueue::create("outlives-session");
    auto own = URLSession::create(URLSession::Configuration{
        .label = "own", .callbackQueue = queue, .maxConcurrentTransfers = 6, .connectTo = {}});
    Pending running;
    own->dataTask(requestFor(service.httpBase() + "slow"), running.completion(own))->resume();
    ASSERT_TRUE(service.waitForRequests(1, kWait));
    // Gives up the test's only reference to the session while the server is still holding back its
    // answer.
    own.reset();
    EXPECT_EQ(running.get().error->code(), foundation::kURLErrorCancelled);
}

TEST(URLSessionShared, IsOneSessionWhoseQueueIsNotTheMainQueue) {
    auto a = URLSession::shared();
    EXPECT_EQ(a, URLSession::shared());
    EXPECT_NE(a->callbackQueue(), dispatch::mainQueue());
}

TEST_F(URLSessionTest, ConnectToMapping_ReachesTheMappedPortUnderTheOriginalHost) {
    service.setHandler("GET", "where", [](const refservice::RecordedRequest& r) {
        return Answer::text(200, r.header("Host").value_or("-"));
    });
    // Names under .test are reserved and do not resolve publicly, so an answer can only come
    // through the mapping. Port 80 is what an http URL without a port means, and the Host header
    // echoed back shows that only the connection target changed.
    const std::vector<net::ConnectTo> mapping = {{"api.example.test", 80, "127.0.0.1", service.port()}};
    net::URLSessionConfiguration configuration;
    configuration.connectTo = mapping;
    auto mapped = URLSession::create(configuration);
    const Outcome out = run(mapped, requestFor("http://api.example.test/where"));
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(out.data, "api.example.test");
    // Ephemeral configurations carry the process-wide default mapping; a plain one has none.
    net::URLSessionConfiguration::setDefaultConnectTo(mapping);
    EXPECT_EQ(
        run(URLSession::create(net::URLSessionConfiguration::ephemeral()), requestFor("http://api.example.test/where"))
            .data,
        "api.example.test");
    // The default applies to the whole process, so it is cleared again to keep it out of later
    // tests.
    net::URLSessionConfiguration::setDefaultConnectTo({});
    EXPECT_TRUE(net::URLSessionConfiguration::ephemeral().connectTo.empty());
    EXPECT_TRUE(net::URLSessionConfiguration{}.connectTo.empty());
}
