// The host entry points that create the session: set-up and the chat controller request.
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVChatSceneSlot.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/upload/QVMultipart.h"

// The order matters: binding the tracker reads the theme and restURL() reads the session's values,
// so both must follow configureForApplicant. The theme, images and settings are moved into that
// call and are not used again here.
std::shared_ptr<QVEngine> QVFacade::setupForApplicant(const std::string& applicantId, const std::string& token,
                                                      const std::string& locale, const std::string& supportEmail,
                                                      const std::string& baseUrl,
                                                      std::shared_ptr<KYCColorConfig> colorConfig,
                                                      std::shared_ptr<KYCImageConfig> imageConfig,
                                                      std::shared_ptr<KYCSettings> settings) {
    configureForApplicant(applicantId, token, locale, supportEmail, baseUrl, std::move(colorConfig),
                          std::move(imageConfig), std::move(settings));
    // Without the plug-in the slot stays as it was; with it, each set-up hands it this theme's colour.
    bindDocumentTracker();
    const auto rest = restURL();
    // Without a REST address the engine is still created, only with a null uploader. The engine's
    // result is returned as it is, so a null one reaches the host.
    return QVEngine::initForApplicant(applicantId, token, rest ? QVMultipart::initWithUrl(*rest) : nullptr);
}

// The null settings make configureForApplicant create default ones.
std::shared_ptr<QVEngine> QVFacade::setupForApplicant(const std::string& applicantId, const std::string& token,
                                                      const std::string& locale, const std::string& supportEmail,
                                                      const std::string& baseUrl,
                                                      std::shared_ptr<KYCColorConfig> colorConfig,
                                                      std::shared_ptr<KYCImageConfig> imageConfig) {
    return setupForApplicant(applicantId, token, locale, supportEmail, baseUrl, std::move(colorConfig),
                             std::move(imageConfig), nullptr);
}

std::shared_ptr<ui::NavigationController> QVFacade::getChatControllerWithAttributedTitle(
    const ui::AttributedString& title) {
    // Stops a request before set-up or after the engine's shutdown, before a scene could be built
    // and stored in the slot for no session.
    if (!QVEngine::instance()) return nullptr;
    auto coordinator = qv_chatSceneCoordinatorOrMake(title);
    // Null here means that no chat module installed a maker, or that its maker returned nothing. A
    // scene already in the slot comes back with its existing controller.
    return coordinator ? coordinator->navigationController() : nullptr;
}
