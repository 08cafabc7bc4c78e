#pragma once
// The verification session of one applicant; at most one is current per process (instance()).
// Creation finds the applicant's record in the local store or, for another applicant, empties
// the store and the media cache and creates it, blocking until it is stored. The engine turns
// stored events into batches of chat view-models, saves the applicant's text and picker replies
// first and shows them at once as sending, and builds the socket's handshake request.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/URLRequest.h"
#include "platform/rx/Subject.h"
#include "sdk/chat/models/QVOrphanEvent.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/store/OCDManager.h"

class QVApplicant;
class QVAttachmentScenario;
class QVSectionModel;
class QVCellModel;
class QVEventSubject;
class QVInterfaceTexts;
class QVMessageScenario;
class QVPickerScenario;

class QVEngine : public std::enable_shared_from_this<QVEngine> {
public:
    // A batch made only of unsent events waits this long and is dropped when another arrives.
    static constexpr auto kUnsentBatchHold = std::chrono::milliseconds(200);

    // Opens the store in the data folder and finds or creates the applicant's record; none when
    // no record could be had. The new engine becomes the current one.
    static std::shared_ptr<QVEngine> initForApplicant(const std::string& applicantId, const std::string& token);
    static std::shared_ptr<QVEngine> instance();
    // Console lines on or off: sets QV_DEBUG (keeping a value already there) or removes it.
    static void setDebug(bool on);
    ~QVEngine();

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

    // The handshake request: the facade's socket request plus "X-CLIENT-LASTEVENTID" and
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
    using MissedTextHandler = std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)>;
    void setOnActionEvent(ActionEventHandler handler);
    ActionEventHandler onActionEvent() const;
    void setOnMissedLocalizedText(MissedTextHandler handler);

    // The pending-events subject of a live connection; replies go out through it.
    std::shared_ptr<QVEventSubject> pendingEventsSubject() const;
    void setPendingEventsSubject(std::shared_ptr<QVEventSubject> subject);

private:
    QVEngine() = default;
    bool findOrCreateApplicant(const std::string& applicantId);
    std::shared_ptr<QVEventSubject> displayingEventsSubject();
    void replyTo(const store::ManagedObjectPtr& scenario, const std::string& entityName,
                 std::function<void(const store::ManagedObjectPtr& event, const store::ManagedObjectPtr& scenario)> fill);
    void makeDebugScenario(const std::string& stepEntity, int stepCount, ScenarioCompletion completion);
    static std::vector<QVOrphanEventPtr> toOrphans(const OCDObjects& events);

    std::shared_ptr<OCDManager> manager_;
    std::shared_ptr<QVInterfaceTexts> texts_;
    rx::Subject<std::shared_ptr<QVPickerScenario>> didReplyToPickerScenarioSubject_;

    mutable std::mutex mutex_;
    std::shared_ptr<QVApplicant> applicant_;
    std::shared_ptr<QVEventSubject> displayingEventsSubject_;
    std::shared_ptr<QVEventSubject> pendingEventsSubject_;
    ActionEventHandler onActionEvent_;
};
