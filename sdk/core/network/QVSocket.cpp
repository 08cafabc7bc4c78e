/*
 * Keeps one WebSocket session alive: it opens connections, reports state changes on a signal and
 * decides what follows a drop. A new connection replaces the old one in reconnect(), and reports
 * from a replaced client are recognised by their sender and ignored. After a drop, either the
 * host's reply or a timer leads to restoreDroppedConnection(), which acts only in the Dropped
 * state. The session lock is recursive because these methods call one another while holding it;
 * sending uses a separate lock. Callbacks, timers and observers hold the session weakly.
 */
#include "sdk/core/network/QVSocket.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/net/WebSocket.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/extensions/QVReachability.h"
#include "sdk/core/reporting/QVAddons.h"
#include "sdk/core/reporting/QVStatistics.h"
#include "sdk/core/store/OCDManager.h"

namespace {

// Host callbacks and the reconnect timer live on the main thread; queued, never waited for,
// so the session lock is never held while waiting for the main thread.
void onMain(std::function<void()> fn) {
    // On the main thread fn runs before this returns; from elsewhere it runs later, so it must own
    // whatever it captures.
    auto main = dispatch::mainQueue();
    if (main->isCurrent())
        fn();
    else
        main->async(std::move(fn));
}

}  // namespace

// Matches single states only. A combined mask such as Dropped | Discarded (4 + 8 = 12) falls
// through to the None name.
const char* QVSocketStateName(unsigned state) {
    switch (state) {
        case QVSocketStateConnecting:
            return "QVSocketStateConnecting";
        case QVSocketStateConnected:
            return "QVSocketStateConnected";
        case QVSocketStateDropped:
            return "QVSocketStateDropped";
        case QVSocketStateDiscarded:
            return "QVSocketStateDiscarded";
        case QVSocketStateBrokenPipe:
            return "QVSocketStateBrokenPipe";
        case QVSocketStateShutDown:
            return "QVSocketStateShutDown";
        default:
            return "QVSocketStateNone";
    }
}

// Forwards the client's reports with the sender, so reports of a detached client are told apart.
struct QVSocket::Delegate : net::WebSocketDelegate {
    std::weak_ptr<QVSocket> session;
    void webSocketDidOpen(net::WebSocket& s) override {
        if (auto self = session.lock()) self->connectionDidOpen(&s);
    }
    void webSocketDidReceiveText(net::WebSocket& s, const std::string& text) override {
        auto self = session.lock();
        if (!self) return;
        TextHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            // A replaced client may still deliver a frame that was already on its way; its address
            // no longer matches and the frame is discarded.
            if (self->socket_.get() != &s) return;
            handler = self->handler_;
        }
        // Called on a copy after the lock is released, so a slow handler does not block the
        // session and connectWith() may replace handler_ meanwhile.
        if (handler) handler(text);
    }
    // Binary frames carry nothing the session reads.
    void webSocketDidFail(net::WebSocket& s, const foundation::Error& error) override {
        if (auto self = session.lock()) {
            qv_reportError(error,
                           qv_format("The websocket failed to connect with error: %@", error.localizedDescription()));
            self->connectionDidDrop(&s, error);
        }
    }
    void webSocketDidClose(net::WebSocket& s, std::int64_t code, const std::string& reason, bool clean) override {
        if (auto self = session.lock()) {
            qv_reportError(std::nullopt,
                           qv_format("Closed by server on purpose, whoa. Data: code=%@, reason=%@, wasClean=%i",
                                     std::to_string(code), reason, std::to_string(clean ? 1 : 0)));
            self->connectionDidDrop(&s, std::nullopt);
        }
    }
};

QVSocket::QVSocket() : deviceUuid_(qv_identifierForVendor()) {}

QVSocket::~QVSocket() {
    QVLog("dealloc %@", "QVSocket");
    if (reconnectDisposable_) reconnectDisposable_->dispose();
    std::lock_guard lock(mutex_);
    reconnectTimer_.cancel();
    if (socket_) {
        // Clearing the delegate before closing keeps this close from being reported back as a
        // drop.
        socket_->setDelegate({});
        socket_->close();
    }
}

