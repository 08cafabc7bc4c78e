/*
 * Runs scripted WebSocket connections and records what their clients send. runWebSocket() stores
 * the handshake headers, takes the next script, then drops, refuses or upgrades the socket; an
 * upgraded Connection sends its frames, echoes and closes through a chain of completion handlers.
 * What callers inspect or wait for sits in Impl behind one mutex, with a condition variable
 * signalled after changes. A Connection's outbox and flags have no lock, so the endpoint's
 * commands are posted to that connection's executor.
 */
#include "tools/reference-service/WebSocketEndpoint.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "tools/reference-service/WebSocketUpgrade.h"

namespace refservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
class Connection;
}

// Shared by caller threads and connection handlers. Connections hold a plain reference to it, so
// it must outlive them.
struct WebSocketEndpoint::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<WebSocketScript> scripts{WebSocketScript{}};
    std::size_t next = 0;
    std::vector<HeaderList> handshakes;
    std::vector<std::string> frames;
    // Weak, so that this list keeps no connection alive; the pending handlers do, through their
    // shared pointers.
    std::vector<std::weak_ptr<Connection>> open;
    std::uint64_t echoId = 1000;

    // Two scripts give indexes 0, 1, 1, 1 and so on. The list must not be empty, or size() - 1
    // would wrap around; scriptConnections() sees to that.
    WebSocketScript nextScript() {
        std::lock_guard lock(mutex);
        const std::size_t i = std::min(next, scripts.size() - 1);
        ++next;
        return scripts[i];
    }
    // Returns strong pointers, so callers can act on the connections after the mutex is released.
    // The mutex is not recursive and ended() takes it too.
    std::vector<std::shared_ptr<Connection>> live() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Connection>> out;
        for (auto& w : open)
            if (auto c = w.lock()) out.push_back(c);
        return out;
    }
    // The predicate runs with the mutex held, so it reads the fields directly and must not lock.
    // On timeout the result is the predicate's last value.
    template <class P>
    bool wait(std::chrono::milliseconds timeout, P p) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, p);
    }
};

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// Must be owned by a shared_ptr: each asynchronous operation captures one, which keeps the object
// alive until its handler has run.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(WebSocketEndpoint::Impl& owner, tcp::socket socket, WebSocketScript script)
        : owner_(owner), ws_(std::move(socket)), script_(std::move(script)) {}

    void start(http::request<http::string_body> request) {
        auto self = shared_from_this();
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "qv-reference-service"); }));
        // A message above 32 MiB fails the read, which ends the connection.
        ws_.read_message_max(32u * 1024 * 1024);
        // The opening and the closing handshake are bounded: a client that never answers our close
        // frame loses its TCP connection. No idle limit and no pings of our own.
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = kHandshakeTimeout;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws_.set_option(limits);
        ws_.async_accept(request, [self](beast::error_code ec) {
            if (ec) return;
            {
                // Listed only once the upgrade has succeeded, so a failed accept never counts as
                // open.
                std::lock_guard lock(self->owner_.mutex);
                self->owner_.open.push_back(self);
            }
            self->owner_.changed.notify_all();
            for (const auto& f : self->script_.textFrames) self->queue(f, true);
            if (self->script_.binaryFrame) self->queue(*self->script_.binaryFrame, false);
            if (self->script_.closeWith) self->closeAfterWrites_ = self->script_.closeWith;
            self->dropAfterWrites_ = self->script_.dropAfterFrames;
            // Starts the close or drop when the script has no frames. Otherwise a write is still
            // pending, this returns at once, and the handler of the last write does it.
            self->afterWrites();
            // After an immediate drop the socket is already closed, so this read fails and ended()
            // takes the connection off the open list.
            self->read();
        });
    }

    void queue(std::string data, bool text) {
        outbox_.emplace_back(std::move(data), text);
        flush();
    }
    // Frames already queued go out first. The new code and reason replace a scripted close that
    // has not started yet.
    void closeWith(int code, std::string reason) {
        closeAfterWrites_.emplace(code, std::move(reason));
        afterWrites();
    }
    // Sends no close frame and abandons queued messages. Errors go into ec and are ignored, so a
    // second call does not throw.
    void drop() {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }
    asio::any_io_executor executor() { return ws_.get_executor(); }

