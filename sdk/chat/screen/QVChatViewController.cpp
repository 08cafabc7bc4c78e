/*
 * Drives the chat screen. Requests to show, insert, update, replace or delete rows become
 * operations on one layout queue, behind a first operation that waits for the remote settings.
 * Within a transaction a change is only recorded in batchUpdate_, and the commit hands the batch
 * back to batchLayoutUpdate; outside one it goes straight to the list on the main thread. An
 * operation ends when its op->done() is called, and delaying that call is how a change holds back
 * the next. The rest keeps short chats resting at the bottom, shows the connection state in the
 * title and follows theme changes.
 */
#include "sdk/chat/screen/QVChatViewController.h"

#include <mutex>
#include <random>
#include <typeinfo>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/Reachability.h"
#include "platform/rx/Scheduler.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/TextLabel.h"
#include "platform/ui/text/TextLayout.h"
#include "sdk/chat/list/Cell.h"
#include "sdk/chat/rows/QVActionCell.h"
#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/chat/rows/QVImageCell.h"
#include "sdk/chat/rows/QVMessageCell.h"
#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/screen/QVSpinnerTitleView.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/extensions/QVReachability.h"
#include "sdk/core/extensions/QVWeak.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/settings/KYCSettings_Chat.h"
#include "sdk/core/theme/KYCColorConfig.h"

using qv::QVAsyncOperation;
using qv::QVBatchLayoutUpdateInfo;
using qv::QVBatchLayoutUpdateItem;
using qv::QVBatchLayoutUpdateType;

namespace {
// Wait between scrolling to freshly made room and inserting the rows that fill it, used in
// batchLayoutUpdate.
constexpr auto kMakeSpaceDelay = std::chrono::milliseconds(300);
// Wait before a replaced row is morphed, applied when the list has just been scrolled to the
// bottom.
constexpr auto kMorphDelay = std::chrono::milliseconds(250);
constexpr double kMorphDuration = 0.2;
constexpr double kShrinkDuration = 0.2;

// Pauses are computed as fractional seconds, while asyncAfter takes the dispatch clock's own
// duration type.
dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

// Runs on the main thread: at once when already there, else by a synchronous hop.
void onMain(const std::function<void()>& fn) {
    // A synchronous hop from the main thread onto its own queue would wait for itself forever.
    // Since both branches finish before returning, callers may capture locals by reference.
    if (dispatch::isMainThread())
        fn();
    else
        dispatch::mainQueue()->sync(fn);
}
}  // namespace

// Binds the screen to the process-wide session values and engine. The lambdas look these up at
// call time, so an engine created or replaced after the screen was made is still found. A caller
// may pass its own set instead, and most members may be left empty because the screen tests them
// before use.
QVChatScreenServices QVChatScreenServices::standard() {
    QVChatScreenServices s;
    s.settingsReadySignal = [] { return QVSessionValues::settingsReadySignal(); };
    s.settings = [] { return QVSessionValues::settings(); };
    s.colors = [] { return QVSessionValues::colors(); };
    // Engine and mutex are shared pointers because std::function copies its captures: copies of
    // the services draw from one sequence. The lock is needed because std::mt19937 may not be used
    // from several threads at once.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    auto mutex = std::make_shared<std::mutex>();
    s.random = [engine, mutex](unsigned n) {
        std::lock_guard lock(*mutex);
        // Yields 0 to n - 1, so n = 10 gives 0 to 9. Zero is handled apart because n - 1 would
        // wrap to the largest unsigned value.
        return n == 0 ? 0u : std::uniform_int_distribution<unsigned>(0, n - 1)(*engine);
    };
    // Without an engine or socket there is no signal to follow, and setupNetworkStateReporting
    // then relies on reachability changes alone.
    s.socketStateSignal = []() -> std::optional<rx::Signal<unsigned>> {
        auto e = QVEngine::instance();
        auto socket = e ? e->socket() : nullptr;
        if (!socket) return std::nullopt;
        return socket->socketStateSignal();
    };
    // The 0 given without a socket matches no case in reportNetworkState, so the title stays as it
    // is.
    s.socketState = []() -> unsigned {
        auto e = QVEngine::instance();
        auto socket = e ? e->socket() : nullptr;
        return socket ? socket->state() : 0u;
    };
    // The monitor carried by the signal is dropped: subscribers need just the moment of change and
    // read the current value through isReachable.
    s.reachabilitySignal = [] {
        return qv_reachabilitySignal(true).map([](const std::shared_ptr<net::Reachability>&) { return rx::Unit{}; });
    };
    // Takes one reading from a monitor of its own, which is started for the question and stopped
    // again before the answer is returned.
    s.isReachable = [] {
        auto monitor = net::Reachability::create();
        monitor->start();
        const bool reachable = monitor->isReachable();
        monitor->stop();
        return reachable;
    };
    s.stringForKey = [](const std::string& key) -> std::optional<std::string> {
        auto e = QVEngine::instance();
        return e ? e->stringForKey(key) : std::nullopt;
    };
    s.shutdownEngine = [] {
        if (auto e = QVEngine::instance()) e->shutdown();
    };
    s.cellClasses = [] {
        return std::vector<qv::ChatViewController::CellClass>{
            {"QVActionCell", [] { return std::make_shared<QVActionCell>(); }},
            {"QVMessageCell", [] { return std::make_shared<QVMessageCell>(); }},
            {"QVImageCell", [] { return std::make_shared<QVImageCell>(); }}};
    };
    // A typing stub can share the action layout class, so the cast alone would count it as a row
    // with actions.
    s.rowKinds.isActionRow = [](const qv::CellLayout& l) {
        auto* action = dynamic_cast<const QVActionCellLayout*>(&l);
        return action && !action->isTypingStub();
    };
    // Compares the exact dynamic type, so a class derived from QVActionCellLayout does not match
    // here although it passes the cast in isActionRow.
    s.rowKinds.isExactlyActionLayout = [](const qv::CellLayout& l) { return typeid(l) == typeid(QVActionCellLayout); };
    s.rowKinds.typingStubHeight = [] { return QVMessageCellLayout::typingStubHeight(); };
    s.cacheStaticImages = [] { QVMessageCellLayout::cacheStaticImages(); };
    s.rowsStyleDidChange = [](const std::vector<std::shared_ptr<qv::CellLayout>>& layouts) {
        for (const auto& l : layouts)
            if (auto message = std::dynamic_pointer_cast<QVMessageCellLayout>(l))
                message->userInterfaceStyleDidChange();
    };
    return s;
}

