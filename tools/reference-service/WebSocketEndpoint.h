#pragma once
// The service's WebSocket endpoint "/api/ws": each new connection follows the next script (the
// last one keeps applying). Every handshake's headers and every received text frame are recorded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/reference-service/ReferenceService.h"

namespace refservice {

struct WebSocketScript {
    enum class Accept {
        Upgrade,  // answer 101 and run the frames below
        Refuse,   // answer refuseStatus before upgrading
        Drop,     // close the TCP connection without answering
    };
    Accept accept = Accept::Upgrade;
    int refuseStatus = 401;
    // Sent in order right after the upgrade.
    std::vector<std::string> textFrames;
    std::optional<std::string> binaryFrame;  // sent after the text frames
    // Answer each received "addEvents" event with "updateEvents" carrying the same "clientId",
    // a new "id" and "source":"CLIENT".
    bool echo = false;
    // After the frames: close with this code and reason, or drop the TCP connection.
    std::optional<std::pair<int, std::string>> closeWith;
    bool dropAfterFrames = false;
};

class WebSocketEndpoint {
public:
    WebSocketEndpoint();
    ~WebSocketEndpoint();
    WebSocketEndpoint(const WebSocketEndpoint&) = delete;
    WebSocketEndpoint& operator=(const WebSocketEndpoint&) = delete;

    void scriptConnections(std::vector<WebSocketScript> scripts);

    std::vector<HeaderList> handshakes() const;  // in arrival order, refused ones included
    std::vector<std::string> receivedFrames() const;
    std::size_t openConnections() const;
    bool waitForHandshakes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForOpenConnections(std::size_t count, std::chrono::milliseconds timeout) const;

    // Commands on every open connection.
    void sendText(std::string text);
    void sendBinary(std::string data);
    void close(int code, std::string reason);
    void drop();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace refservice
