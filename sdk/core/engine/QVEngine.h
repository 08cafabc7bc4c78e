#pragma once
// The verification session of one applicant; at most one is current per process (instance()).
// Creation finds the applicant's record in the local store or, for another applicant, shuts the
// previous engine's socket down, empties the store and the media cache and creates the record,
// blocking until it is stored. The engine turns stored events into batches of chat view-models,
// saves the applicant's text and picker replies first and shows them at once as sending, and
// holds the WebSocket session: every "connectionEstablished" sends all stored unsent replies,
// oldest first, in one "addEvents" frame; replies made while live go out at once.
//
// Host calling order: initForApplicant, the connection callbacks, connectWithExpirationHandler,
// (present the chat), setRefreshToken when the expiration handler asks for it, shutdown.
// Every host callback runs on the main thread. After shutdown nothing the engine does reconnects.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/rx/Subject.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/models/QVOrphanEvent.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/store/OCDManager.h"

class QVApplicant;
class QVAttachmentScenario;
class QVSectionModel;
class QVCellModel;
class QVEventSubject;
class QVInterfaceTexts;
class QVMessageScenario;
class QVPickerScenario;
class QVSocketMessageHandler;
class QVMediaAttachment;
class QVMultipart;

// Posted by QVEngine::applicationDidReceiveMemoryWarning (the window system has no such signal);
// the error reporter drops its pending reports on it.
inline constexpr const char* kQVApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

class QVEngine : public std::enable_shared_from_this<QVEngine> {
public:
    // A batch made only of unsent events waits this long and is dropped when another arrives.
    static constexpr auto kUnsentBatchHold = std::chrono::milliseconds(200);

    // Opens the store in the data folder and finds or creates the applicant's record; none when
    // no record could be had. The new engine becomes the current one. The uploader (none: capture
    // replies fail) reconnects this engine's socket after each failed upload.
    static std::shared_ptr<QVEngine> initForApplicant(const std::string& applicantId, const std::string& token,
                                                      std::shared_ptr<QVMultipart> multipart = nullptr);
    static std::shared_ptr<QVEngine> instance();
    // Console lines (QVLog) on or off for the rest of the process. The switch is a flag that
    // starts from QV_DEBUG (read once, when the library first logs or switches): the environment
    // itself is neither set nor removed, so a later change of QV_DEBUG has no effect (writing the
    // environment while other threads read it would be a data race).
    static void setDebug(bool on);
    ~QVEngine();

    // ---- session (host-facing) ----
    using ExpirationHandler = std::function<void()>;
    using VerificationResultHandler = std::function<void(bool accepted)>;
    // Fetches the remote settings and opens the socket with the message handler; takes effect
    // once per engine (nothing after shutdown). Both handlers are required: a missing one throws
    // std::invalid_argument ("Unable connect to KYC: ..."), on every call. The expiration handler
    // runs on the main thread each time the service refuses the handshake with 401; the
    // verification handler on the main thread with each "verificationComplete" result.
    void connectWithExpirationHandler(ExpirationHandler onExpiration, VerificationResultHandler onResult);
    // The host's answer to an expiration: stores the token (session values), fetches the remote settings
    // again and reconnects with it. Nothing reconnects before connect or after shutdown.
    void setRefreshToken(const std::string& token);
    // Opens a new connection at once, whatever the socket's state (e.g. after the debug upload
    // path shut the socket down); nothing before connect or after the engine's shutdown.
    void forceReconnect();
    // An attachment upload failed: reported, then forceReconnect().
    void uploadFailedWithError(const foundation::Error& error);
    // Ends the session for good: the socket shuts down (host's onConnectionShutdown), the chat
    // scene is dismissed, and the engine stops being the current one if it was.
    void shutdown();
    bool isShutDown() const;

    // The host app became active / received a memory warning, for a host that drives its own loop
    // (in a Qt application the window system's state posts the activation by itself):
    // activation reconnects a Dropped socket at once; the warning is posted as
    // kQVApplicationDidReceiveMemoryWarningNotification for the parts that free memory.
    static void applicationDidBecomeActive();
    static void applicationDidReceiveMemoryWarning();

