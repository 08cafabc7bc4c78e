// The chat entry points that need no engine: the chat scene slot, its dismissal and the
// support screen.
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVChatSceneSlot.h"
#include "sdk/core/facade/QVFacade.h"

#include <mutex>

namespace {

// The chat module's makers and the one scene built from them, under one mutex. The mutex is held
// only to read or swap these members, not while a maker or a coordinator runs.
struct ChatSceneState {
    std::mutex mutex;
    QVChatScenes scenes;
    std::shared_ptr<QVChatSceneCoordinatorProtocol> coordinator;
};

ChatSceneState& state() {
    static auto* s = new ChatSceneState();  // lives as long as the process, like the other slots
    return *s;
}

// Must run on the main thread. A scene that was not started or is not presented has no controller
// or presenter, and nothing happens.
void dismissFromPresenter(const std::shared_ptr<QVChatSceneCoordinatorProtocol>& coordinator) {
    const auto navigation = coordinator->navigationController();
    if (!navigation) return;
    if (auto* presenter = navigation->presentingViewController()) presenter->dismissViewController(true);
}

}  // namespace

void QVFacade::setChatScenes(QVChatScenes scenes) {
    std::lock_guard lock(state().mutex);
    state().scenes = std::move(scenes);
}

std::shared_ptr<QVChatSceneCoordinatorProtocol> QVFacade::chatSceneCoordinator() {
    std::lock_guard lock(state().mutex);
    return state().coordinator;
}

std::shared_ptr<QVChatSceneCoordinatorProtocol> qv_chatSceneCoordinatorOrMake(const ui::AttributedString& title) {
    decltype(QVChatScenes::makeCoordinator) make;
    {
        std::lock_guard lock(state().mutex);
        if (state().coordinator) return state().coordinator;
        // The maker is copied out and called unlocked, so it may itself call the facade without
        // deadlocking on this mutex.
        make = state().scenes.makeCoordinator;
    }
    if (!make) return nullptr;
    auto coordinator = make();
    if (!coordinator) return nullptr;
    coordinator->setChatAttributedTitle(title);
    coordinator->start();
    // Stored only once titled and started, so chatSceneCoordinator() does not hand out a
    // half-built scene. A maker that returned null leaves the slot empty, and the next request
    // tries again.
    std::lock_guard lock(state().mutex);
    state().coordinator = coordinator;
    return coordinator;
}

void QVFacade::dismissChatScene() {
    std::shared_ptr<QVChatSceneCoordinatorProtocol> coordinator;
    {
        std::lock_guard lock(state().mutex);
        // The move empties the slot before any screen work, so a new request builds a new scene
        // even while the old one is still being dismissed.
        coordinator = std::move(state().coordinator);
    }
    if (!coordinator) return;
    // Screens change on the main thread only; a shutdown from another thread must not wait for it.
    auto main = dispatch::MainQueue::shared();
    // The queued block holds its own reference, which keeps the scene alive until the main thread
    // gets to it.
    if (main->isCurrent())
        dismissFromPresenter(coordinator);
    else
        main->async([coordinator] { dismissFromPresenter(coordinator); });
}

std::shared_ptr<ui::ViewController> QVFacade::getSupportScreen() {
    decltype(QVChatScenes::makeSupportScreen) make;
    {
        std::lock_guard lock(state().mutex);
        make = state().scenes.makeSupportScreen;
    }
    // The address is read at each call, so a later configure shows in the next screen.
    return make ? make(supportEmail()) : nullptr;
}
