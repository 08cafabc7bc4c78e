/*
 * Turns batches of events into the rows of the chat and tells the delegate about each change.
 * Confirmed rows are kept in events_ and unsent ones in localEvents_; the screen shows the first
 * list followed by the second, so a local row's index is offset by events_.size(). Signals and the
 * timer only enqueue work, and the lists are changed on the sorting queue, where handleBatch
 * decides whether a batch is held, shown as a whole or added row by row. Nothing arrives until
 * setDelegate has made the subscriptions.
 */
#include "sdk/core/events/QVEventManager.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"

namespace {

bool quickStart() {
    auto settings = QVSessionValues::settings();
    return settings && settings->chat().quickStart();
}

// Without settings the mode is 0, which turns off the early removal of buttons.
long bottomSpaceMode() {
    auto settings = QVSessionValues::settings();
    return settings ? settings->chat().bottomSpaceMode() : 0;
}

std::optional<std::size_t> indexOfUUID(const std::vector<QVOrphanEventPtr>& rows, const std::string& uuid) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->uuid == uuid) return i;
    return std::nullopt;
}

// The cast is unchecked and relies on isAction() being true only for QVOrphanActionEvent rows. The
// pointer doesn't own the row.
QVOrphanActionEvent* asAction(const QVOrphanEventPtr& row) {
    return row && row->isAction() ? static_cast<QVOrphanActionEvent*>(row.get()) : nullptr;
}

// A fresh copy of a row already on screen (its echo, or the whole conversation sent again on a
// new connection) shows it as it was: its avatar as its neighbours left it, and an answered
// question without its buttons. Made from the store, the copy would have both back.
void keepDisplayFlags(const QVOrphanEventPtr& shown, const QVOrphanEventPtr& copy) {
    copy->setDisplayAvatarIfAvailable(shown->displayAvatarIfAvailable());
    auto* before = asAction(shown);
    auto* after = asAction(copy);
    // The flag is carried one way only: a copy can lose its buttons here but never gain them.
    if (before && after && !before->displaysButtons()) after->setDisplaysButtons(false);
}

}  // namespace

// weak_from_this() works only once a shared_ptr owns the object, so the new object is wrapped at
// once and subscribing is left to setDelegate.
std::shared_ptr<QVEventManager> QVEventManager::initWithCoordinator(std::weak_ptr<QVScenarioButtonHandler> coordinator,
                                                                    QVEventSource source) {
    return std::shared_ptr<QVEventManager>(new QVEventManager(std::move(coordinator), std::move(source)));
}

QVEventManager::QVEventManager(std::weak_ptr<QVScenarioButtonHandler> coordinator, QVEventSource source)
    : coordinator_(std::move(coordinator)),
      source_(std::move(source)),
      sortingQueue_(dispatch::OperationQueue::create("qv.events.sorting")) {}

QVEventManager::~QVEventManager() {
    // An entry can be the null placeholder that setDelegate puts in while it subscribes.
    for (auto& d : subscriptions_)
        if (d) d->dispose();
    delayingTimer_.cancel();
}

std::shared_ptr<QVEventManagerDelegate> QVEventManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

// The first delegate stays for as long as it lives: a later one is ignored until then, and null
// never clears it. A replacement reuses the existing subscriptions.
void QVEventManager::setDelegate(const std::shared_ptr<QVEventManagerDelegate>& delegate) {
    if (!delegate) return;
    bool subscribe = false;
    {
        std::lock_guard lock(delegateMutex_);
        if (delegate_.lock()) return;
        delegate_ = delegate;
        subscribe = subscriptions_.empty();
        if (subscribe) subscriptions_.push_back(nullptr);  // claims the one subscription
    }
    if (!subscribe) return;
    std::weak_ptr<QVEventManager> weak = weak_from_this();
    // Subscribing is done with the lock released and the delegate already stored, so a batch
    // delivered at once finds the delegate and doesn't wait on delegateMutex_.
    auto events = source_.eventsSignal.subscribeNext([weak](const std::vector<QVOrphanEventPtr>& batch) {
        if (auto self = weak.lock()) self->newEventsAtBottom(batch);
    });
    auto picker =
        source_.didReplyToPickerScenarioSignal.subscribeNext([weak](const std::shared_ptr<QVPickerScenario>& scenario) {
            if (auto self = weak.lock()) self->processDidReplyToPickerScenario(scenario);
        });
    std::lock_guard lock(delegateMutex_);
    subscriptions_ = {events, picker};
}

