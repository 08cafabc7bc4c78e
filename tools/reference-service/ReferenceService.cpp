// The only translation unit of the service that sees Boost.Beast.
#include "tools/reference-service/ReferenceService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "tools/reference-service/LogEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"
#include "tools/reference-service/WebSocketUpgrade.h"

namespace refservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Handlers, patterns and request paths all pass through here, so "log/", "/log" and "log" name the
// same endpoint.
std::string trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// "a/{}/c" matches "a/b/c": each "{}" stands for one non-empty segment.
bool matchesPattern(std::string_view pattern, std::string_view endpoint) {
    while (true) {
        const auto p = pattern.find('/');
        const auto e = endpoint.find('/');
        const auto ps = pattern.substr(0, p);
        const auto es = endpoint.substr(0, e);
        // A "{}" takes whatever the segment holds as long as it is not empty; any other segment
        // must be equal, with case.
        if (ps == "{}" ? es.empty() : ps != es) return false;
        // Both sides have to run out of segments together: "a/{}/c" against "a/b" stops here, as
        // the pattern still has "c" to match.
        if (p == std::string_view::npos || e == std::string_view::npos)
            return p == std::string_view::npos && e == std::string_view::npos;
        pattern.remove_prefix(p + 1);
        endpoint.remove_prefix(e + 1);
    }
}

std::string recordedPath(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

}  // namespace

// The first field of that name wins; headerValues() is for headers that may be sent more than
// once.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) values.push_back(value);
    return values;
}

