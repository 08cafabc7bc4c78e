#include "sdk/library/QVLibraryRoot.h"

#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/foundation/Url.h"
#include "platform/ui/ApplicationState.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/chat/rows/QVRowActions.h"
#include "sdk/chat/rows/QVRowLayouts.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/reporting/QVLogger.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <string_view>

// The parts that follow the application's lifecycle listen for the platform's own notifications.
static_assert(std::string_view(kQVApplicationDidBecomeActiveNotification) ==
              ui::kApplicationDidBecomeActiveNotification);
static_assert(std::string_view(kQVApplicationDidReceiveMemoryWarningNotification) ==
              ui::kApplicationDidReceiveMemoryWarningNotification);
static_assert(std::string_view(facescan::kApplicationWillResignActiveNotification) ==
              ui::kApplicationWillResignActiveNotification);

void qv_installLibrary() {
    // Error reports and the client-information header on every request to the service.
    QVLogger::install();
    // Received previews: Base64 that skips other characters, then blurred.
    qv_installImageWorkerDecoder();
    // Cached movies get their preview from the frame an upload also sends.
    QVFileCache::setVideoFrameExtractor([](const std::filesystem::path& movie) -> std::optional<QVFileCache::Bytes> {
        QVMediaAttachment attachment(movie);
        if (attachment.dataImage().empty()) return std::nullopt;
        return attachment.dataImage();
    });
    // Action rows read their button titles from the current session's texts.
    QVOrphanActionEvent::setTextLookup([](const std::string& key) -> std::optional<std::string> {
        const auto engine = QVEngine::instance();
        return engine ? engine->stringForKey(key) : std::nullopt;
    });
    // Event view-models answer their row layouts.
    qv_installRowLayouts();
    // Rows open links and movies over the chat.
    QVRowActions::setWebViewOpener([](const std::string& url, const std::string& title) {
        QVChatSceneCoordinator::openWebView(foundation::Url::parse(url), title);
    });
    QVRowActions::setVideoOpener(
        [](const std::filesystem::path& url) { QVChatSceneCoordinator::openVideoByUrl(url.string()); });
    // The facade's chat scenes; their capture scenes and video steps.
    QVChatSceneCoordinator::install();
    QVPhotoScenarioSceneCoordinator::install();
    QVSelfieVideoFlow::install();
    // An engine's shutdown takes the chat scene away.
    QVEngine::setDismissChatSceneHandler([] { QVFacade::dismissChatScene(); });
}