private:
    // The stream allows one write at a time, hence writing_. The message stays at the front until
    // its handler runs because the write refers to its string; a deque's push_back leaves that
    // reference valid.
    void flush() {
        if (writing_ || outbox_.empty()) return;
        writing_ = true;
        ws_.text(outbox_.front().second);
        ws_.async_write(asio::buffer(outbox_.front().first),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (ec) return;
                            self->outbox_.pop_front();
                            // flush() comes first: if another message waits, it sets writing_
                            // again and afterWrites() then does nothing.
                            self->flush();
                            self->afterWrites();
                        });
    }

    // Acts only when nothing is queued or being written. A scripted drop wins over a close, and
    // closing_ keeps async_close from being started twice.
    void afterWrites() {
        if (writing_ || !outbox_.empty() || closing_) return;
        if (dropAfterWrites_) return drop();
        if (closeAfterWrites_) {
            closing_ = true;
            ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(closeAfterWrites_->first),
                                                    closeAfterWrites_->second),
                            [self = shared_from_this()](beast::error_code) {});
        }
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->ended();
            std::string text = beast::buffers_to_string(self->buffer_.data());
            // Each read appends to the buffer, so without this the next recorded text would begin
            // with the previous message.
            self->buffer_.consume(self->buffer_.size());
            {
                std::lock_guard lock(self->owner_.mutex);
                self->owner_.frames.push_back(text);
            }
            self->owner_.changed.notify_all();
            if (self->script_.echo) self->echo(text);
            self->read();
        });
    }

    // Parsing without exceptions turns bad JSON into a value that is no object, so it gets no
    // answer. Two events on a new endpoint come back in one frame with the ids "1001" and "1002";
    // copying the event keeps its other fields.
    void echo(const std::string& text) {
        const auto frame = nlohmann::json::parse(text, nullptr, false);
        if (!frame.is_object() || frame.value("method", "") != "addEvents" || !frame.contains("params") ||
            !frame["params"].is_array())
            return;
        nlohmann::json result = nlohmann::json::array();
        for (const auto& event : frame["params"]) {
            if (!event.is_object()) continue;
            nlohmann::json answer = event;
            {
                // The counter belongs to the endpoint, so ids do not repeat across connections.
                std::lock_guard lock(owner_.mutex);
                answer["id"] = std::to_string(++owner_.echoId);
            }
            answer["source"] = "CLIENT";
            result.push_back(std::move(answer));
        }
        queue(nlohmann::json{{"method", "updateEvents"}, {"result", result}}.dump(), true);
    }

    void ended() {
        {
            std::lock_guard lock(owner_.mutex);
            // Removes this connection and entries whose object is already gone. The calling
            // handler still holds a shared pointer, so this one cannot have expired.
            std::erase_if(owner_.open, [this](const auto& w) {
                auto c = w.lock();
                return !c || c.get() == this;
            });
        }
        owner_.changed.notify_all();
    }

    WebSocketEndpoint::Impl& owner_;
    websocket::stream<beast::tcp_stream> ws_;
    WebSocketScript script_;
    beast::flat_buffer buffer_;
    std::deque<std::pair<std::string, bool>> outbox_;
    bool writing_ = false;
    bool closing_ = false;
    bool dropAfterWrites_ = false;
    std::optional<std::pair<int, std::string>> closeAfterWrites_;
};

// Answers a refused upgrade and closes.
void refuse(tcp::socket socket, int status) {
    // The function returns before the write ends and async_write only refers to the message, so
    // the handler holds both the stream and the response.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::server, "qv-reference-service");
    res->set(http::field::content_type, "application/json");
    res->body() = nlohmann::json{{"error", "handshake refused"}, {"status", status}}.dump();
    res->keep_alive(false);
    // Sets Content-Length from the body, so it must follow the body assignment.
    res->prepare_payload();
    http::async_write(*stream, *res, [stream, res](beast::error_code, std::size_t) {
        beast::error_code ec;
        stream->socket().shutdown(tcp::socket::shutdown_both, ec);
        stream->socket().close(ec);
    });
}

}  // namespace

void runWebSocket(WebSocketEndpoint& endpoint, tcp::socket socket, http::request<http::string_body> request) {
    auto& impl = endpoint.impl();
    HeaderList headers;
    for (const auto& field : request)
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    {
        std::lock_guard lock(impl.mutex);
        // Stored before the script is chosen, so dropped and refused handshakes count too; they
        // also use up a script.
        impl.handshakes.push_back(std::move(headers));
    }
    impl.changed.notify_all();
    WebSocketScript script = impl.nextScript();
    switch (script.accept) {
        case WebSocketScript::Accept::Drop: {
            beast::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            return;
        }
        case WebSocketScript::Accept::Refuse:
            return refuse(std::move(socket), script.refuseStatus);
        case WebSocketScript::Accept::Upgrade:
            break;
    }
    auto connection = std::make_shared<Connection>(impl, std::move(socket), std::move(script));
    connection->start(std::move(request));
}

void closeWebSockets(WebSocketEndpoint& endpoint) {
    // Calls drop() directly instead of posting it, so it has to run on the thread that serves the
    // connections.
    for (auto& c : endpoint.impl().live()) c->drop();
}

WebSocketEndpoint::WebSocketEndpoint() : impl_(std::make_unique<Impl>()) {}
WebSocketEndpoint::~WebSocketEndpoint() = default;

void WebSocketEndpoint::scriptConnections(std::vector<WebSocketScript> scripts) {
    // An empty list becomes one default script: upgrade, send nothing, stay open.
    if (scripts.empty()) scripts.emplace_back();
    std::lock_guard lock(impl_->mutex);
    impl_->scripts = std::move(scripts);
    impl_->next = 0;
}

std::vector<HeaderList> WebSocketEndpoint::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

std::vector<std::string> WebSocketEndpoint::receivedFrames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::size_t WebSocketEndpoint::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& w : impl_->open) n += !w.expired();
    return n;
}

// Counts from the endpoint's creation, not from the previous call, as nothing clears the list. The
// same holds for the frames.
bool WebSocketEndpoint::waitForHandshakes(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->handshakes.size() >= count; });
}

bool WebSocketEndpoint::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->frames.size() >= count; });
}

bool WebSocketEndpoint::waitForOpenConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] {
        std::size_t n = 0;
        for (const auto& w : impl_->open) n += !w.expired();
        // Exact match, so a caller can also wait for 0 after closing.
        return n == count;
    });
}

void WebSocketEndpoint::sendText(std::string text) {
    // Reaches the connections open at this moment; later ones do not get the text. Each handler
    // has its own copy.
    for (auto& c : impl_->live()) asio::post(c->executor(), [c, text] { c->queue(text, true); });
}

void WebSocketEndpoint::sendBinary(std::string data) {
    for (auto& c : impl_->live()) asio::post(c->executor(), [c, data] { c->queue(data, false); });
}

void WebSocketEndpoint::close(int code, std::string reason) {
    for (auto& c : impl_->live()) asio::post(c->executor(), [c, code, reason] { c->closeWith(code, reason); });
}

void WebSocketEndpoint::drop() {
    for (auto& c : impl_->live()) asio::post(c->executor(), [c] { c->drop(); });
}

}  // namespace refservice
