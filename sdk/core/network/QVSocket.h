#pragma once
// The one live connection to the verification service: a WebSocket opened with the session's
// handshake headers, a small state machine reported on a signal, reconnects after drops with a
// delay growing by one second per failed attempt (at most 60 s), and optional host callbacks that
// take over the decision after a drop. A handshake refused with 401 ends in Discarded, from
// which only forceReconnect() leads out.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Timer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLRequest.h"
#include "platform/rx/Subject.h"
#include "platform/store/ManagedObject.h"

namespace net {
class WebSocket;
}

enum QVSocketState : unsigned {
    QVSocketStateNone = 0,
    QVSocketStateConnecting = 1,
    QVSocketStateConnected = 2,
    QVSocketStateDropped = 4,
    QVSocketStateDiscarded = 8,
    QVSocketStateBrokenPipe = 16,
    QVSocketStateShutDown = 32,
};
const char* QVSocketStateName(unsigned state);

// Posted when the application becomes active (platform/ui/ApplicationState.h, whose name it is) or
// by QVEngine::applicationDidBecomeActive(); a Dropped session reconnects at once.
inline constexpr const char* kQVApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

// The host's optional callbacks; each runs on the main thread. Replies may come from any thread,
// at any time; until the reply, further drops are ignored.
struct QVSocketHostCallbacks {
    using DropReply = std::function<void(bool reconnect)>;
    using FailureReply = std::function<void(bool reconnect, std::int64_t delaySeconds)>;
    using StateHandler = std::function<void()>;
    // The service closed the connection: its close code (0 when none) and reason.
    using DroppedHandler = std::function<void(std::int64_t code, const std::string& reason, DropReply reply)>;
    // The connection failed: the error, the attempts since the last handshake, always true, the
    // proposed delay in whole seconds. A reply (true, n > 0) reconnects after n s, (true, 0) at once.
    using FailedHandler = std::function<void(const foundation::Error& error, std::int64_t attempt, bool willRetry,
                                             std::int64_t delaySeconds, FailureReply reply)>;

    StateHandler onConnecting;
    StateHandler onConnectionEstablished;
    DroppedHandler onConnectionDropped;
    FailedHandler onConnectionFailed;
    StateHandler onConnectionShutdown;
};

class QVSocket : public std::enable_shared_from_this<QVSocket> {
public:
    // Called for every connection attempt; none (the session is gone) opens no connection.
    using RequestBuilder = std::function<std::optional<net::URLRequest>()>;
    using TextHandler = std::function<void(std::string_view frame)>;
    // Read at the moment of use, so the host may change its callbacks at any time.
    using HostCallbacksProvider = std::function<QVSocketHostCallbacks()>;

    static std::shared_ptr<QVSocket> create() { return std::shared_ptr<QVSocket>(new QVSocket()); }
    ~QVSocket();

    void setHostCallbacks(HostCallbacksProvider provider);
    // The device identifier sent as "X-DEVICE-UUID".
    void setDeviceUuid(std::string uuid);

    // Opens the first connection and starts the reconnect triggers (app activation); every text
    // frame goes to the handler on the client's thread.
    rx::Signal<unsigned> connectWith(RequestBuilder builder, TextHandler handler);
    rx::Signal<unsigned> socketStateSignal() const { return sessionSignal_; }
    rx::Signal<unsigned> socketDroppedSignal() const { return reported(QVSocketStateDropped | QVSocketStateDiscarded); }
    rx::Signal<unsigned> socketDiscardedSignal() const { return reported(QVSocketStateDiscarded); }
    rx::Signal<unsigned> reported(unsigned mask) const;

    unsigned state() const;
    std::int64_t reconnectAttempts() const;

    void forceReconnect();
    // Regained network and app activation: reconnect a Dropped session at once, attempts reset.
    void networkBecameReachable();
    void applicationDidBecomeActive();

    // On the first event's store context, maps each event to its outgoing JSON object and sends
    // them, in the given order, as one "addEvents" frame; nothing when empty.
    void sendEvents(const std::vector<store::ManagedObjectPtr>& events);
    void send(const nlohmann::json& params, const std::string& method);
    void shutdown();

    struct Delegate;

private:
    QVSocket();
    void reconnect();
    void reportState(unsigned state);
    void connectionDidOpen(const net::WebSocket* sender);
    void connectionDidDrop(const net::WebSocket* sender, const std::optional<foundation::Error>& error);
    void restoreDroppedConnection(bool resetAttempts);
    void scheduleReconnect(std::int64_t delaySeconds);
    QVSocketHostCallbacks hostCallbacks() const;
    void detach();

    mutable std::recursive_mutex mutex_;
    unsigned state_ = QVSocketStateNone;
    std::int64_t reconnectAttempts_ = 0;
    bool isExternalHandlingActive_ = false;
    dispatch::Timer reconnectTimer_;
    RequestBuilder requestBuilder_;
    TextHandler handler_;
    HostCallbacksProvider hostCallbacks_;
    std::string deviceUuid_;
    std::shared_ptr<net::WebSocket> socket_;
    // The connection send() uses, under a lock of its own: a send runs on store queues that a
    // reconnect, holding the session lock, may be waiting for.
    mutable std::mutex sendMutex_;
    std::shared_ptr<net::WebSocket> sendSocket_;
    void setSocket(std::shared_ptr<net::WebSocket> socket);
    std::shared_ptr<Delegate> delegate_;
    rx::DisposablePtr reconnectDisposable_;  // the regained-network trigger
    foundation::ObserverToken activationObserver_;
    rx::BehaviorSubject<unsigned> sessionSignal_{QVSocketStateNone};
};
