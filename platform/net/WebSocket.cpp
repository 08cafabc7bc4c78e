// The only translation unit of the SDK side that sees Boost.Beast and OpenSSL.
#include "platform/net/WebSocket.h"

#include <atomic>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/SerialQueue.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// One network thread for every client; each connection runs on a strand of its own.
// The loop is never destroyed: a client's last reference may go on any thread at any time (a
// report still queued for a delegate, a socket a host keeps in a static), also while the process
// exits, and its streams must still find their io_context. At exit the thread is only stopped.
class NetLoop {
public:
    static NetLoop& shared() {
        static NetLoop* const loop = new NetLoop;
        // Its destructor runs at exit before OpenSSL's clean-up (registered while the loop was made).
        static const Stopper stopper{*loop};
        return *loop;
    }
    asio::io_context& context() { return ioc_; }

private:
    struct Stopper {
        NetLoop& loop;
        ~Stopper() { loop.stop(); }
    };

    // OpenSSL is set up first so its exit-time clean-up runs after this loop's thread has ended
    // (and released its per-thread state).
    NetLoop()
        : sslReady_(OPENSSL_init_ssl(0, nullptr)),
          guard_(asio::make_work_guard(ioc_)),
          thread_([this] { ioc_.run(); }) {}
    void stop() {
        guard_.reset();
        ioc_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int sslReady_;
    asio::io_context ioc_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

foundation::Error makeError(int code, const std::string& description, nlohmann::json extra = nlohmann::json::object()) {
    extra[foundation::kLocalizedDescriptionKey] = description;
    return foundation::Error(kWebSocketErrorDomain, code, std::move(extra));
}

foundation::Error transportError(const beast::error_code& ec) {
    nlohmann::json info = nlohmann::json::object();
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        info["POSIXCode"] = ec.value();
    return makeError(kWebSocketErrorConnectionFailed, ec.message(), std::move(info));
}

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<Impl> {
    using PlainStream = websocket::stream<beast::tcp_stream>;
    using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    explicit Impl(URLRequest r)
        : request(std::move(r)),
          strand(asio::make_strand(NetLoop::shared().context())),
          resolver(strand),
          delegateQueue(dispatch::SerialQueue::create("net.websocket.delegate")) {}

    // Set once by create(); the owner is handed to the delegate with every report.
    std::weak_ptr<WebSocket> owner;
    const URLRequest request;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::resolver resolver;
    std::shared_ptr<dispatch::Queue> delegateQueue;

    mutable std::mutex mutex;  // guards the members below
    std::weak_ptr<WebSocketDelegate> delegate;
    std::uint64_t delegateGeneration = 0;  // bumped by every setDelegate: reports queued earlier are dropped
    WebSocketState state = WebSocketState::New;
    std::int64_t closeCode = 0;
    std::optional<std::string> closeReason;
    std::size_t maxMessage = 16u * 1024 * 1024;

    // Touched on the strand only.
    std::unique_ptr<ssl::context> tlsContext;
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<TlsStream> tls;
    beast::flat_buffer readBuffer;
    std::deque<std::string> outbox;
    // The frame being written: the stream reads it again for every masked chunk until the write
    // completes, so it lives here (and in the handler) rather than in the outbox.
    std::shared_ptr<const std::string> writingFrame;
    bool finished = false;  // a final report was made

    // Frames read and not yet handed to the delegate: beyond the bound the next read waits until
    // the delegate has taken half of them, so a peer sending faster than the delegate takes its
    // frames is held back by the connection rather than by memory.
    std::atomic<std::size_t> undeliveredFrames{0};
    std::atomic<std::size_t> undeliveredBytes{0};
    std::atomic<bool> readingPaused{false};
    bool overBound() const {
        return undeliveredFrames.load() >= kMaxUndeliveredFrames || undeliveredBytes.load() >= kMaxUndeliveredBytes;
    }
    bool belowResume() const {
        return undeliveredFrames.load() <= kMaxUndeliveredFrames / 2 &&
               undeliveredBytes.load() <= kMaxUndeliveredBytes / 2;
    }
    std::optional<std::pair<int, std::string>> pendingClose;
    websocket::response_type handshakeResponse;
    std::optional<dispatch::ActivityToken> connecting;  // lets a test run loop wait for the handshake

    template <class F>
    void withStream(F&& f) {
        if (tls)
            f(*tls);
        else if (plain)
            f(*plain);
    }

    void setState(WebSocketState s) {
        std::lock_guard lock(mutex);
        state = s;
    }

    // Queues a report for the delegate; dropped when the delegate changed meanwhile.
    // `frameBytes`: the report hands over a frame of that size (counted as undelivered until then).
    void report(std::function<void(WebSocketDelegate&, WebSocket&)> fn,
                std::optional<std::size_t> frameBytes = std::nullopt) {
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex);
            generation = delegateGeneration;
        }
        if (frameBytes) {
            ++undeliveredFrames;
            undeliveredBytes += *frameBytes;
        }
        // Counts as work in flight until the delegate has run, so a test run loop never calls the
        // process idle between a report and what the delegate does with it.
        auto inFlight = std::make_shared<dispatch::ActivityToken>();
        delegateQueue->async(
            [self = shared_from_this(), generation, fn = std::move(fn), inFlight, frameBytes]() mutable {
                deliver(*self, generation, fn);
                if (frameBytes) self->frameDelivered(*frameBytes);
                // This may be the client's last reference: hand it back to the strand, so the streams
                // and the delegate queue always end on the network thread, after whatever it still runs.
                auto& strand = self->strand;
                asio::post(strand, [last = std::move(self)] {});
            });
    }

