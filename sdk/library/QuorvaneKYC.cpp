// Wires the modules of the main library together when the library is loaded: the chat scene
// gets the chat screen and the capture scenario (with its video steps), the rows open links and
// movies through the chat scene, and the facade gets the chat scene and the support screen.
#include "platform/foundation/Url.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/chat/rows/QVRowActions.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/screen/QVChatViewController.h"

namespace {

const bool kInstalled = [] {
    QVChatSceneCoordinator::setChatScreenMaker(
        [](std::shared_ptr<QVEventManager> manager,
           const ui::AttributedString& title) -> std::shared_ptr<ui::ViewController> {
            return QVChatViewController::create(std::move(manager), title);
        });
    // What the applicant opens from a row (a link, a movie) is shown over the chat.
    QVRowActions::setWebViewOpener([](const std::string& url, const std::string& title) {
        QVChatSceneCoordinator::openWebView(foundation::Url::parse(url), title);
    });
    QVRowActions::setVideoOpener(
        [](const std::filesystem::path& url) { QVChatSceneCoordinator::openVideoByUrl(url.string()); });
    QVPhotoScenarioSceneCoordinator::install();
    QVSelfieVideoFlow::install();
    QVChatSceneCoordinator::install();
    return true;
}();

}  // namespace
