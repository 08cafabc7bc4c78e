#pragma once
// The ordered list of chat rows behind the chat screen. Each batch of view-models from the
// engine's events signal replaces the whole list (the history, or any batch of two or more rows
// while the list is empty), is added row by row, or, with quick start, is held back until an
// action row, another batch or a 1.0 s timer shows it. Confirmed rows stay ahead of the
// applicant's unconfirmed ones; an echoed event replaces its row in place; a single incoming
// row is announced by a typing stub; only the newest action keeps its buttons.
//
// Every change of the list and every delegate call runs on one serial sorting queue, in the
// order the batches arrived.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/rx/Disposable.h"
#include "platform/rx/Signal.h"
#include "sdk/core/events/QVActionEventInfo.h"
#include "sdk/core/models/QVOrphanEvent.h"

namespace dispatch {
class OperationQueue;
}
class QVEventManagerDelegate;
class QVPickerScenario;
class QVScenarioButtonHandler;

// What the manager follows: the engine's signals and its host callback.
struct QVEventSource {
    using ActionEventHandler = std::function<void(const QVActionEventInfo&)>;
    rx::Signal<std::vector<QVOrphanEventPtr>> eventsSignal;
    rx::Signal<std::shared_ptr<QVPickerScenario>> didReplyToPickerScenarioSignal;
    // Read at each notice, so a callback the host sets later is used.
    std::function<ActionEventHandler()> onActionEvent;
};

class QVEventManager : public std::enable_shared_from_this<QVEventManager> {
public:
    static constexpr auto kQuickStartHold = std::chrono::seconds(1);

    // The coordinator (held weakly) becomes the button handler of every action row.
    static std::shared_ptr<QVEventManager> initWithCoordinator(std::weak_ptr<QVScenarioButtonHandler> coordinator,
                                                               QVEventSource source);
    ~QVEventManager();

    // Takes effect only for a delegate when none is set; then subscribes to the source, once.
    void setDelegate(const std::shared_ptr<QVEventManagerDelegate>& delegate);
    // Enqueue their work on the sorting queue and return.
    void newEventsAtBottom(std::vector<QVOrphanEventPtr> events);
    void processDidReplyToPickerScenario(const std::shared_ptr<QVPickerScenario>& scenario);

    bool hasAnyEvent() const { return anyEvent_; }
    const std::shared_ptr<dispatch::OperationQueue>& sortingQueue() const { return sortingQueue_; }

private:
    QVEventManager(std::weak_ptr<QVScenarioButtonHandler> coordinator, QVEventSource source);
    std::shared_ptr<QVEventManagerDelegate> delegate() const;
    void enqueue(std::function<void(QVEventManager&)> work);

    // ---- on the sorting queue ----
    void handleBatch(std::vector<QVOrphanEventPtr> batch);
    bool listHasEvents() const { return !events_.empty() || !localEvents_.empty(); }
    bool shouldDelayNewEvents(const std::vector<QVOrphanEventPtr>* batch) const;
    void handleDelayingEvents(const std::vector<QVOrphanEventPtr>& batch);
    void processDelayingEventsTimeout();
    void processDelayedEventsIfAny();
    void handleReplacingEvents(const std::vector<QVOrphanEventPtr>& batch);
    void handleAddingEvents(const std::vector<QVOrphanEventPtr>& batch);
    void insertWithCheckNewEvent(const QVOrphanEventPtr& event);
    void checkForNewEvent(const QVOrphanEventPtr& event);
    void removeButtonsFromLastActionIfRequired(const std::vector<QVOrphanEventPtr>& batch);
    void removeButtonsFromLastActionIfAny();
    void insertTypingEventIfRequired(const std::vector<QVOrphanEventPtr>& batch);
    void processEventAsNew(const QVOrphanEventPtr& event);
    void publishState();

    std::weak_ptr<QVScenarioButtonHandler> coordinator_;
    QVEventSource source_;
    std::shared_ptr<dispatch::OperationQueue> sortingQueue_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<QVEventManagerDelegate> delegate_;
    std::vector<rx::DisposablePtr> subscriptions_;

    bool isLoaded_ = false;
    bool isDelayingDisabled_ = false;
    std::vector<QVOrphanEventPtr> events_;
    std::vector<QVOrphanEventPtr> localEvents_;
    std::vector<QVOrphanEventPtr> delayedEvents_;
    dispatch::Timer delayingTimer_;
    std::atomic<bool> anyEvent_{false};
};