// The steps after construction need a shared pointer to the screen, which does not exist yet
// inside the constructor. The order matters: the settings wait is queued before the manager learns
// its delegate, so row changes the manager asks for are queued behind that wait.
std::shared_ptr<QVChatViewController> QVChatViewController::create(std::shared_ptr<QVEventManager> manager,
                                                                   std::optional<ui::AttributedString> attributedTitle,
                                                                   QVChatScreenServices services) {
    std::shared_ptr<QVChatViewController> self(new QVChatViewController(std::move(services)));
    self->batchUpdate_ = std::make_shared<qv::QVBatchLayoutUpdate>(self);
    self->ensureSettingsAreReady();
    if (self->services_.cacheStaticImages) self->services_.cacheStaticImages();
    self->manager_ = std::move(manager);
    if (self->manager_) self->manager_->setDelegate(self);
    self->attributedTitle_ = std::move(attributedTitle);
    return self;
}

QVChatViewController::QVChatViewController(QVChatScreenServices services)
    : services_(std::move(services)), layoutQueue_(dispatch::OperationQueue::create("qv.chat.layout")) {
    setInverted(false);
}

// The list also holds the settings wait, so destroying the screen ends an operation still waiting
// for settings.
QVChatViewController::~QVChatViewController() {
    for (auto& d : subscriptions_) d->dispose();
    QVLogUI("dealloc %@", className());
}

// Mode 2 stands in while there are no settings; the provider set in viewDidLoad uses the same
// value once the screen is gone, so keep the two equal.
long QVChatViewController::bottomSpaceMode() const {
    auto settings = services_.settings ? services_.settings() : nullptr;
    return settings ? settings->chat().bottomSpaceMode() : 2;
}

// An unknown key is shown as its own text instead of leaving the title blank.
std::string QVChatViewController::textForKey(const std::string& key) const {
    auto text = services_.stringForKey ? services_.stringForKey(key) : std::nullopt;
    return text ? *text : key;
}

// Turns a random draw into seconds: r = 0 gives 0.1, r = 9 gives 0.19 and r = 49 gives 0.59.
double QVChatViewController::typingPause(unsigned r) {
    return static_cast<double>(static_cast<float>(r) / 100.0f) + 0.1;
}

// ---- the layout queue ----

void QVChatViewController::enqueue(
    std::function<void(QVChatViewController&, const std::shared_ptr<QVAsyncOperation>&)> work) {
    // The screen owns the queue and the queue holds its operations, so a strong capture would keep
    // all of them alive in a circle. Work passed here must reach op->done() on every path, early
    // returns included, or the operation stays open.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    layoutQueue_->addOperation(QVAsyncOperation::operationWithBlock(
        [weakSelf, work = std::move(work)](const std::shared_ptr<QVAsyncOperation>& op) {
            auto self = qv_lock<QVChatViewController>(weakSelf);
            // The screen has gone: the operation is still finished, so the queue can run out and
            // be released.
            if (!self) {
                op->done();
                return;
            }
            work(*self, op);
        }));
}