Answer Answer::json(int status, const nlohmann::json& body) {
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

Answer Answer::text(int status, std::string body, std::string contentType) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

// Session::onRead() closes the connection for such an answer without writing anything, so status
// and body do not matter.
Answer Answer::dropped() {
    Answer a;
    a.drop = true;
    return a;
}

Answer Answer::fromJson(const nlohmann::json& script) {
    if (!script.is_object()) throw std::invalid_argument("answer must be a JSON object");
    Answer a;
    a.status = script.value("status", 200);
    // A string body goes out as it is, as plain text, while any other JSON value is dumped and
    // keeps the default content type. When "body" is present, "bodyFile" is not looked at.
    if (auto it = script.find("body"); it != script.end()) {
        if (it->is_string()) {
            a.body = it->get<std::string>();
            a.contentType = "text/plain";
        } else {
            a.body = it->dump();
        }
    } else if (auto file = script.find("bodyFile"); file != script.end()) {
        // The file is read when the script is loaded, so a missing file fails there and later
        // changes to it do not show in the answers.
        std::ifstream in(file->get<std::string>(), std::ios::binary);
        if (!in) throw std::invalid_argument("cannot read answer body file " + file->get<std::string>());
        a.body.assign(std::istreambuf_iterator<char>(in), {});
        a.contentType = "application/octet-stream";
    }
    // Applied after the body, so that an explicit type replaces the one the body's kind implied.
    if (auto it = script.find("contentType"); it != script.end()) a.contentType = it->get<std::string>();
    if (auto it = script.find("headers"); it != script.end()) {
        if (!it->is_object()) throw std::invalid_argument("answer headers must be an object");
        for (const auto& [k, v] : it->items()) a.headers.emplace_back(k, v.get<std::string>());
    }
    a.delay = std::chrono::milliseconds(script.value("delayMs", 0));
    a.drop = script.value("drop", false);
    if (a.status < 100 || a.status > 999) throw std::invalid_argument("answer status out of range");
    return a;
}

struct ReferenceService::Impl {
    explicit Impl(Options o) : options(std::move(o)), prefix(trimSlashes(options.pathPrefix)) {}

    class Session;

    // Declared before prefix, whose initializer reads it.
    Options options;
    const std::string prefix;
    WebSocketEndpoint webSocket;
    LogEndpoint logEndpoint;

    // Guards the handlers, the request log with its two counters, and changes of running. The
    // condition variables wait on it too.
    mutable std::mutex mutex;
    mutable std::condition_variable recorded;
    mutable std::condition_variable stopped;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<std::tuple<std::string, std::string, Handler>> patternHandlers;
    std::vector<RecordedRequest> log;
    std::size_t loggedBodyBytes = 0;
    std::size_t firstKeptBody = 0;  // log entries before it had their bodies dropped

    // One thread runs this context, so session handlers never overlap and the sessions need no
    // locks of their own.
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer lifetimeTimer{ioc};
    // Weak, since a session is kept alive by its own pending operations; the list only lets
    // closeEverything() reach those still open.
    std::vector<std::weak_ptr<Session>> sessions;  // touched on the service thread only
    std::thread thread;
    std::atomic<bool> running{false};
    bool started = false;
    std::uint16_t boundPort = 0;

    // With the prefix "api", "/api/log/" gives "log" and "/api" gives an empty endpoint.
    // "/apix/log" is outside, because the prefix has to be followed by a slash.
    std::string endpointOf(std::string_view path) const {
        std::string p = trimSlashes(path);
        if (prefix.empty()) return p;
        if (p == prefix) return {};
        if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 && p[prefix.size()] == '/')
            return p.substr(prefix.size() + 1);
        return "\x01";  // outside the prefix: matches no endpoint
    }

    // Keeps the recorded bodies within their limit, dropping the oldest first; under the mutex.
    void record(const RecordedRequest& request) {
        log.push_back(request);
        loggedBodyBytes += request.body.size();
        // With a limit of 10 bytes, bodies of 6 and then 5 make 11, so the first is dropped and 5
        // remain. A single body over the limit loses its own recorded copy. The entries themselves
        // stay, so request counts still hold, and the handler gets the caller's request with its
        // body intact.
        while (loggedBodyBytes > options.recordedBodyBytes && firstKeptBody < log.size()) {
            auto& old = log[firstKeptBody++];
            if (old.body.empty()) continue;
            loggedBodyBytes -= old.body.size();
            // Swapping with an empty string gives the memory back, which clear() need not do.
            std::string().swap(old.body);
            old.bodyDropped = true;
        }
    }

    Answer answer(const RecordedRequest& request) {
        // The handler is copied under the lock and called outside it, so a handler may itself use
        // setHandler() or requests() without a deadlock.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            record(request);
            // Checked after recording, so refused requests show in the log as well. A missing
            // header compares unequal to the token just like a wrong one.
            if (options.requiredToken && request.header("X-AUTH-TOKEN") != options.requiredToken) {
                recorded.notify_all();
                return Answer::json(401, {{"error", "missing or wrong token"}});
            }
            auto it = handlers.find({request.method, request.endpoint});
            if (it != handlers.end()) handler = it->second;
            // Patterns are tried only when no exact endpoint matched, in the order they were
            // registered, and the first match wins.
            for (auto p = patternHandlers.begin(); !handler && p != patternHandlers.end(); ++p)
                if (std::get<0>(*p) == request.method && matchesPattern(std::get<1>(*p), request.endpoint))
                    handler = std::get<2>(*p);
        }
        // Waiters wake before the handler runs, so waitForRequests() may return while the answer
        // is still being made.
        recorded.notify_all();
        if (!handler) return Answer::json(404, {{"error", "no such endpoint"}, {"path", request.path}});
        try {
            return handler(request);
        } catch (const std::exception& e) {
            // An exception that left the handler would unwind through the io_context's run() and
            // end the process, as nothing on the service thread catches it.
            return Answer::json(500, {{"error", e.what()}});
        }
    }

    void accept();
    void closeEverything();
};

