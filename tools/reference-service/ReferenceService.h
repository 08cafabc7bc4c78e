#pragma once
// A loopback verification service for tests and the demo: an HTTP server on 127.0.0.1 (an
// ephemeral port unless one is given) whose endpoints answer from a script. Every request is recorded. The server
// stops by itself after its lifetime, so a test that forgets it leaves nothing running.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refservice {

class LogEndpoint;
class WebSocketEndpoint;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
    std::string method;    // "GET", "POST", ...
    std::string target;    // the request target as sent, with query
    std::string path;      // the target's path, without query
    std::string endpoint;  // path below the service's path prefix, without leading '/'
    HeaderList headers;    // in arrival order, names as sent
    std::string body;
    bool bodyDropped = false;  // emptied to keep the log within its limit

    // First value of a header, case-insensitive name; empty optional when absent.
    std::optional<std::string> header(std::string_view name) const;
    // Every value of a header, in arrival order.
    std::vector<std::string> headerValues(std::string_view name) const;
};

// One scripted answer.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    HeaderList headers;
    // Real-time delay before answering; use only where a test cannot do without it.
    std::chrono::milliseconds delay{0};
    // Close the connection without answering.
    bool drop = false;

    static Answer json(int status, const nlohmann::json& body);
    static Answer text(int status, std::string body, std::string contentType = "text/plain");
    static Answer dropped();

    // {"status":200,"body":{...} | "text","contentType":"...","headers":{...},"delayMs":0,"drop":false}
    // A JSON "body" is sent as its compact text; a string body as it stands; "bodyFile": PATH
    // sends the bytes of a file (read when the script is loaded), e.g. a picture.
    static Answer fromJson(const nlohmann::json& script);
};

// A handler decides the answer of one endpoint; it runs on the service's own thread and must not block.
using Handler = std::function<Answer(const RecordedRequest&)>;

class ReferenceService {
public:
    struct Options {
        // Path prefix under which every endpoint lives, e.g. "prefix/v1" ("" for the root).
        std::string pathPrefix = {};
        // The service stops by itself this long after start.
        std::chrono::seconds lifetime{300};
        // The port to listen on (0: an ephemeral one).
        std::uint16_t port = 0;
        // Larger request bodies are answered 413, headers over 8 KiB 431; the connection closes.
        std::uint64_t bodyLimit = 64ull * 1024 * 1024;
        // When set, an HTTP request whose "X-AUTH-TOKEN" is not this token is answered 401
        // (recorded, no handler runs).
        std::optional<std::string> requiredToken = std::nullopt;
        // Bodies kept in the request log, in bytes: beyond it the oldest recorded bodies are
        // emptied (their requests stay, with bodyDropped set).
        std::size_t recordedBodyBytes = 256u * 1024 * 1024;
    };

    ReferenceService();
    explicit ReferenceService(Options options);
    ~ReferenceService();  // stops
    ReferenceService(const ReferenceService&) = delete;
    ReferenceService& operator=(const ReferenceService&) = delete;

    // Binds 127.0.0.1 (on Options::port) and starts serving; false when binding fails.
    bool start();
    // Closes the listener and every connection and joins the service thread. Idempotent.
    void stop();
    bool isRunning() const;
    // Waits until the service has stopped (by stop() or at the end of its lifetime); false after timeout.
    bool waitUntilStopped(std::chrono::milliseconds timeout) const;

    std::uint16_t port() const;
    // "127.0.0.1:PORT" followed by "/prefix" when there is a prefix: the form the SDK takes as base address.
    std::string baseAddress() const;
    // "http://" + baseAddress() + "/".
    std::string httpBase() const;

    // Handler table keyed by method and endpoint ("GET", "config/ui"); replaces an earlier entry.
    void setHandler(std::string method, std::string endpoint, Handler handler);
    // A handler for every endpoint matching `pattern`, where a "{}" segment stands for any one
    // non-empty path segment ("resources/applicants/{}/info/facemap"). Exact handlers win;
    // patterns are tried in the order they were set.
    void setPatternHandler(std::string method, std::string pattern, Handler handler);
    // Answers taken in order, one per request; the last one keeps answering.
    void scriptAnswers(std::string method, std::string endpoint, std::vector<Answer> answers);
    // {"endpoints":[{"method":"GET","endpoint":"config/ui","answers":[<answer>...]}],
    //  "webSocket":[{"textFrames":[<frame object or text>...],"echo":false}...]}
    // ("webSocket" optional: the connections' scripts in order, the last one for every later one).
    // Throws std::invalid_argument on a malformed script.
    void loadScript(const nlohmann::json& script);

    // Requests recorded so far, in arrival order (all endpoints, also unknown ones).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view endpoint) const;
    void clearRequests();

    // The WebSocket endpoint "api/ws" below the path prefix (WebSocketEndpoint.h).
    WebSocketEndpoint& webSocket();
    // The error-report endpoint POST "log/" (LogEndpoint.h).
    LogEndpoint& logEndpoint();
    // Waits until at least count requests were recorded since the last clearRequests(); false after timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace refservice