// Queues an operation that ends when the settings signal completes. Without a signal source an
// empty signal is used, which completes at once, so the queue does not stall.
void QVChatViewController::ensureSettingsAreReady() {
    auto ready = services_.settingsReadySignal ? services_.settingsReadySignal() : rx::Signal<rx::Unit>::empty();
    // Disposed with the screen: a wait for settings that never come otherwise kept its
    // subscription, its operation and the layout queue running it for good.
    auto wait = rx::SerialDisposable::create();
    // Registered before the operation starts, so the destructor has something to dispose even when
    // the wait has not begun.
    subscriptions_.push_back(wait);
    layoutQueue_->addOperation(
        QVAsyncOperation::operationWithBlock([ready, wait](const std::shared_ptr<QVAsyncOperation>& op) {
            QVLog("Wait for remote settings to be applied - START");
            // The queue keeps the running operation; the subscription only points back at it, so
            // a wait that never ends holds nothing (the operation held the signal that held it).
            auto finish = [weak = std::weak_ptr<QVAsyncOperation>(op)] {
                QVLog("Wait for remote settings to be applied - DONE");
                if (auto op = weak.lock()) op->done();
            };
            // Values are ignored; completion and error both end the wait, so failed settings do
            // not block the chat.
            auto subscription = ready.subscribe(
                {}, [finish](const auto&) { finish(); }, finish);
            // A screen gone before the settings came ends the wait, so its queue lets it go.
            wait->set(rx::Disposable::create([subscription, weak = std::weak_ptr<QVAsyncOperation>(op)] {
                subscription->dispose();
                if (auto op = weak.lock()) op->done();
            }));
        }));
}

// Begin and commit travel through the same queue as the row changes, which keeps their order. For
// begin, insert, insert, commit, both inserts find the transaction open and end up in one batch.
void QVChatViewController::beginTransaction() {
    enqueue([](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        self.batchUpdate_->begin();
        op->done();
    });
}

// The operation is finished from the commit's completion handler, after the batch has been shown
// and its delay has passed, so changes queued later do not touch the list midway.
void QVChatViewController::commitTransaction() {
    enqueue([](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        self.batchUpdate_->commitWithCompletionHandler([op](bool) { op->done(); });
    });
}

// Replaces the whole list. The layouts are built here on the queue, and the main thread is used
// just for the swap. The list ends at its bottom whatever `index` says, since that value is merely
// logged.
void QVChatViewController::show(const std::vector<QVOrphanEventPtr>& events, std::size_t index, bool animated) {
    enqueue([events, index, animated](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        std::vector<std::shared_ptr<qv::CellLayout>> layouts;
        // Null events and events without a layout are dropped, so row numbers count the remaining
        // layouts and not the events.
        for (const auto& e : events)
            if (auto l = e ? e->getLayout() : nullptr) layouts.push_back(std::move(l));
        QVLogUI("show %lu rows, scroll to %lu", layouts.size(), index);
        onMain([&] {
            // The old rows have to go first, as the new ones are inserted from index 0 and would
            // otherwise land in front of them.
            self.layouts().clear();
            self.view();
            self.view()->layoutIfNeeded();
            // Every new row goes to its own position: three layouts get 0, 1 and 2.
            std::vector<size_t> indexes(layouts.size());
            for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
            std::weak_ptr<ViewController> weakSelf = self.weak_from_this();
            // Resizing and scrolling wait until the rows are in, because both depend on the
            // content height. The operation ends here too, even if the screen has gone.
            self.insertLayouts(layouts, indexes, animated, [weakSelf, animated, op] {
                if (auto me = qv_lock<QVChatViewController>(weakSelf)) {
                    me->shrinkToSizeIfNeeded(animated);
                    me->scrollToBottom(animated);
                }
                op->done();
            });
        });
    });
}

void QVChatViewController::insert(const QVOrphanEventPtr& event, std::size_t index) {
    enqueue([event, index](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        self.insertOnLayoutQueue(event, index, op);
    });
}