    void frameDelivered(std::size_t bytes) {
        --undeliveredFrames;
        undeliveredBytes -= bytes;
        if (readingPaused.load() && belowResume())
            asio::post(strand, [self = shared_from_this()] { self->resumeReading(); });
    }
    void resumeReading() {  // on the strand
        if (finished || !readingPaused.load() || !belowResume()) return;
        readingPaused = false;
        read();
    }
    // On the strand, after a frame: reads on, or pauses while the delegate is behind.
    void readNext() {
        if (!overBound()) return read();
        readingPaused = true;
        // A delivery between the check and the flag saw no pause to end: look again.
        if (belowResume()) {
            readingPaused = false;
            read();
        }
    }

    static void deliver(Impl& impl, std::uint64_t generation,
                        const std::function<void(WebSocketDelegate&, WebSocket&)>& fn) {
        std::shared_ptr<WebSocketDelegate> d;
        {
            std::lock_guard lock(impl.mutex);
            if (generation != impl.delegateGeneration) return;
            d = impl.delegate.lock();
        }
        auto socket = impl.owner.lock();
        if (d && socket) fn(*d, *socket);
    }

    void fail(const foundation::Error& error) {
        if (finished) return;
        finished = true;
        setState(WebSocketState::Closed);
        report([error](WebSocketDelegate& d, WebSocket& s) { d.webSocketDidFail(s, error); });
        connecting.reset();
        teardown();
    }

    void closed(std::int64_t code, std::string reason, bool clean) {
        if (finished) return;
        finished = true;
        setState(WebSocketState::Closed);
        report([code, reason = std::move(reason), clean](WebSocketDelegate& d, WebSocket& s) {
            d.webSocketDidClose(s, code, reason, clean);
        });
        connecting.reset();
        teardown();
    }

    void teardown() {
        beast::error_code ec;
        resolver.cancel();
        if (plain) beast::get_lowest_layer(*plain).socket().close(ec);
        if (tls) beast::get_lowest_layer(*tls).socket().close(ec);
        outbox.clear();
    }