void QVSocket::setHostCallbacks(HostCallbacksProvider provider) {
    std::lock_guard lock(mutex_);
    hostCallbacks_ = std::move(provider);
}

void QVSocket::setDeviceUuid(std::string uuid) {
    std::lock_guard lock(mutex_);
    deviceUuid_ = std::move(uuid);
}

QVSocketHostCallbacks QVSocket::hostCallbacks() const {
    std::lock_guard lock(mutex_);
    return hostCallbacks_ ? hostCallbacks_() : QVSocketHostCallbacks{};
}

rx::Signal<unsigned> QVSocket::reported(unsigned mask) const {
    // States are single bits, so mask 12 passes Dropped (4) and Discarded (8). None is 0 and
    // passes no mask.
    return sessionSignal_.signal().filter([mask](const unsigned& s) { return (s & mask) != 0; });
}

unsigned QVSocket::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::int64_t QVSocket::reconnectAttempts() const {
    std::lock_guard lock(mutex_);
    return reconnectAttempts_;
}

// Can be called again: the builder, handler, activation observer and network trigger are replaced
// and the attempt count restarts at 0. The returned subject gives a new subscriber the latest
// state first, so the Connecting report made in here is not lost.
rx::Signal<unsigned> QVSocket::connectWith(RequestBuilder builder, TextHandler handler) {
    {
        std::lock_guard lock(mutex_);
        requestBuilder_ = std::move(builder);
        handler_ = std::move(handler);
        reconnectTimer_.cancel();
        reconnectAttempts_ = 0;
        reconnect();
        std::weak_ptr<QVSocket> weak = weak_from_this();
        activationObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
            kQVApplicationDidBecomeActiveNotification, [weak](const foundation::Notification&) {
                if (auto self = weak.lock()) self->applicationDidBecomeActive();
            });
    }
    // Regained network reconnects a Dropped session at once. Subscribed outside the lock: the
    // monitor may report while starting.
    std::weak_ptr<QVSocket> weak = weak_from_this();
    auto triggers = qv_reachabilitySignal(false)
                        .filter([](const std::shared_ptr<net::Reachability>& m) { return m->isReachable(); })
                        .subscribeNext([weak](const std::shared_ptr<net::Reachability>&) {
                            if (auto self = weak.lock()) self->networkBecameReachable();
                        });
    {
        std::lock_guard lock(mutex_);
        // After the swap, triggers holds the subscription of an earlier call, or null on the first
        // one.
        std::swap(reconnectDisposable_, triggers);
    }
    if (triggers) triggers->dispose();  // an earlier connect's, outside the lock
    return sessionSignal_;
}

void QVSocket::reportState(unsigned state) {
    // The state is stored before the signal fires, so a subscriber that asks for state() sees the
    // value it was just sent.
    std::lock_guard lock(mutex_);
    QVLog("reported state is %@", std::string(QVSocketStateName(state)));
    state_ = state;
    sessionSignal_.sendNext(state);
}

// Call with the session lock held. The delegate goes first, so the deliberate close does not come
// back as a drop and start another reconnect.
void QVSocket::detach() {
    if (!socket_) return;
    socket_->setDelegate({});
    // A detached connection would otherwise stay open on the server until it times out.
    socket_->close();
    setSocket(nullptr);
}

// Keeps both pointers in step: socket_ is guarded by the session lock, which the caller holds, and
// its copy sendSocket_ by sendMutex_.
void QVSocket::setSocket(std::shared_ptr<net::WebSocket> socket) {
    socket_ = socket;
    std::lock_guard lock(sendMutex_);
    sendSocket_ = std::move(socket);
}