// Queued work holds only a weak reference, so it doesn't keep the manager alive and is skipped
// once the manager is gone.
void QVEventManager::enqueue(std::function<void(QVEventManager&)> work) {
    std::weak_ptr<QVEventManager> weak = weak_from_this();
    sortingQueue_->addOperation([weak, work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
            self->publishState();
        }
    });
}

void QVEventManager::newEventsAtBottom(std::vector<QVOrphanEventPtr> events) {
    // The steps that follow dereference rows without checking, so nulls are dropped here.
    std::erase(events, nullptr);
    enqueue([events = std::move(events)](QVEventManager& self) { self.handleBatch(events); });
}

void QVEventManager::processDidReplyToPickerScenario(const std::shared_ptr<QVPickerScenario>&) {
    if (bottomSpaceMode() == 0) return;
    enqueue([](QVEventManager& self) { self.removeButtonsFromLastActionIfAny(); });
}

void QVEventManager::publishState() { anyEvent_ = listHasEvents(); }

void QVEventManager::handleBatch(std::vector<QVOrphanEventPtr> batch) {
    // Set before any row reaches the delegate, so that a button already has its handler when it is
    // shown.
    for (const auto& row : batch)
        if (auto* action = asAction(row)) action->setCoordinator(coordinator_);

    // The first batch is shown as a whole even if it has one row. After that, a list with rows is
    // added to; an empty one takes a single row by holding or adding it, and two or more rows as a
    // whole.
    if ((isLoaded_ && batch.size() < 2) || listHasEvents()) {
        if (shouldDelayNewEvents(&batch)) {
            handleDelayingEvents(batch);
        } else {
            // The order matters: held rows go on screen before the newer batch, and the typing
            // stub must be in events_ before handleAddingEvents looks for it to replace.
            processDelayedEventsIfAny();
            removeButtonsFromLastActionIfRequired(batch);
            insertTypingEventIfRequired(batch);
            handleAddingEvents(batch);
        }
    } else {
        handleReplacingEvents(batch);
    }
    // Set last, because the decisions above must still see the first batch as the loading one.
    isLoaded_ = true;
}

bool QVEventManager::shouldDelayNewEvents(const std::vector<QVOrphanEventPtr>* batch) const {
    return !isDelayingDisabled_ && isLoaded_ && !listHasEvents() && quickStart() && (!batch || batch->size() == 1);
}

void QVEventManager::handleDelayingEvents(const std::vector<QVOrphanEventPtr>& batch) {
    if (batch.empty()) return;
    const auto& row = batch.front();
    // The host is told when the row arrives, not when it is shown. handleReplacingEvents, which
    // shows it later, doesn't announce rows.
    processEventAsNew(row);
    delayedEvents_.push_back(row);
    // An action row ends the hold at once and takes the rows held before it along.
    if (row->isAction()) {
        processDelayedEventsIfAny();
        return;
    }
    // The hold runs from the first held row; later ones join it without extending it.
    if (delayingTimer_.isValid()) return;
    // The timer only enqueues: the held rows are shown on the sorting queue like any batch.
    std::weak_ptr<QVEventManager> weak = weak_from_this();
    delayingTimer_ = dispatch::Timer::once(kQuickStartHold, dispatch::MainQueue::shared(), [weak] {
        if (auto self = weak.lock()) self->enqueue([](QVEventManager& m) { m.processDelayingEventsTimeout(); });
    });
}