    void start() {
        const auto& url = request.url();
        const bool secure = url.scheme() == "wss";
        if ((url.scheme() != "ws" && !secure) || url.host().empty()) {
            return fail(makeError(kWebSocketErrorBadURL, "unsupported WebSocket address: " + url.string()));
        }
        if (secure) {
            tlsContext = std::make_unique<ssl::context>(ssl::context::tls_client);
            beast::error_code ec;
            tlsContext->set_default_verify_paths(ec);
            tlsContext->set_verify_mode(ssl::verify_peer);
            tlsContext->set_verify_callback(ssl::host_name_verification(url.host()));
            tls = std::make_unique<TlsStream>(strand, *tlsContext);
            if (!SSL_set_tlsext_host_name(tls->next_layer().native_handle(), url.host().c_str()))
                return fail(makeError(kWebSocketErrorConnectionFailed, "cannot set the TLS server name"));
        } else {
            plain = std::make_unique<PlainStream>(strand);
        }
        std::size_t limit;
        {
            std::lock_guard lock(mutex);
            limit = maxMessage;
        }
        withStream([&](auto& ws) { ws.read_message_max(limit); });
        const int port = url.port().value_or(secure ? 443 : 80);
        resolver.async_resolve(url.host(), std::to_string(port),
                               [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                   if (ec) return self->fail(transportError(ec));
                                   self->connect(results);
                               });
    }

    void connect(const tcp::resolver::results_type& results) {
        if (finished) return;
        withStream([&](auto& ws) {
            auto& lowest = beast::get_lowest_layer(ws);
            lowest.expires_after(kHandshakeTimeout);
            lowest.async_connect(results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->fail(transportError(ec));
                if (self->tls) return self->tlsHandshake();
                self->upgrade();
            });
        });
    }

    void tlsHandshake() {
        if (finished) return;
        tls->next_layer().async_handshake(ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                ERR_clear_error();  // the network thread's error queue would otherwise hold it until exit
                return self->fail(makeError(kWebSocketErrorConnectionFailed, "TLS handshake failed: " + ec.message()));
            }
            self->upgrade();
        });
    }

    void upgrade() {
        if (finished) return;
        const auto& url = request.url();
        std::string target = url.requestTarget();
        if (target.empty()) target = "/";
        const HeaderFields headers = request.allHTTPHeaderFields();
        withStream([&](auto& ws) {
            beast::get_lowest_layer(ws).expires_never();
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
                for (const auto& [name, value] : headers) {
                    // A value that could start a header line of its own is not sent.
                    if (containsHeaderBreak(name) || containsHeaderBreak(value)) continue;
                    req.insert(name, value);
                }
            }));
            ws.async_handshake(handshakeResponse, url.hostAndPort(), target,
                               [self = shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
        });
    }

    void onHandshake(beast::error_code ec) {
        if (finished) return;
        if (ec) {
            const int status = static_cast<int>(handshakeResponse.result_int());
            if (ec == websocket::error::upgrade_declined) {
                return fail(makeError(kWebSocketErrorHandshakeFailed,
                                      "Received bad response code from server: " + std::to_string(status),
                                      {{kHTTPStatusKey, status}}));
            }
            return fail(transportError(ec));
        }
        setState(WebSocketState::Open);
        report([](WebSocketDelegate& d, WebSocket& s) { d.webSocketDidOpen(s); });
        connecting.reset();
        if (pendingClose) {
            auto [code, reason] = *pendingClose;
            return startClose(code, reason);
        }
        read();
        flush();
    }

    void read() {
        withStream([&](auto& ws) {
            ws.async_read(readBuffer,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
        });
    }

    void onRead(beast::error_code ec) {
        if (finished) return;
        if (ec == websocket::error::closed) {
            websocket::close_reason why;
            withStream([&](auto& ws) { why = ws.reason(); });
            {
                std::lock_guard lock(mutex);
                closeCode = why.code;
                closeReason = std::string(why.reason.c_str());
            }
            return closed(why.code, std::string(why.reason.c_str()), true);
        }
        if (ec == websocket::error::message_too_big) {
            return fail(makeError(kWebSocketErrorProtocol, ec.message()));
        }
        if (ec) {
            // The peer went away without a close frame.
            return closed(0, {}, false);
        }
        bool text = true;
        withStream([&](auto& ws) { text = ws.got_text(); });
        std::string payload = beast::buffers_to_string(readBuffer.data());
        readBuffer.consume(readBuffer.size());
        const std::size_t size = payload.size();
        if (text)
            report([payload = std::move(payload)](WebSocketDelegate& d,
                                                  WebSocket& s) { d.webSocketDidReceiveText(s, payload); },
                   size);
        else
            report([payload = std::move(payload)](WebSocketDelegate& d,
                                                  WebSocket& s) { d.webSocketDidReceiveBinary(s, payload); },
                   size);
        readNext();
    }

    void enqueue(std::string text) {
        if (finished || pendingClose) return;
        outbox.push_back(std::move(text));
        WebSocketState s;
        {
            std::lock_guard lock(mutex);
            s = state;
        }
        if (s == WebSocketState::Open) flush();
    }

    void flush() {
        if (writingFrame || outbox.empty() || finished) return;
        writingFrame = std::make_shared<const std::string>(std::move(outbox.front()));
        outbox.pop_front();
        withStream([&](auto& ws) {
            ws.text(true);
            ws.async_write(asio::buffer(*writingFrame),
                           [self = shared_from_this(), frame = writingFrame](beast::error_code ec, std::size_t) {
                               self->writingFrame.reset();
                               if (ec) return;  // the read side reports the end of the connection
                               self->flush();
                           });
        });
    }

    void requestClose(int code, std::string reason) {
        if (finished) return;
        WebSocketState s;
        {
            std::lock_guard lock(mutex);
            s = state;
        }
        if (s == WebSocketState::Open) return startClose(code, std::move(reason));
        if (s == WebSocketState::Closing) return;
        // Not open yet: end the attempt where it stands.
        pendingClose.emplace(code, reason);
        closed(code, std::move(reason), true);
    }

    void startClose(int code, std::string reason) {
        setState(WebSocketState::Closing);
        outbox.clear();
        withStream([&](auto& ws) {
            ws.async_close(
                websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                [self = shared_from_this(), code, reason](beast::error_code) { self->closed(code, reason, true); });
        });
    }
};

