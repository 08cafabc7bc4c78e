// Wires the modules of the main library together when the library is loaded: the chat scene
// gets the chat screen and the capture scenario (with its video steps), and the facade gets the chat scene and the
// support screen.
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/screen/QVChatViewController.h"

namespace {

const bool kInstalled = [] {
    QVChatSceneCoordinator::setChatScreenMaker(
        [](std::shared_ptr<QVEventManager> manager,
           const ui::AttributedString& title) -> std::shared_ptr<ui::ViewController> {
            return QVChatViewController::create(std::move(manager), title);
        });
    QVPhotoScenarioSceneCoordinator::install();
    QVSelfieVideoFlow::install();
    QVChatSceneCoordinator::install();
    return true;
}();

}  // namespace