// Adds one row, recorded in an open transaction or placed directly. A typing stub also brings a
// pause that holds back whatever follows, so the stub stays visible for a moment before an answer
// can replace it.
void QVChatViewController::insertOnLayoutQueue(const QVOrphanEventPtr& event, std::size_t index,
                                               const std::shared_ptr<QVAsyncOperation>& op) {
    std::shared_ptr<qv::CellLayout> layout = event ? event->getLayout() : nullptr;
    if (!layout) {  // a view-model without a row: nothing to show
        op->done();
        return;
    }
    const bool stub = event->isTypingStub();
    // The list's layout is read on the main thread, and view() comes first so that the view is
    // loaded before its layout is asked.
    const bool anyAction = dispatch::mainQueue()->syncResult([this] {
        view();
        return collectionLayout()->hasAnyAction();
    });
    // The bound matters for stubs alone, as other rows get no pause. A stub draws from 0 to 9 (0.1
    // to 0.19 s) in a chat without action rows and from 0 to 49 (0.1 to 0.59 s) once there is one.
    const unsigned n = anyAction ? 50 : (stub ? 10 : 50);
    const unsigned r = services_.random ? services_.random(n) : 0;
    double pause = stub ? typingPause(r) : 0;
    // A stub arriving off screen stops the queue after the current operation; viewWillAppear
    // resumes it. The extra quarter second gives the user time to see the stub on return: a draw
    // of 9 makes 0.19 + 0.25 = 0.44 s.
    if (stub && isOffScreen_) {
        pause += 0.25;
        layoutQueue_->setSuspended(true);  // until the screen is shown again
    }
    // The row is merely recorded, so the operation can end at once; the pause travels with the
    // batch and showBatchAnimated waits it out. Here scrolling to the bottom is requested
    // outright, while the direct path below leaves it to keepAtBottom_.
    if (batchUpdate_->isInTransaction()) {
        batchUpdate_->setAnimated();
        batchUpdate_->setNeedsScrollToBottom();
        batchUpdate_->setDelayAfter(pause);
        batchUpdate_->insertLayout(layout, static_cast<std::int64_t>(index));
        op->done();
        return;
    }
    onMain([&] {
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        insertLayouts({layout}, {index}, false, [weakSelf, pause, op] {
            if (auto me = qv_lock<QVChatViewController>(weakSelf)) me->scrollToBottomIfNeeded(true);
            // Finishing late is what makes the next queued change wait. For rows other than stubs
            // the pause is 0 and this just passes through the main queue once.
            dispatch::mainQueue()->asyncAfter(seconds(pause), [op] { op->done(); });
        });
    });
}

void QVChatViewController::update(const QVOrphanEventPtr& event, std::size_t index) {
    enqueue([event, index](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        self.updateOnLayoutQueue(event, index, nullptr, op);
    });
}

void QVChatViewController::replace(const QVOrphanEventPtr& event, std::size_t index, const QVOrphanEventPtr& replaced) {
    enqueue([event, index, replaced](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        self.updateOnLayoutQueue(event, index, replaced, op);
    });
}

// Serves both update, which passes no replaced event, and replace. The replaced event matters
// inside a transaction alone; outside one the row is updated in the same way for both.
void QVChatViewController::updateOnLayoutQueue(const QVOrphanEventPtr& event, std::size_t index,
                                               const QVOrphanEventPtr& replaced,
                                               const std::shared_ptr<QVAsyncOperation>& op) {
    std::shared_ptr<qv::CellLayout> layout = event ? event->getLayout() : nullptr;
    if (!layout) {
        op->done();
        return;
    }
    if (batchUpdate_->isInTransaction()) {
        batchUpdate_->setAnimated();
        // A stub giving way to an event that may take its place is recorded as a replacement,
        // which morphs the visible cell. Other changes are recorded as updates, which reload it.
        // The event is known to be non-null here, as it supplied the layout.
        if (replaced && replaced->isTypingStub() && event->couldReplaceTypingStub()) {
            batchUpdate_->setNeedsScrollToBottom();
            batchUpdate_->replaceLayout(layout, static_cast<std::int64_t>(index));
        } else {
            batchUpdate_->updateLayout(layout, static_cast<std::int64_t>(index));
        }
        op->done();
        return;
    }
    onMain([&] { updateLayout(index, layout, false, [op](bool) { op->done(); }); });
}

// Outside a transaction the operation ends as soon as the deletion has been started; it does not
// wait for a completion as the other changes do.
void QVChatViewController::deleteAtIndex(std::size_t index) {
    enqueue([index](QVChatViewController& self, const std::shared_ptr<QVAsyncOperation>& op) {
        if (self.batchUpdate_->isInTransaction()) {
            self.batchUpdate_->setAnimated();
            self.batchUpdate_->deleteLayoutAtIndex(static_cast<std::int64_t>(index));
        } else {
            onMain([&] { self.deleteLayouts({index}, true); });
        }
        op->done();
    });
}

// ---- showing a committed batch (main thread) ----

void QVChatViewController::batchLayoutUpdate(qv::QVBatchLayoutUpdate&, std::shared_ptr<QVBatchLayoutUpdateInfo> info,
                                             std::function<void(bool)> completion) {
    // Loads the view if the batch arrives before the screen was shown. From here on every path has
    // to call the completion once, since the commit operation ends with it.
    view();
    if (!info->hasItems()) {
        QVLogUI("batchUpdate SKIPPED");
        completion(true);
        return;
    }
    // The rows are changed without telling the list about single items, so the layout is prepared
    // and the list reloaded afterwards. Scrolling comes last because it needs the final content
    // height. The batch's delay is not waited for on this path.
    if (!info->animated()) {
        QVLogUI("batchUpdate NON ANIMATED");
        applyBatchLayoutUpdates(*info, false);
        collectionLayout()->prepareLayout();
        collectionView()->reloadData();
        collectionView()->layoutIfNeeded();
        if (info->needsScrollToBottom()) scrollToBottom(false);
        completion(true);
        return;
    }
    QVLogUI("batchUpdate ANIMATED");
    const QVBatchLayoutUpdateItem& first = info->items().front();
    // When a batch begins with an insertion for which the layout made room, an empty update lets
    // that room take effect, the list scrolls to it, and the rows are shown 300 ms later. Just the
    // first item is asked. The list is not empty here, as hasItems was checked above.
    if (first.type == QVBatchLayoutUpdateType::Insert && collectionLayout()->makeEnoughSpaceForLayout(first.layout)) {
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        collectionView()->performBatchUpdates({}, [weakSelf, info, completion](bool) {
            auto me = qv_lock<QVChatViewController>(weakSelf);
            // Reports false when the screen has gone, so whoever waits for the batch is still
            // answered.
            if (!me) return completion(false);
            me->scrollToBottom(true);
            dispatch::mainQueue()->asyncAfter(kMakeSpaceDelay, [weakSelf, info, completion] {
                auto again = qv_lock<QVChatViewController>(weakSelf);
                if (!again) return completion(false);
                again->showBatchAnimated(info, completion);
            });
        });
        return;
    }
    showBatchAnimated(info, std::move(completion));
}