// One HTTP connection, kept alive across requests. A later WebSocket endpoint branches off in
// onRead when the request is an upgrade.
class ReferenceService::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& owner, tcp::socket socket)
        : owner_(owner), stream_(std::move(socket)), delay_(stream_.get_executor()) {}

    void run() { read(); }

    // May run more than once for a session, for example again from the handler of the timer it
    // cancels. The error codes go unread because the socket may already be closed by then.
    void close() {
        delay_.cancel();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

private:
    void read() {
        // A Beast parser reads one message only, so each request gets a new one. buffer_ is kept,
        // as it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(owner_.options.bodyLimit);
        parser_->header_limit(kHeaderLimit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        // Too large to read: answered, then the connection ends (the rest of it is never read).
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            keepAlive_ = false;
            // The version is known only once the header was read in full. An oversized header is
            // answered with the version of the request before it, or 1.1 on a new connection.
            if (parser_->is_header_done()) version_ = parser_->get().version();
            const bool body = ec == http::error::body_limit;
            return write(Answer::json(body ? 413 : 431,
                                      {{"error", body ? "request body too large" : "request header too large"}}));
        }
        // This is also the ordinary end of a kept-alive connection, when the client closes it
        // between requests.
        if (ec) return close();
        auto req = parser_->release();
        // An upgrade request for any other endpoint falls through and is answered like a plain
        // request.
        if (beast::websocket::is_upgrade(req) &&
            owner_.endpointOf(recordedPath(std::string_view(req.target().data(), req.target().size()))) == "api/ws") {
            delay_.cancel();
            // The socket leaves this session, which starts no further read and goes away after
            // this handler. From then on closeEverything() ends the connection through
            // closeWebSockets().
            return runWebSocket(owner_.webSocket, stream_.release_socket(), std::move(req));
        }
        RecordedRequest recorded;
        recorded.method = std::string(req.method_string());
        recorded.target = std::string(req.target());
        recorded.path = recorded.target.substr(0, recorded.target.find('?'));
        recorded.endpoint = owner_.endpointOf(recorded.path);
        for (const auto& field : req)
            recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        // Only the body is moved out; keep_alive() and version() below still read the header.
        recorded.body = std::move(req.body());
        keepAlive_ = req.keep_alive();
        version_ = req.version();

        // The handler runs here on the service thread, so a slow one holds up every connection.
        // Answer::delay waits on a timer instead and holds up only its own.
        Answer answer = owner_.answer(recorded);
        if (answer.drop) return close();
        if (answer.delay.count() > 0) {
            delay_.expires_after(answer.delay);
            delay_.async_wait([self = shared_from_this(), answer = std::move(answer)](beast::error_code ec) mutable {
                // A cancelled wait means that the session is closing, so the answer is not sent.
                if (ec) return self->close();
                self->write(std::move(answer));
            });
            return;
        }
        write(std::move(answer));
    }

    void write(Answer answer) {
        // async_write() does not copy the message, so the completion handler holds a reference
        // that keeps it alive until the write ends.
        auto res =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), version_);
        res->set(http::field::server, "qv-reference-service");
        res->set(http::field::content_type, answer.contentType);
        // insert() adds a field beside those of the same name where set() would replace them, so
        // an answer can carry one header several times.
        for (const auto& [name, value] : answer.headers) res->insert(name, value);
        res->body() = std::move(answer.body);
        res->keep_alive(keepAlive_);
        // Computes the Content-Length from the body, so it has to come after the body is set.
        res->prepare_payload();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            if (!self->keepAlive_) return self->closeAfterAnswer();
            // The next request is read only once this answer has gone out, which keeps the answers
            // on a connection in order.
            self->read();
        });
    }

    // Ends sending and lets the peer read the answer before the socket closes: closing with
    // unread request bytes would reset the connection and could lose the answer.
    void closeAfterAnswer() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Bounds the wait for a peer that neither closes its side nor stops sending.
        delay_.expires_after(std::chrono::seconds(2));
        delay_.async_wait([self = shared_from_this()](beast::error_code) { self->close(); });
        drain();
    }
    // Reads and discards until the peer closes or the timer's close() ends the pending read with
    // an error.
    void drain() {
        stream_.socket().async_read_some(asio::buffer(drainBuffer_),
                                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                             if (ec) return self->close();
                                             self->drain();
                                         });
    }

    static constexpr std::uint32_t kHeaderLimit = 8 * 1024;

    Impl& owner_;
    // Declared before delay_, which is built on its executor.
    beast::tcp_stream stream_;
    std::array<char, 16 * 1024> drainBuffer_{};
    asio::steady_timer delay_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = true;
    unsigned version_ = 11;
};