WebSocket::WebSocket(URLRequest request) : impl_(std::make_shared<Impl>(std::move(request))) {}

std::shared_ptr<WebSocket> WebSocket::create(URLRequest request) {
    std::shared_ptr<WebSocket> socket(new WebSocket(std::move(request)));
    socket->impl_->owner = socket;
    return socket;
}

WebSocket::~WebSocket() {
    asio::post(impl_->strand, [impl = impl_] { impl->requestClose(1001, {}); });
}

void WebSocket::setDelegate(std::weak_ptr<WebSocketDelegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
    ++impl_->delegateGeneration;
}

void WebSocket::setMaxMessageSize(std::size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->maxMessage = bytes;
}

void WebSocket::open() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state != WebSocketState::New) return;
        impl_->state = WebSocketState::Connecting;
    }
    auto token = std::make_shared<dispatch::ActivityToken>();
    asio::post(impl_->strand, [impl = impl_, token]() mutable {
        impl->connecting.emplace(std::move(*token));
        impl->start();
    });
}

void WebSocket::send(std::string text) {
    asio::post(impl_->strand, [impl = impl_, text = std::move(text)]() mutable { impl->enqueue(std::move(text)); });
}

void WebSocket::close(int code, std::string reason) {
    asio::post(impl_->strand, [impl = impl_, code, reason = std::move(reason)]() mutable {
        impl->requestClose(code, std::move(reason));
    });
}

std::size_t WebSocket::framesAwaitingDelegate() const { return impl_->undeliveredFrames.load(); }
bool WebSocket::isReadingPaused() const { return impl_->readingPaused.load(); }

WebSocketState WebSocket::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

const URLRequest& WebSocket::request() const { return impl_->request; }

std::int64_t WebSocket::driverCloseCode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closeCode;
}

std::optional<std::string> WebSocket::driverCloseReason() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closeReason;
}

}  // namespace net