void QVSocket::reconnect() {
    std::lock_guard lock(mutex_);
    reportState(QVSocketStateConnecting);
    if (auto cb = hostCallbacks(); cb.onConnecting) onMain(cb.onConnecting);
    detach();
    std::optional<net::URLRequest> built = requestBuilder_ ? requestBuilder_() : std::nullopt;
    // The builder may decline. By now the old connection is detached, so the session is left
    // without a socket.
    if (!built) {
        QVLog("No request to connect with");
        return;
    }
    net::URLRequest request = std::move(*built);
    QVStatistics::enhance(request);
    // Removed first, so a value already set by the builder or by enhance() does not stay beside
    // this one.
    request.removeHTTPHeaderField("X-DEVICE-UUID");
    request.addValue(deviceUuid_, "X-DEVICE-UUID");
    QVLog("Connecting with %@\n%@", request.url().string(), net::censoredHeaderDump(request.allHTTPHeaderFields()));
    // Made on first use, since weak_from_this() yields nothing inside the constructor, and then
    // shared by all later sockets.
    if (!delegate_) {
        delegate_ = std::make_shared<Delegate>();
        delegate_->session = weak_from_this();
    }
    auto socket = net::WebSocket::create(std::move(request));
    socket->setDelegate(delegate_);
    // Stored before open(), because the delegate compares each report's sender with socket_ and
    // would ignore an early report from an unknown client.
    setSocket(socket);
    socket->open();
}

void QVSocket::connectionDidOpen(const net::WebSocket* sender) {
    {
        std::lock_guard lock(mutex_);
        if (socket_.get() != sender) return;
        QVLog("Handshake succeed");
        reportState(QVSocketStateConnected);
        reconnectTimer_.cancel();
        // Only a completed handshake proves the connection works, so the next drop starts again
        // from a one-second delay.
        reconnectAttempts_ = 0;
    }
    if (auto cb = hostCallbacks(); cb.onConnectionEstablished) onMain(cb.onConnectionEstablished);
}

void QVSocket::connectionDidDrop(const net::WebSocket* sender, const std::optional<foundation::Error>& error) {
    std::lock_guard lock(mutex_);
    if (socket_.get() != sender) return;
    // The host has been asked and has not answered yet; asking again for another drop would leave
    // two replies competing.
    if (isExternalHandlingActive_) {
        QVLog("\t ignored since external handling is in progress");
        return;
    }
    // A refused handshake with status 401 would be refused again with the same credentials, so no
    // retry is planned. Since the state is not Dropped, the timer, network and activation triggers
    // leave it alone too.
    if (error && error->code() == net::kWebSocketErrorHandshakeFailed &&
        error->userInfo().value(net::kHTTPStatusKey, 0) == 401) {
        reportState(QVSocketStateDiscarded);
        return;
    }
    reportState(QVSocketStateDropped);
    // Attempts 0, 1 and 5 give 1, 2 and 6 seconds; from attempt 59 on the delay stays at 60.
    const std::int64_t delay = std::min<std::int64_t>(reconnectAttempts_, 59) + 1;
    const auto cb = hostCallbacks();
    std::weak_ptr<QVSocket> weak = weak_from_this();
    if (error && cb.onConnectionFailed) {
        isExternalHandlingActive_ = true;
        const std::int64_t attempt = reconnectAttempts_;
        auto reply = [weak](bool reconnect, std::int64_t seconds) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            // Cleared before anything else, because restoreDroppedConnection() returns early while
            // the flag is set.
            self->isExternalHandlingActive_ = false;
            if (!reconnect) return;
            // Zero and negative delays both mean at once.
            if (seconds > 0)
                self->scheduleReconnect(seconds);
            else
                self->restoreDroppedConnection(false);
        };
        onMain([f = cb.onConnectionFailed, e = *error, attempt, delay, reply] { f(e, attempt, true, delay, reply); });
    } else if (!error && cb.onConnectionDropped) {
        isExternalHandlingActive_ = true;
        const std::int64_t code = socket_->driverCloseCode();
        const std::string reason = socket_->driverCloseReason().value_or("");
        auto reply = [weak](bool reconnect) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            self->isExternalHandlingActive_ = false;
            if (reconnect) self->restoreDroppedConnection(false);
        };
        onMain([f = cb.onConnectionDropped, code, reason, reply] { f(code, reason, reply); });
    } else {
        // Reached when the host has no callback for this kind of drop: the failure callback serves
        // drops with an error, the dropped callback those without.
        scheduleReconnect(delay);
    }
}