void QVEventManager::processDelayingEventsTimeout() {
    // After the timeout, rows are no longer held, even if the list is still empty.
    isDelayingDisabled_ = true;
    processDelayedEventsIfAny();
}

void QVEventManager::processDelayedEventsIfAny() {
    if (delayedEvents_.empty()) return;
    delayingTimer_.cancel();
    auto held = std::move(delayedEvents_);
    // A moved-from vector has no specified content, so it is cleared explicitly.
    delayedEvents_.clear();
    handleReplacingEvents(held);
}

// Appends the batch to the two lists and shows both as one. An empty batch only brings up the stub
// for an empty chat.
void QVEventManager::handleReplacingEvents(const std::vector<QVOrphanEventPtr>& batch) {
    auto d = delegate();
    if (batch.empty()) {
        if (d) d->showEmptyChatStub();
        return;
    }
    if (d) d->hideEmptyChatStub();
    for (const auto& row : batch) (row->isUnsent() ? localEvents_ : events_).push_back(row);
    std::vector<QVOrphanEventPtr> all = events_;
    all.insert(all.end(), localEvents_.begin(), localEvents_.end());
    // Neighbours as they are shown: the unconfirmed rows after the confirmed ones, wherever their
    // device-made times put them in the store (a clock behind the service's puts a reply made
    // offline before the question it answers).
    for (std::size_t i = 1; i < all.size(); ++i) {
        // For a confirmed question followed by an unsent reply, the question loses its buttons and
        // the reply keeps its avatar flag, as the sides differ. Only the last row can keep
        // buttons.
        const auto& row = all[i];
        const auto& previous = all[i - 1];
        if (row->isOutgoing == previous->isOutgoing) row->setDisplayAvatarIfAvailable(false);
        if (auto* action = asAction(previous)) action->setDisplaysButtons(false);
    }
    if (d) d->show(all, all.size() - 1, false);
}

void QVEventManager::handleAddingEvents(const std::vector<QVOrphanEventPtr>& batch) {
    if (batch.empty()) return;
    if (auto d = delegate()) {
        d->hideEmptyChatStub();
        d->beginTransaction();
    }
    for (const auto& row : batch) {
        processEventAsNew(row);
        if (row->isUnsent()) {
            // An unsent row already on screen is left as it is.
            if (indexOfUUID(localEvents_, row->uuid)) continue;
            checkForNewEvent(row);
            localEvents_.push_back(row);
            // With 3 confirmed rows and this one the second local row, the index is 3 + 2 - 1 = 4.
            if (auto d = delegate()) d->insert(row, events_.size() + localEvents_.size() - 1);
            continue;
        }
        // A typing stub matches whatever row comes, since its uuid isn't that of the real event.
        auto shown = std::find_if(events_.begin(), events_.end(),
                                  [&](const QVOrphanEventPtr& e) { return e->uuid == row->uuid || e->isTypingStub(); });
        if (shown != events_.end()) {
            const auto index = static_cast<std::size_t>(shown - events_.begin());
            auto old = *shown;
            *shown = row;
            if (old->isTypingStub()) {
                // The stub was placed with the right avatar for this position, so the row that
                // takes its place inherits it.
                row->setDisplayAvatarIfAvailable(old->displayAvatarIfAvailable());
                if (auto d = delegate()) d->replace(row, index, old);
            } else {
                keepDisplayFlags(old, row);
                if (auto d = delegate()) d->update(row, index);
            }
            continue;
        }
        // A confirmed row not yet in events_ may be the echo of a local one, which then has to
        // move between the lists.
        auto local = indexOfUUID(localEvents_, row->uuid);
        if (!local) {
            insertWithCheckNewEvent(row);
        } else if (*local == 0) {
            // The oldest unconfirmed row sits right after the confirmed ones: it keeps its place.
            events_.push_back(row);
            localEvents_.erase(localEvents_.begin());
            if (auto d = delegate()) d->update(row, events_.size() - 1);
        } else {
            insertWithCheckNewEvent(row);
            localEvents_.erase(localEvents_.begin() + static_cast<std::ptrdiff_t>(*local));
            // The insert has already moved the local rows down by one. With 3 confirmed rows and
            // local a and b, an echo of b goes in at 3, and the old b is deleted at 1 + 4 = 5.
            if (auto d = delegate()) d->deleteAtIndex(*local + events_.size());
        }
    }
    if (auto d = delegate()) d->commitTransaction();
}

