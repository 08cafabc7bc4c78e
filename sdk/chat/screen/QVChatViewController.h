#pragma once
// The chat screen: the list of chat rows, driven by the event list manager. Each reported change
// becomes one operation on a serial layout queue, behind a first one that waits for the remote
// settings, so changes are shown strictly one after another, each waiting for the animations and
// pauses of the one before; the changes of a transaction are collected by the batch engine and
// shown as one animated batch. Around the list: content kept at the bottom edge while shorter than
// the screen, the newest row kept in view, typing stubs shown for a short random time, the
// connection state in the title, and the session ended when the screen leaves its stack.
//
//   auto chat = QVChatViewController::create(manager, title);  // the manager starts delivering
//   navigationController->pushViewController(chat, false);
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rx/Disposable.h"
#include "platform/rx/Signal.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/chat/list/ChatViewController.h"
#include "sdk/chat/list/QVAsyncOperation.h"
#include "sdk/chat/list/QVBatchLayoutUpdate.h"
#include "sdk/core/events/QVEventManagerDelegate.h"

namespace dispatch {
class OperationQueue;
}
class KYCColorConfig;
class KYCSettings;
class QVEventManager;
class QVSpinnerTitleView;

// What the screen reads of the session; standard() reads the session values and the current engine.
struct QVChatScreenServices {
    std::function<rx::Signal<rx::Unit>()> settingsReadySignal;
    std::function<std::shared_ptr<KYCSettings>()> settings;
    std::function<std::shared_ptr<KYCColorConfig>()> colors;
    // A uniformly random integer from 0 to n - 1.
    std::function<unsigned(unsigned n)> random;
    // The current engine's socket: its state signal (none without a socket) and state (0 without one).
    std::function<std::optional<rx::Signal<unsigned>>()> socketStateSignal;
    std::function<unsigned()> socketState;
    // Sends at once and on every change; the value is unused, the screen asks isReachable().
    std::function<rx::Signal<rx::Unit>()> reachabilitySignal;
    std::function<bool()> isReachable;
    std::function<std::optional<std::string>(const std::string& key)> stringForKey;
    // Ends the verification session.
    std::function<void()> shutdownEngine;
    // The row classes: their cells, kinds and appearance refresh.
    std::function<std::vector<qv::ChatViewController::CellClass>()> cellClasses;
    qv::ChatRowKinds rowKinds;
    std::function<void()> cacheStaticImages;
    std::function<void(const std::vector<std::shared_ptr<qv::CellLayout>>& layouts)> rowsStyleDidChange;

    static QVChatScreenServices standard();
};