// Applies the rows inside one list update, then scrolls, morphs replaced rows, and finally waits
// out the batch's delay. Each stage starts from the completion of the one before.
void QVChatViewController::showBatchAnimated(const std::shared_ptr<QVBatchLayoutUpdateInfo>& info,
                                             std::function<void(bool)> completion) {
    QVLogUI("batchUpdate performBatchUpdates - BEGIN");
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // The update block captures by reference and so must run during this call; the completion runs
    // later and captures by value, with a weak pointer to the screen.
    collectionView()->performBatchUpdates(
        [&] {
            applyBatchLayoutUpdates(*info, true);
            QVLogUI("batchUpdate performBatchUpdates - END");
        },
        [weakSelf, info, completion](bool) {
            QVLogUI("batchUpdate performBatchUpdates - COMPLETION");
            auto me = qv_lock<QVChatViewController>(weakSelf);
            if (!me) return completion(false);
            // Whether the list scrolled is passed on, because a morph has to wait for the
            // scrolling.
            const bool scrolled = info->needsScrollToBottom() ? me->scrollToBottom(true) : false;
            me->applyPossibleReplacements(info->replacingItems(), scrolled, [info, completion](bool finished) {
                // Carries the typing pause recorded by insertOnLayoutQueue. As the commit
                // operation stays open until then, a 0.19 s pause delays the next queued change by
                // that long.
                const double delay = info->delayAfter();
                dispatch::mainQueue()->asyncAfter(seconds(delay), [delay, finished, completion] {
                    QVLogUI("batchUpdate ANIMATED - DONE after delay %f", delay);
                    completion(finished);
                });
            });
        });
}

// Changes the stored layouts item by item in recorded order and, when animated, reports the same
// changes to the list. Without animation the list is left alone because the caller reloads it as a
// whole. An insert or update that yields no paths is not reported either.
void QVChatViewController::applyBatchLayoutUpdates(const QVBatchLayoutUpdateInfo& info, bool animated) {
    auto& view = *collectionView();
    for (const QVBatchLayoutUpdateItem& item : info.items()) {
        const size_t index = static_cast<size_t>(item.index);
        switch (item.type) {
            case QVBatchLayoutUpdateType::Insert:
                if (auto paths = insertLayouts({item.layout}, {index}); paths && animated) view.insertItems(*paths);
                break;
            case QVBatchLayoutUpdateType::Update:
                if (auto paths = updateLayout(index, item.layout); paths && animated) view.reloadItems(*paths);
                break;
            case QVBatchLayoutUpdateType::Replace:
                // The list is deliberately not told: a reload would swap the cell at once and
                // leave morphReplacements nothing to animate.
                updateLayout(index, item.layout);  // the visible cell is morphed afterwards
                break;
            case QVBatchLayoutUpdateType::Delete:
                // An index past the end is skipped: with three rows, deleting index 3 changes
                // neither the layouts nor the list.
                if (index >= layouts().size()) break;
                if (auto paths = deleteLayouts({index}); animated) view.deleteItems(paths);
                break;
        }
    }
}

// Without replacements it finishes at once. After a scroll it waits 250 ms, so that the morph does
// not run against the moving list.
void QVChatViewController::applyPossibleReplacements(std::vector<QVBatchLayoutUpdateItem> items, bool didScrollToBottom,
                                                     std::function<void(bool)> completion) {
    if (items.empty()) return completion(true);
    if (!didScrollToBottom) return morphReplacements(items, std::move(completion));
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    dispatch::mainQueue()->asyncAfter(kMorphDelay, [weakSelf, items = std::move(items), completion] {
        auto me = qv_lock<QVChatViewController>(weakSelf);
        if (!me) return completion(false);
        me->morphReplacements(items, completion);
    });
}

