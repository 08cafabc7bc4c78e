#pragma once
// A WebSocket client: opens with a URL request (its headers go with the opening handshake),
// sends text frames, reports what happens to one delegate on a serial delegate queue of its own.
// "ws" and "wss" addresses; wss always verifies the peer and the host name against the system
// trust store and sends the host name (SNI). send() and close() may be called from any thread.
// One client per connection: a new connection needs a new client.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

namespace net {

class WebSocket;

inline constexpr const char* kWebSocketErrorDomain = "QVWebSocketErrorDomain";
// User-information key of the HTTP status of a refused handshake.
inline constexpr const char* kHTTPStatusKey = "HTTPStatus";

enum WebSocketErrorCode : int {
    kWebSocketErrorConnectionFailed = 1,  // resolve, connect, TLS or transport failure
    kWebSocketErrorHandshakeFailed = 2,   // the server answered the upgrade with another status
    kWebSocketErrorProtocol = 3,          // a frame broke the protocol or exceeded the size limit
    kWebSocketErrorBadURL = 4,
};

enum class WebSocketState { New, Connecting, Open, Closing, Closed };

// Callbacks run on the client's delegate queue, one at a time, in the order things happened.
class WebSocketDelegate {
public:
    virtual ~WebSocketDelegate() = default;
    virtual void webSocketDidOpen(WebSocket& /*socket*/) {}
    virtual void webSocketDidReceiveText(WebSocket& /*socket*/, const std::string& /*text*/) {}
    virtual void webSocketDidReceiveBinary(WebSocket& /*socket*/, const std::string& /*data*/) {}
    virtual void webSocketDidFail(WebSocket& /*socket*/, const foundation::Error& /*error*/) {}
    virtual void webSocketDidClose(WebSocket& /*socket*/, std::int64_t /*code*/, const std::string& /*reason*/,
                                   bool /*wasClean*/) {}
};

class WebSocket : public std::enable_shared_from_this<WebSocket> {
public:
    static std::shared_ptr<WebSocket> create(URLRequest request);
    ~WebSocket();  // closes the connection
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // An empty pointer detaches: nothing more is reported, also what was already under way.
    void setDelegate(std::weak_ptr<WebSocketDelegate> delegate);
    // Largest message accepted (default 16 MiB); a bigger one fails the connection.
    void setMaxMessageSize(std::size_t bytes);

    void open();
    // Queued while connecting; dropped once closing or closed.
    void send(std::string text);
    // Closes with the given code and reason (a normal close by default).
    void close(int code = 1000, std::string reason = {});

    // Frames read and not yet handed to the delegate are bounded: reading waits at either bound
    // until the delegate has taken half of them.
    static constexpr std::size_t kMaxUndeliveredFrames = 1024;
    static constexpr std::size_t kMaxUndeliveredBytes = 32u << 20;
    std::size_t framesAwaitingDelegate() const;
    bool isReadingPaused() const;

    WebSocketState state() const;
    const URLRequest& request() const;
    // What the server's close frame held: 0 and none until one was received.
    std::int64_t driverCloseCode() const;
    std::optional<std::string> driverCloseReason() const;

    struct Impl;

private:
    explicit WebSocket(URLRequest request);
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