void QVEventManager::insertWithCheckNewEvent(const QVOrphanEventPtr& event) {
    // Must run before the push, because it compares the event with the last confirmed row.
    checkForNewEvent(event);
    events_.push_back(event);
    if (auto d = delegate()) d->insert(event, events_.size() - 1);
}

// A row from the same side as the last confirmed one goes without an avatar, and that last row
// loses its buttons. The first row has no neighbour and keeps its flag.
void QVEventManager::checkForNewEvent(const QVOrphanEventPtr& event) {
    if (events_.empty()) return;
    const auto& last = events_.back();
    if (last->isOutgoing == event->isOutgoing) event->setDisplayAvatarIfAvailable(false);
    if (auto* action = asAction(last); action && action->displaysButtons()) {
        action->setDisplaysButtons(false);
        if (auto d = delegate()) d->update(last, events_.size() - 1);
    }
}

void QVEventManager::removeButtonsFromLastActionIfRequired(const std::vector<QVOrphanEventPtr>& batch) {
    if (batch.size() != 1) return;
    const auto& row = batch.front();
    // An outgoing row that isn't media doesn't clear the buttons here; checkForNewEvent does so if
    // the row is inserted.
    if (row->isOutgoing && !row->isMediaEvent) return;
    if (bottomSpaceMode() != 0) removeButtonsFromLastActionIfAny();
}

void QVEventManager::removeButtonsFromLastActionIfAny() {
    if (events_.empty()) return;
    auto* action = asAction(events_.back());
    if (!action || !action->displaysButtons()) return;
    const auto index = events_.size() - 1;
    QVLogUI("Remove button the the last event at index %li", static_cast<long>(index));
    action->setDisplaysButtons(false);
    if (auto d = delegate()) d->update(events_.back(), index);
}

void QVEventManager::insertTypingEventIfRequired(const std::vector<QVOrphanEventPtr>& batch) {
    if (!isLoaded_ || batch.size() != 1 || batch.front()->isOutgoing) return;
    // One stub at a time, and none straight after an action row.
    if (!events_.empty() && (events_.back()->isTypingStub() || events_.back()->isAction())) return;
    const auto& coming = batch.front();
    auto stub = std::make_shared<QVOrphanActionEvent>();
    stub->setIsTypingStub(true);
    stub->message = "Typing...";
    stub->setDeliveryStatus(QVDeliveryStatusRead);
    // The stub takes the layout of the row about to replace it.
    stub->setPredictedLayout(coming->getLayout());
    // The avatar shows when the stub opens the list or follows an outgoing row, the same rule as
    // in checkForNewEvent, which isn't called for stubs.
    stub->setDisplayAvatarIfAvailable(events_.empty() ? true : events_.back()->isOutgoing);
    auto d = delegate();
    if (d) d->beginTransaction();
    events_.push_back(stub);
    if (d) {
        d->insert(stub, events_.size() - 1);
        d->commitTransaction();
    }
}

// Tells the host about incoming action rows that aren't local ones. The handler is fetched anew
// for each row, so a changed one takes effect at the next event, and either level may be unset.
void QVEventManager::processEventAsNew(const QVOrphanEventPtr& event) {
    if (event->isOutgoing || !event->isAction() || event->isLocalAction()) return;
    if (!source_.onActionEvent) return;
    if (auto handler = source_.onActionEvent()) handler(QVActionEventInfo::infoWithFlowStep(event->flowStep));
}