void ReferenceService::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;  // closed
        auto session = std::make_shared<Session>(*this, std::move(socket));
        // Without this the list would grow by one entry for every connection ever accepted.
        std::erase_if(sessions, [](const auto& w) { return w.expired(); });
        sessions.push_back(session);
        session->run();
        accept();
    });
}

// Runs on the service thread, either when the lifetime timer fires or when stop() posts it, since
// it touches the sessions and the acceptor.
void ReferenceService::Impl::closeEverything() {
    beast::error_code ec;
    lifetimeTimer.cancel();
    acceptor.close(ec);
    for (auto& weak : sessions)
        if (auto s = weak.lock()) s->close();
    sessions.clear();
    closeWebSockets(webSocket);
    {
        // running changes under the mutex so that waitUntilStopped() cannot test it, miss the
        // notification and then sleep until its timeout.
        std::lock_guard lock(mutex);
        running = false;
    }
    stopped.notify_all();
    // Makes run() return, which lets stop() join the thread. Handlers still queued are not run but
    // destroyed together with the io_context.
    ioc.stop();
}

ReferenceService::ReferenceService() : ReferenceService(Options{}) {}

ReferenceService::ReferenceService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // Remote settings with nothing switched: the SDK runs on its host's values.
    scriptAnswers("GET", "config/ui", {Answer::json(200, {{"conf", nlohmann::json::object()}})});
    // The raw pointer holds because the handler is stored inside the Impl it points to, and the
    // destructor stops the service thread before the Impl goes.
    setHandler(LogEndpoint::kMethod, LogEndpoint::kEndpoint,
               [impl = impl_.get()](const RecordedRequest& r) { return impl->logEndpoint.handle(r); });
}

ReferenceService::~ReferenceService() { stop(); }

bool ReferenceService::start() {
    // A service starts once. The flag is set before binding, so after a failed start, or after
    // stop(), a new object is needed.
    if (impl_->started) return false;
    impl_->started = true;
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted service bind its port while old connections of the previous one are still
    // in TIME_WAIT.
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        impl_->acceptor.close(ec);
        return false;
    }
    // Read back from the socket because with port 0 the system picks a free one.
    impl_->boundPort = impl_->acceptor.local_endpoint().port();
    // The pending accept gives the io_context work before its thread starts; without any work
    // run() would return at once.
    impl_->accept();
    impl_->lifetimeTimer.expires_after(impl_->options.lifetime);
    impl_->lifetimeTimer.async_wait([impl = impl_.get()](beast::error_code ec) {
        if (!ec) impl->closeEverything();
    });
    {
        std::lock_guard lock(impl_->mutex);
        // Set before the thread exists, so that a very short lifetime cannot clear running first
        // and have it overwritten here.
        impl_->running = true;
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
    return true;
}

// Must not be called from a handler, because the service thread cannot join itself. Does nothing
// when the service was never started or is already joined.
void ReferenceService::stop() {
    if (!impl_->thread.joinable()) return;
    // Once the lifetime has run out the io_context is stopped, so this call is never run and
    // join() just collects the finished thread.
    asio::post(impl_->ioc, [impl = impl_.get()] { impl->closeEverything(); });
    impl_->thread.join();
}

bool ReferenceService::isRunning() const { return impl_->running; }

bool ReferenceService::waitUntilStopped(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Answers true at once for a service that was never started, as running begins false.
    return impl_->stopped.wait_for(lock, timeout, [&] { return !impl_->running.load(); });
}

WebSocketEndpoint& ReferenceService::webSocket() { return impl_->webSocket; }
LogEndpoint& ReferenceService::logEndpoint() { return impl_->logEndpoint; }

std::uint16_t ReferenceService::port() const { return impl_->boundPort; }

std::string ReferenceService::baseAddress() const {
    std::string base = "127.0.0.1:" + std::to_string(impl_->boundPort);
    if (!impl_->prefix.empty()) base += "/" + impl_->prefix;
    return base;
}