void QVSocket::scheduleReconnect(std::int64_t delaySeconds) {
    std::lock_guard lock(mutex_);
    std::weak_ptr<QVSocket> weak = weak_from_this();
    // The timer only proposes a reconnect. If the session was connected or shut down in the
    // meantime, the state check in restoreDroppedConnection() stops it.
    reconnectTimer_ = dispatch::Timer::once(std::chrono::seconds(delaySeconds), dispatch::mainQueue(), [weak] {
        if (auto self = weak.lock()) self->restoreDroppedConnection(false);
    });
}

void QVSocket::restoreDroppedConnection(bool resetAttempts) {
    std::lock_guard lock(mutex_);
    if (isExternalHandlingActive_) {
        QVLog("\t skipped since external handling is in progress");
        return;
    }
    if (state_ != QVSocketStateDropped) {
        QVLog("\t Won't reconnect, current state is %@", std::string(QVSocketStateName(state_)));
        return;
    }
    QVLog("\t Reconnecting");
    reconnectTimer_.cancel();
    // A reset gives 1, not 0, because the attempt starting now is counted. If it drops as well,
    // the next delay is 1 + 1 = 2 seconds.
    reconnectAttempts_ = resetAttempts ? 1 : reconnectAttempts_ + 1;
    reconnect();
}

// Skips the state and pending-reply checks, which is how it leads out of Discarded. The attempt
// count stays as it is.
void QVSocket::forceReconnect() {
    std::lock_guard lock(mutex_);
    reconnect();
}

void QVSocket::networkBecameReachable() {
    QVLog("Forced reconnect by %@", "reachability");
    restoreDroppedConnection(true);
}

void QVSocket::applicationDidBecomeActive() {
    QVLog("Forced reconnect by %@", "application activation");
    restoreDroppedConnection(true);
}

// Builds a JSON-RPC 2.0 notification: without an id, no response is tied to it. Without a current
// socket the frame is dropped, as nothing is queued here.
void QVSocket::send(const nlohmann::json& params, const std::string& method) {
    const nlohmann::json frame{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    const std::string text = qv_toJsonSting(frame);
    QVLog("Sending:\n %@", text);
    std::shared_ptr<net::WebSocket> socket;
    {
        std::lock_guard lock(sendMutex_);
        // Copied under the lock and used outside it, so the client stays alive during the send
        // even if a reconnect replaces it.
        socket = sendSocket_;
    }
    if (socket) socket->send(text);
}

void QVSocket::sendEvents(const std::vector<store::ManagedObjectPtr>& events) {
    // The first event supplies the context for the whole batch, so a null first event sends
    // nothing, whereas later null entries are merely skipped.
    if (events.empty() || !events.front()) return;
    std::weak_ptr<QVSocket> weak = weak_from_this();
    performBlock(events.front(), [weak, events] {
        auto self = weak.lock();
        if (!self) return;
        auto params = nlohmann::json::array();
        for (const auto& event : events)
            if (event) params.push_back(QVEvent::requestJSON(*event));
        self->send(params, "addEvents");
    });
}

// Ends the session in an order that prevents a revival: triggers are taken away and the client is
// silenced before ShutDown is reported, and only then is the connection closed. The host hears of
// it last, after the lock is released.
void QVSocket::shutdown() {
    std::function<void()> onShutdown;
    rx::DisposablePtr triggers;
    {
        std::lock_guard lock(mutex_);
        triggers = std::move(reconnectDisposable_);
        activationObserver_.reset();
        auto socket = socket_;
        if (socket) socket->setDelegate({});
        setSocket(nullptr);
        reportState(QVSocketStateShutDown);
        if (socket) socket->close();
        reconnectTimer_.cancel();
        // Fetched while locked but run later, so the host's callback may call back into the
        // session.
        onShutdown = hostCallbacks().onConnectionShutdown;
    }
    // Outside the lock: stopping the monitor waits for a report in progress, which takes the lock.
    if (triggers) triggers->dispose();
    if (onShutdown) onMain(onShutdown);
}