class QVChatViewController : public qv::ChatViewController,
                             public QVEventManagerDelegate,
                             public qv::QVBatchLayoutUpdateDelegate {
public:
    // Makes the screen, queues the settings wait and becomes the manager's delegate (a null
    // manager: the caller drives the delegate operations itself).
    static std::shared_ptr<QVChatViewController> create(
        std::shared_ptr<QVEventManager> manager, std::optional<ui::AttributedString> attributedTitle = std::nullopt,
        QVChatScreenServices services = QVChatScreenServices::standard());
    ~QVChatViewController() override;
    std::string className() const override { return "QVChatViewController"; }

    // ---- QVEventManagerDelegate (any thread; each queues one operation) ----
    void beginTransaction() override;
    void commitTransaction() override;
    void show(const std::vector<QVOrphanEventPtr>& events, std::size_t index, bool animated) override;
    void update(const QVOrphanEventPtr& event, std::size_t index) override;
    void replace(const QVOrphanEventPtr& event, std::size_t index, const QVOrphanEventPtr& replaced) override;
    void insert(const QVOrphanEventPtr& event, std::size_t index) override;
    void deleteAtIndex(std::size_t index) override;
    void hideEmptyChatStub() override {}
    void showEmptyChatStub() override {}

    // ---- QVBatchLayoutUpdateDelegate (main thread) ----
    void batchLayoutUpdate(qv::QVBatchLayoutUpdate& update, std::shared_ptr<qv::QVBatchLayoutUpdateInfo> info,
                           std::function<void(bool finished)> completion) override;

    // Marks keepAtBottom; a shrink that changed the insets counts as the scroll.
    bool scrollToBottom(bool animated) override;
    void scrollToBottomIfNeeded(bool animated);
    bool shrinkToSizeIfNeeded(bool animated);
    void reportNetworkState(unsigned state);
    void showSpinnerWithTitle(const std::string& title);
    void hideSpinner();
    void setupAttributedTitleLabel();
    ui::AttributedString titleWithThemeDefaults(const ui::AttributedString& title) const;
    void userInterfaceStyleDidChange();

    double chatInputContainerViewDefaultHeight() const override;
    std::vector<CellClass> chatItemCellClasses() const override;
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return 2; }
    unsigned preferredInterfaceOrientationForPresentation() const { return 1; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void willMoveToParentViewController(ui::ViewController* parent) override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange() override;

    bool keepAtBottom() const { return keepAtBottom_; }
    bool isOffScreen() const { return isOffScreen_; }
    const std::shared_ptr<dispatch::OperationQueue>& layoutQueue() const { return layoutQueue_; }
    const std::shared_ptr<qv::QVBatchLayoutUpdate>& batchUpdate() const { return batchUpdate_; }
    const std::shared_ptr<QVSpinnerTitleView>& spinnerTitleView() const { return spinnerTitleView_; }
    const std::shared_ptr<QVEventManager>& manager() const { return manager_; }

    // The typing pause in seconds: r / 100 (single precision) + 0.1, plus 0.25 off screen.
    static double typingPause(unsigned r);

protected:
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

private:
    explicit QVChatViewController(QVChatScreenServices services);
    void ensureSettingsAreReady();
    void enqueue(std::function<void(QVChatViewController& self, const std::shared_ptr<qv::QVAsyncOperation>& op)> work);
    void insertOnLayoutQueue(const QVOrphanEventPtr& event, std::size_t index,
                             const std::shared_ptr<qv::QVAsyncOperation>& op);
    void updateOnLayoutQueue(const QVOrphanEventPtr& event, std::size_t index, const QVOrphanEventPtr& replaced,
                             const std::shared_ptr<qv::QVAsyncOperation>& op);
    void showBatchAnimated(const std::shared_ptr<qv::QVBatchLayoutUpdateInfo>& info,
                           std::function<void(bool)> completion);
    void applyBatchLayoutUpdates(const qv::QVBatchLayoutUpdateInfo& info, bool animated);
    void applyPossibleReplacements(std::vector<qv::QVBatchLayoutUpdateItem> items, bool didScrollToBottom,
                                   std::function<void(bool)> completion);
    void morphReplacements(const std::vector<qv::QVBatchLayoutUpdateItem>& items, std::function<void(bool)> completion);
    void setupNetworkStateReporting();
    void coverBottomEdgeIfRequired();
    long bottomSpaceMode() const;
    ui::InterfaceStyle currentStyle();
    std::string textForKey(const std::string& key) const;

    QVChatScreenServices services_;
    std::shared_ptr<dispatch::OperationQueue> layoutQueue_;
    std::shared_ptr<QVEventManager> manager_;
    std::atomic<bool> keepAtBottom_{true};
    std::optional<ui::AttributedString> attributedTitle_;
    std::shared_ptr<qv::QVBatchLayoutUpdate> batchUpdate_;
    std::atomic<bool> isOffScreen_{false};
    std::shared_ptr<QVSpinnerTitleView> spinnerTitleView_;
    std::shared_ptr<ui::View> bottomCover_;
    std::vector<rx::DisposablePtr> subscriptions_;
    std::optional<ui::InterfaceStyle> lastStyle_;
};