void QVChatViewController::morphReplacements(const std::vector<QVBatchLayoutUpdateItem>& items,
                                             std::function<void(bool)> completion) {
    std::vector<std::pair<std::shared_ptr<qv::Cell>, std::shared_ptr<qv::CellLayout>>> pairs;
    // Brings the cells up to date first, since the loop looks them up by row.
    collectionView()->layoutIfNeeded();
    for (const auto& item : items) {
        const size_t index = static_cast<size_t>(item.index);
        auto cell = std::dynamic_pointer_cast<qv::Cell>(collectionView()->cellForItem(index));
        auto layout = index < layouts().size() ? layouts()[index] : nullptr;
        // A row without a cell at the moment, or an index past the end, is left out of the
        // animation; its new layout was already stored by applyBatchLayoutUpdates.
        if (cell && layout) pairs.emplace_back(std::move(cell), std::move(layout));
    }
    if (pairs.empty()) return completion(true);
    // Preparation happens before the animation block so that it is not animated itself; the layout
    // switch and the finishing step inside the block are.
    for (auto& [cell, layout] : pairs) cell->prepareForAnimatedLayoutChange(layout);
    ui::View::animate(
        kMorphDuration,
        [&] {
            for (auto& [cell, layout] : pairs) {
                cell->setLayout(layout);
                cell->finalizeAnimatedLayoutChange();
            }
        },
        std::move(completion));
}

// ---- scrolling and shrinking ----

bool QVChatViewController::scrollToBottom(bool animated) {
    // Asking for the bottom also makes later rows follow it, until the user scrolls away. If all
    // rows fit and adjusting the inset moved them, there is nothing left to scroll.
    keepAtBottom_ = true;
    if (shrinkToSizeIfNeeded(animated)) return true;
    return ChatViewController::scrollToBottom(animated);
}

void QVChatViewController::scrollToBottomIfNeeded(bool animated) {
    if (keepAtBottom_) scrollToBottom(animated);
}

// Pushes a short chat down by giving the list a larger top inset. With 600 points visible and 400
// of content the shrink is 200; under an 88 point top guide the inset becomes max(88, 200) = 200.
// Content taller than 600 gives shrink 0 and an inset of 88. Settings that start the chat from the
// top switch this off.
bool QVChatViewController::shrinkToSizeIfNeeded(bool animated) {
    auto settings = services_.settings ? services_.settings() : nullptr;
    if (settings && settings->chat().startFromTop()) return false;
    auto& cv = *collectionView();
    ui::EdgeInsets insets = cv.contentInset();
    // Measured on the superview, because the list's own frame changes while its top edge is being
    // animated below.
    const ui::View* superview = cv.superview();
    const double visible = (superview ? superview->bounds().height() : 0) - insets.bottom;
    const double content = collectionLayout()->collectionViewContentSize().height;
    const bool fits = visible >= content;
    const double shrink = fits ? std::max(0.0, visible - content) : 0;
    setMinTopInset(shrink);
    const double top = std::max(topLayoutGuideLength(), minTopInset());
    bool changed = false;
    if (top != insets.top) {
        changed = true;
        // The inset is traded for a frame offset so that the move can be animated. Going from 300
        // to 200, the list's edge is first set to 300 with no top inset, which looks the same,
        // then slides to 200. The completion puts the edge back to 0, lowers the offset by 200 and
        // sets the inset to 200.
        if (animated) {
            setTopConstant(insets.top);
            ui::EdgeInsets zeroTop = insets;
            zeroTop.top = 0;
            setCollectionViewContentInset(zeroTop, false);
            containerView()->layoutIfNeeded();
            std::weak_ptr<ViewController> weakSelf = weak_from_this();
            ui::View::animate(
                kShrinkDuration,
                [&] {
                    setTopConstant(shrink);
                    containerView()->layoutIfNeeded();
                },
                [weakSelf, insets, top](bool) mutable {
                    auto me = qv_lock<QVChatViewController>(weakSelf);
                    if (!me) return;
                    // The list's edge goes back to the top and its offset takes the difference, so
                    // the rows stay where the animation left them. The insets come after the new
                    // frame: their offset bounds depend on the list's height.
                    auto& list = *me->collectionView();
                    const ui::Point offset = list.contentOffset();
                    // Read back instead of reusing `shrink`, as another call may have moved the
                    // edge while the animation ran.
                    const double edge = me->topConstant();
                    me->setTopConstant(0);
                    me->containerView()->layoutIfNeeded();
                    list.setContentOffset({offset.x, offset.y - edge}, false);
                    insets.top = top;
                    me->setCollectionViewContentInset(insets, true);
                });
        } else {
            ui::EdgeInsets next = insets;
            next.top = top;
            setCollectionViewContentInset(next, false);
        }
    }
    QVLogUI("shrink %f top %f (was %f) animated %d fits %d changed %d", shrink, top, insets.top, animated, fits,
            changed);
    // False when the content is too tall, even if the inset changed, so that scrollToBottom goes
    // on to scroll.
    return fits && changed;
}

void QVChatViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    if (&scrollView != collectionView().get()) return;
    // Scrolling started by code is ignored; otherwise an animated scroll on its way down would
    // clear the flag it depends on.
    if (!scrollView.isTracking() && !scrollView.isDragging() && !scrollView.isDecelerating()) return;
    // Within 10 points of the end counts as the bottom: with 1000 points of content in a 600 point
    // list, an offset of 390 or more keeps new rows in view.
    keepAtBottom_ = scrollView.contentOffset().y >= scrollView.contentSize().height - scrollView.frame().height() - 10;
}

// ---- title ----

void QVChatViewController::setupNetworkStateReporting() {
    // Reporting is on unless the settings turn it off; missing settings leave it on.
    auto settings = services_.settings ? services_.settings() : nullptr;
    if (settings && !settings->chat().reportNetworkState()) return;
    spinnerTitleView_ = std::make_shared<QVSpinnerTitleView>();
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    auto report = [weakSelf](unsigned state) {
        if (auto me = qv_lock<QVChatViewController>(weakSelf)) me->reportNetworkState(state);
    };
    if (auto states = services_.socketStateSignal ? services_.socketStateSignal() : std::nullopt)
        subscriptions_.push_back(states->deliverOn(rx::Scheduler::main()).subscribeNext(report));
    if (services_.reachabilitySignal) {
        // A reachability change says nothing about the socket, so the state is read anew when the
        // change arrives. Both sources are delivered on the main thread because the report changes
        // the navigation bar.
        auto state = services_.socketState;
        subscriptions_.push_back(services_.reachabilitySignal()
                                     .deliverOn(rx::Scheduler::main())
                                     .subscribeNext([report, state](const rx::Unit&) { report(state ? state() : 0); }));
    }
}

void QVChatViewController::reportNetworkState(unsigned state) {
    // Without a way to ask, the network counts as reachable. State 1 then shows a spinner with
    // either text, 2 shows it just without a network, and 8 and 32 restore the title regardless.
    // Other values leave the title untouched.
    const bool reachable = services_.isReachable ? services_.isReachable() : true;
    switch (state) {
        case 1:
            showSpinnerWithTitle(textForKey(reachable ? "state_connecting" : "state_waiting_for_network"));
            break;
        case 2:
            if (reachable)
                hideSpinner();
            else
                showSpinnerWithTitle(textForKey("state_waiting_for_network"));
            break;
        case 8:
        case 32:
            hideSpinner();
            break;
        default:
            break;
    }
}

void QVChatViewController::showSpinnerWithTitle(const std::string& title) {
    if (!spinnerTitleView_) spinnerTitleView_ = std::make_shared<QVSpinnerTitleView>();
    spinnerTitleView_->titleLabel().setText(title);
    // The size follows the text, so it is fitted after each new title and before the bar takes the
    // view.
    spinnerTitleView_->sizeToFit();
    spinnerTitleView_->layoutIfNeeded();
    navigationItem().titleView = spinnerTitleView_;
    if (auto nav = navigationController()) nav->refreshBar();
}

void QVChatViewController::hideSpinner() { setupAttributedTitleLabel(); }

// Also the way back from the spinner: the title view is rebuilt from attributedTitle_, or cleared
// when there is none, and the bar is refreshed to pick it up.
void QVChatViewController::setupAttributedTitleLabel() {
    if (attributedTitle_) {
        auto label = std::make_shared<ui::TextLabel>();
        // An unlimited width keeps the title from wrapping before sizeToFit measures it.
        auto container = ui::TextContainer::withWidth(std::numeric_limits<double>::max());
        auto layout = ui::TextLayout::make(container, titleWithThemeDefaults(*attributedTitle_));
        label->setTextLayout(layout);
        label->sizeToFit();
        navigationItem().titleView = label;
    } else {
        navigationItem().titleView = nullptr;
    }
    if (auto nav = navigationController()) nav->refreshBar();
}

ui::AttributedString QVChatViewController::titleWithThemeDefaults(const ui::AttributedString& title) const {
    // As a label shows attributed text: what the host's attributes leave out comes from the bar's
    // title attributes (the theme's title colour, light or dark).
    auto colors = services_.colors ? services_.colors() : nullptr;
    const auto themed = colors ? colors->navigationTitleTextAttributes() : std::nullopt;
    if (!themed) return title;
    ui::TextAttributes defaults;
    defaults.foregroundColor = themed->foregroundColor;
    ui::AttributedString out;
    // Each run's own attributes win over the theme. In a title with a red run and an uncoloured
    // one, the red stays and the other takes the theme's title colour.
    for (const auto& run : title.runs())
        out.append(title.text().substr(run.range.location, run.range.length), run.attributes.mergedOver(defaults));
    return out;
}

void QVChatViewController::userInterfaceStyleDidChange() {
    onMain([this] {
        // The shared row images are made for the style the screen now shows.
        const ui::Window* window = isViewLoaded() ? view()->window() : nullptr;
        // Stays in force until the end of the block, so the images, the rows and the reload all
        // work with the window's style. The images come first, before the rows are told of the
        // change.
        ui::ScopedTraitCollection traits(window ? window->traitCollection() : ui::TraitCollection::current());
        if (services_.cacheStaticImages) services_.cacheStaticImages();
        if (services_.rowsStyleDidChange) services_.rowsStyleDidChange(layouts());
        collectionView()->reloadData();
    });
}