std::string ReferenceService::httpBase() const { return "http://" + baseAddress() + "/"; }

void ReferenceService::setHandler(std::string method, std::string endpoint, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // A later handler for the same method and endpoint replaces the earlier one, also while the
    // service runs.
    impl_->handlers[{std::move(method), trimSlashes(endpoint)}] = std::move(handler);
}

void ReferenceService::setPatternHandler(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // Patterns are appended, not replaced, so a second handler for the same method and pattern is
    // never reached.
    impl_->patternHandlers.emplace_back(std::move(method), trimSlashes(pattern), std::move(handler));
}

void ReferenceService::scriptAnswers(std::string method, std::string endpoint, std::vector<Answer> answers) {
    if (answers.empty()) throw std::invalid_argument("scriptAnswers needs at least one answer");
    struct Script {
        std::mutex mutex;
        std::vector<Answer> answers;
        std::size_t next = 0;
    };
    // Shared because answer() copies the handler for each request; all copies have to advance the
    // same position.
    auto script = std::make_shared<Script>();
    script->answers = std::move(answers);
    setHandler(std::move(method), std::move(endpoint), [script](const RecordedRequest&) {
        std::lock_guard lock(script->mutex);
        // Holds at the last answer: with three answers, the fourth request has next at 3 and gets
        // index 2 again.
        const std::size_t i = std::min(script->next, script->answers.size() - 1);
        ++script->next;
        return script->answers[i];
    });
}

void ReferenceService::loadScript(const nlohmann::json& script) {
    try {
        // Entries take effect as they are read, so when a later one is malformed, those before it
        // stay in force.
        for (const auto& entry : script.at("endpoints")) {
            std::vector<Answer> answers;
            for (const auto& a : entry.at("answers")) answers.push_back(Answer::fromJson(a));
            const std::string method = entry.value("method", "GET");
            const std::string endpoint = entry.at("endpoint").get<std::string>();
            // The report endpoint keeps recording under a script.
            if (method == LogEndpoint::kMethod && trimSlashes(endpoint) == trimSlashes(LogEndpoint::kEndpoint))
                logEndpoint().scriptAnswers(std::move(answers));
            else
                scriptAnswers(method, endpoint, std::move(answers));
        }
        if (const auto it = script.find("webSocket"); it != script.end()) {
            std::vector<WebSocketScript> connections;
            for (const auto& entry : *it) {
                WebSocketScript connection;
                // A string frame is sent as its text, without JSON quotes; any other value is sent
                // as its JSON.
                for (const auto& frame : entry.value("textFrames", nlohmann::json::array()))
                    connection.textFrames.push_back(frame.is_string() ? frame.get<std::string>() : frame.dump());
                connection.echo = entry.value("echo", false);
                connections.push_back(std::move(connection));
            }
            if (connections.empty()) throw std::invalid_argument("\"webSocket\" needs at least one connection");
            webSocket().scriptConnections(std::move(connections));
        }
    } catch (const nlohmann::json::exception& e) {
        // Callers have one exception type to catch, since bad answers already throw
        // std::invalid_argument from Answer::fromJson().
        throw std::invalid_argument(std::string("malformed service script: ") + e.what());
    }
}

std::vector<RecordedRequest> ReferenceService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// The endpoint is compared with the recorded form, which has no prefix and no outer slashes: pass
// "log", not "log/".
std::vector<RecordedRequest> ReferenceService::requests(std::string_view method, std::string_view endpoint) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log)
        if (r.method == method && r.endpoint == endpoint) out.push_back(r);
    return out;
}

void ReferenceService::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
    impl_->loggedBodyBytes = 0;
    // An index into the log, so it has to go back to 0 with it; a stale value would exempt the
    // next entries from the body limit.
    impl_->firstKeptBody = 0;
}

bool ReferenceService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts the entries since the last clearRequests(), including those answered with 401 or 404.
    return impl_->recorded.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

}  // namespace refservice