    // The host's connection callbacks, read at each use; each runs on the main thread (see
    // QVSocketHostCallbacks for the drop and failure replies).
    void setOnConnecting(QVSocketHostCallbacks::StateHandler handler);
    void setOnConnectionEstablished(QVSocketHostCallbacks::StateHandler handler);
    void setOnConnectionDropped(QVSocketHostCallbacks::DroppedHandler handler);
    void setOnConnectionFailed(QVSocketHostCallbacks::FailedHandler handler);
    void setOnConnectionShutdown(QVSocketHostCallbacks::StateHandler handler);
    QVSocketHostCallbacks connectionCallbacks() const;

    // Called by shutdown() of any engine; the chat entry points install the scene's dismissal.
    static void setDismissChatSceneHandler(std::function<void()> handler);

    // Made by the first connect; none before.
    std::shared_ptr<QVSocket> socket() const;
    std::shared_ptr<QVSocketMessageHandler> messageHandler() const;

    const std::shared_ptr<OCDManager>& manager() const { return manager_; }
    std::shared_ptr<QVApplicant> applicant() const;

    // Arrays of view-models: the stored history at subscription, then server updates and replies.
    rx::Signal<std::vector<QVOrphanEventPtr>> eventsSignal();
    rx::Signal<std::shared_ptr<QVPickerScenario>> didReplyToPickerScenarioSignal() const {
        return didReplyToPickerScenarioSubject_.signal();
    }
    // What the event list manager follows.
    QVEventSource eventSource();

    // Saved in the store (new client id, now, outgoing), shown at once, sent while live.
    void replyToScenarioMessageScenario(const std::shared_ptr<QVMessageScenario>& scenario);
    void replyToPickerScenario(const std::shared_ptr<QVPickerScenario>& scenario, const QVCellModel& item);
    // Photos and videos: each gets a file id (a video's file name, else a new UUID + ".jpeg"),
    // its picture (and movie file) go into the media cache, and all are uploaded in one request.
    // Subscribe at once: the subject carries the fraction sent, then completes or fails. No local
    // event is made; the service sends the reply back as an update. Without an uploader the
    // subject fails at once. A reply to the same offered scenario again (a retry after a failed
    // upload, or a new photo for it) keeps the reply's client id, and the same items their file
    // ids, so the service sees one reply.
    // Throws std::invalid_argument for no scenario.
    rx::Subject<double> replyToPhotoScenario(const std::shared_ptr<QVAttachmentScenario>& scenario,
                                             const std::vector<std::shared_ptr<QVMediaAttachment>>& attachments);
    const std::shared_ptr<QVMultipart>& multipart() const { return multipart_; }

    // The handshake request: the session's socket request plus "X-CLIENT-LASTEVENTID" and
    // "X-CLIENT-LSD" of the newest confirmed event ("0" and no id without one).
    net::URLRequest socketRequest();

    std::optional<std::string> stringForKey(const std::string& key);
    // The picker's sections of the scenario's table, from the store's background queue.
    rx::Signal<std::vector<QVSectionModel>> getModelForPicking(const std::shared_ptr<QVPickerScenario>& scenario);
    // Local test scenarios made in the main-queue context, for hosts' tests; completions on the main queue.
    using ScenarioCompletion = std::function<void(const std::shared_ptr<QVAttachmentScenario>&)>;
    void getDebugPhotoScenario(ScenarioCompletion completion);
    void getDebugVideoScenario(ScenarioCompletion completion);
    void setApplicantName(const std::string& name);
    void applicantName(std::function<void(const std::string&)> completion);

    using ActionEventHandler = QVEventSource::ActionEventHandler;
    using MissedTextHandler =
        std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)>;
    void setOnActionEvent(ActionEventHandler handler);
    ActionEventHandler onActionEvent() const;
    void setOnMissedLocalizedText(MissedTextHandler handler);

    // The pending-events subject of a live connection (none otherwise); replies go out through it.
    std::shared_ptr<QVEventSubject> pendingEventsSubject() const;
    void setPendingEventsSubject(std::shared_ptr<QVEventSubject> subject);

