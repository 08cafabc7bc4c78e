// Wires the modules of the main library together when the library is loaded: the chat scene
// gets the capture scenario (with its video steps), rows open links and movies through it, and
// the facade gets the chat scene and the support screen. The chat scene makes the real chat
// screen by itself. With a desktop session the platform services are the desktop's.
#include "platform/ui/services/Services.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/chat/rows/QVRowActions.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"

namespace {

const bool kInstalled = [] {
    QVPhotoScenarioSceneCoordinator::install();
    QVSelfieVideoFlow::install();
    QVChatSceneCoordinator::install();
    // Links, mail and "Copy" reach the desktop where there is one.
    ui::Services::installDesktopServices();
    // Rows open links and movies over the chat.
    QVRowActions::setWebViewOpener([](const std::string& url, const std::string& title) {
        QVChatSceneCoordinator::openWebView(foundation::Url::parse(url), title);
    });
    QVRowActions::setVideoOpener(
        [](const std::filesystem::path& url) { QVChatSceneCoordinator::openVideoByUrl(url.string()); });
    return true;
}();

}  // namespace