// ---- values and life cycle ----

double QVChatViewController::chatInputContainerViewDefaultHeight() const {
    // Reserves just the bottom safe area of the key window, or nothing when there is no such
    // window.
    const ui::Window* key = ui::Window::keyWindow();
    return key ? key->safeAreaInsetsOfWindow().bottom : 0;
}

std::vector<qv::ChatViewController::CellClass> QVChatViewController::chatItemCellClasses() const {
    return services_.cellClasses ? services_.cellClasses() : std::vector<CellClass>{};
}

void QVChatViewController::viewDidLoad() {
    ChatViewController::viewDidLoad();
    auto colors = services_.colors ? services_.colors() : nullptr;
    const std::optional<ui::Color> background = colors ? colors->chatBackground() : std::nullopt;
    collectionView()->setBackgroundColor(background);
    view()->setBackgroundColor(background);
    containerView()->setBackgroundColor(background);
    // Row kinds and the bottom space provider are set before shrinkToSizeIfNeeded below, which
    // asks the layout for its content height.
    collectionLayout()->setRowKinds(services_.rowKinds);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    collectionLayout()->setBottomSpaceModeProvider([weakSelf] {
        auto me = qv_lock<QVChatViewController>(weakSelf);
        return me ? me->bottomSpaceMode() : 2L;
    });
    // Comes after the colours, because the cover copies the list's background.
    coverBottomEdgeIfRequired();
    shrinkToSizeIfNeeded(false);
    setupAttributedTitleLabel();
    setupNetworkStateReporting();
    lastStyle_ = currentStyle();
}

void QVChatViewController::coverBottomEdgeIfRequired() {
    // The strip below the safe area gets the chat background.
    auto cover = std::make_shared<ui::View>();
    cover->setBackgroundColor(collectionView()->backgroundColor());
    // Touches on the strip pass through to what lies beneath it.
    cover->setUserInteractionEnabled(false);
    const double inset = view()->safeAreaInsets().bottom;
    const ui::Rect b = containerView()->bounds();
    // With bounds 800 high and an inset of 34, the strip starts at 766. viewDidLayoutSubviews
    // repeats this sum, as the inset can change after loading.
    cover->setFrame({0, b.height() - inset, b.width(), inset});
    cover->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    containerView()->addSubview(cover);
    bottomCover_ = cover;
}

void QVChatViewController::viewWillAppear(bool animated) {
    // The connection state and the title live in the navigation bar, so a hidden one is brought
    // back.
    if (auto nav = navigationController(); nav && nav->isNavigationBarHidden())
        nav->setNavigationBarHidden(false, animated);
    isOffScreen_ = false;
    // Releases the queue if a typing stub suspended it while the screen was away.
    layoutQueue_->setSuspended(false);
}

// Just notes the fact; the queue goes on until a typing stub arrives, and insertOnLayoutQueue
// suspends it then.
void QVChatViewController::viewWillDisappear(bool) { isOffScreen_ = true; }

void QVChatViewController::willMoveToParentViewController(ui::ViewController* parent) {
    // A null parent means the screen is being taken out of its container, which ends the chat
    // session.
    if (!parent && services_.shutdownEngine) services_.shutdownEngine();
}

void QVChatViewController::viewDidLayoutSubviews() {
    QVLogUI("viewDidLayoutSubviews");
    ChatViewController::viewDidLayoutSubviews();
    if (bottomCover_) {
        const double inset = view()->safeAreaInsets().bottom;
        const ui::Rect b = containerView()->bounds();
        bottomCover_->setFrame({0, b.height() - inset, b.width(), inset});
    }
    // The height or the top guide may have changed, so the inset is worked out again, without
    // animation because this is part of a layout pass.
    shrinkToSizeIfNeeded(false);
    if (auto label = std::dynamic_pointer_cast<ui::TextLabel>(navigationItem().titleView)) label->sizeToFit();
}

ui::InterfaceStyle QVChatViewController::currentStyle() {
    // Asks isViewLoaded first, as calling view() would load the view merely to read a style. The
    // window's traits take precedence over the current ones.
    const ui::Window* window = isViewLoaded() ? view()->window() : nullptr;
    return (window ? window->traitCollection() : ui::TraitCollection::current()).userInterfaceStyle;
}

void QVChatViewController::traitCollectionDidChange() {
    const ui::InterfaceStyle style = currentStyle();
    // Traits can change for other reasons, so images and rows are redone when the style really
    // differs. Before viewDidLoad has stored a style there is nothing to compare, and the new one
    // is just remembered.
    if (lastStyle_ && *lastStyle_ != style) userInterfaceStyleDidChange();
    lastStyle_ = style;
}