private:
    QVEngine() = default;
    bool findOrCreateApplicant(const std::string& applicantId);
    void registerHandlers(const ExpirationHandler& onExpiration, const VerificationResultHandler& onResult);
    void connectionEstablished();
    // A write found the store damaged: the session moves to a new store, on the mapping queue
    // (after the frame being mapped, before the next).
    void storeDamaged(const foundation::Error& error);
    void rebuildDamagedStore(const foundation::Error& error);
    // Runs what waited for the rebuilt store to hold the history again.
    void historyRefetched();
    // Stops this engine's session so it can no longer write into the store (another applicant's
    // set-up is about to clear it).
    void retireForStoreReset();
    template <class Handler>
    void setConnectionCallback(Handler QVSocketHostCallbacks::*slot, Handler handler);
    std::shared_ptr<QVEventSubject> displayingEventsSubject();
    void replyTo(
        const store::ManagedObjectPtr& scenario, const std::string& entityName,
        std::function<void(const store::ManagedObjectPtr& event, const store::ManagedObjectPtr& scenario)> fill);
    void makeDebugScenario(const std::string& stepEntity, int stepCount, ScenarioCompletion completion);
    static std::vector<QVOrphanEventPtr> toOrphans(const OCDObjects& events);
    // The ids a reply to an offered scenario was sent with. Kept for the session under the
    // scenario's code and its action's server id (the object only when it has neither), so a
    // retry or a re-tap, also on the same scenario read anew after a failed commit, is sent
    // under the same client id and the service can tell a repeat.
    struct UploadIds {
        std::string key;
        std::weak_ptr<QVAttachmentScenario> scenario;
        std::vector<std::weak_ptr<QVMediaAttachment>> attachments;
        std::string clientId;
        std::vector<std::string> fileIds;
    };
    UploadIds uploadIdsFor(const std::shared_ptr<QVAttachmentScenario>& scenario,
                           const std::vector<std::shared_ptr<QVMediaAttachment>>& attachments);

    std::shared_ptr<OCDManager> manager_;
    std::shared_ptr<QVMultipart> multipart_;
    std::shared_ptr<QVInterfaceTexts> texts_;
    rx::Subject<std::shared_ptr<QVPickerScenario>> didReplyToPickerScenarioSubject_;
    std::mutex uploadIdsMutex_;
    std::vector<UploadIds> uploadIds_;
    // Replies whose save failed (a full disk), until the service echoes them. Such a reply is
    // held unsaved by the root context, where the mapping of the echo does not find it: the echo
    // becomes a second event, and the reply stayed unsent beside it, shown as sending and sent
    // again with every connection. The echo is kept and the unsent copy dropped.
    std::mutex unsavedRepliesMutex_;
    struct UnsavedReply {
        std::string clientId;
        store::ObjectID id;
        std::weak_ptr<store::Context> context;
        store::ManagedObjectPtr object;
    };
    std::vector<UnsavedReply> unsavedReplies_;
    void dropEchoedUnsavedReplies(const OCDObjects& updates);

    mutable std::mutex mutex_;
    std::shared_ptr<QVApplicant> applicant_;
    std::shared_ptr<QVEventSubject> displayingEventsSubject_;
    std::shared_ptr<QVEventSubject> pendingEventsSubject_;
    ActionEventHandler onActionEvent_;
    QVSocketHostCallbacks connectionCallbacks_;
    std::shared_ptr<QVSocket> socket_;
    std::shared_ptr<QVSocketMessageHandler> handler_;
    std::vector<rx::DisposablePtr> subscriptions_;
    bool shutDown_ = false;
    // After a rebuild the handshake asks for the whole history, until the first history of a
    // connection made since has arrived.
    enum class Refetch { None, Awaiting, Connected } refetch_ = Refetch::None;
    bool rebuilding_ = false;
    std::vector<std::function<void()>> afterHistoryRefetched_;
    std::shared_ptr<dispatch::Queue> rebuildQueue_;
};
