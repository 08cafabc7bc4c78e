#pragma once
// The SDK's host-facing class (never instantiated): set-up, the chat entry points and the document
// tracker slot. The session's values (configuration, request headers, remote settings, signals,
// version strings) are kept by QVSessionValues; the getters here delegate to it.
#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "platform/net/URLRequest.h"
#include "platform/rx/Subject.h"
// What a host does with the screens handed out here: presents them or sets them as a window's root.
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KYCColorConfig;
class QVChatSceneCoordinatorProtocol;
struct QVChatScenes;
class QVDocumentTrackerProtocol;
class QVEngine;
class KYCImageConfig;
class KYCSettings;

namespace foundation {
class Bundle;
}
namespace runtime {
class Object;
}
namespace ui {
class AttributedString;
class Image;
}  // namespace ui

class QVFacade {
public:
    QVFacade() = delete;

    using RemoteSettingsCompletion =
        std::function<void(std::optional<foundation::Error> error, std::optional<nlohmann::json> settings)>;
    using ApplyRemoteSettingsCompletion =
        std::function<void(std::optional<foundation::Error> error, std::shared_ptr<KYCSettings> settings)>;

    // Replaces the configuration (the tracker slot stays). Empty theme, images or settings get
    // new default ones. QV_IGNORE_SSL_KEY switches to plain ws/http, for a loopback base address only.
    static void configureForApplicant(const std::string& applicantId, const std::string& token,
                                      const std::string& locale, const std::string& supportEmail,
                                      const std::string& baseUrl, std::shared_ptr<KYCColorConfig> colorConfig = nullptr,
                                      std::shared_ptr<KYCImageConfig> imageConfig = nullptr,
                                      std::shared_ptr<KYCSettings> settings = nullptr);

    // ---- The session's values, for hosts ----
    // Each answers what QVSessionValues (sdk/core/session/QVSessionValues.h, where each is
    // described) holds; the sdk's own modules read QVSessionValues itself.
    static void setToken(const std::string& token);
    static rx::Signal<std::string> tokenUpdateSignal();
    static rx::Signal<rx::Unit> settingsReadySignal();
    static std::string applicantId();
    static std::string locale();
    static std::string lang();
    static std::string baseUrl();
    static std::string supportEmail();
    static std::shared_ptr<KYCSettings> settings();
    static std::shared_ptr<KYCColorConfig> colors();
    static std::shared_ptr<KYCImageConfig> imageConfig();
    static ui::Image imageNamed(const std::string& name);
    static std::string socketUrlString();
    static std::string restUrlString();
    static std::optional<foundation::Url> restURL();
    static std::optional<foundation::Url> apiURL();
    static QVHeaderDictionary getAuthHeaders();
    static QVHeaderDictionary getAPIAuthHeaders();
    static net::URLRequest socketRequest();
    static void getRemoteSettings(RemoteSettingsCompletion completion);
    static void applyRemoteSettings(ApplyRemoteSettingsCompletion completion = nullptr);
    static std::string appVersionFromBundle(const foundation::Bundle* bundle = nullptr);
    static std::string hostAppVersion();
    static std::string sdkVersion();
    static std::string hostAppName();
    static std::string hostAppBundleId();
    static void setRequestEnhancer(std::function<void(net::URLRequest&)> enhancer);
    static void enhance(net::URLRequest& request);
    static bool isLoopbackBaseUrl(const std::string& baseUrl);

    // Accepts none or an object implementing QVDocumentTrackerProtocol, which then gets the theme's
    // detectedDocumentBoundaries colour; any other object is refused and the slot kept. Configure
    // leaves the slot alone.
    static void setDocumentTracker(const std::shared_ptr<runtime::Object>& tracker);
    static std::shared_ptr<QVDocumentTrackerProtocol> documentTracker();
    // Binds the shared tracker of the "QVDocumentTracker" class when the plug-in is present;
    // answers whether one is bound.
    static bool bindDocumentTracker();

    // ---- Host entry points (QVFacadeSetup.cpp) ----

    // Configures the facade, binds the document tracker plug-in when it is loaded, creates the
    // uploader and the engine, which becomes the current one. Any thread, the main thread
    // included; blocks until the applicant's record is stored. None without a record.
    static std::shared_ptr<QVEngine> setupForApplicant(const std::string& applicantId, const std::string& token,
                                                       const std::string& locale, const std::string& supportEmail,
                                                       const std::string& baseUrl,
                                                       std::shared_ptr<KYCColorConfig> colorConfig,
                                                       std::shared_ptr<KYCImageConfig> imageConfig,
                                                       std::shared_ptr<KYCSettings> settings);
    // The same with default settings.
    static std::shared_ptr<QVEngine> setupForApplicant(const std::string& applicantId, const std::string& token,
                                                       const std::string& locale, const std::string& supportEmail,
                                                       const std::string& baseUrl,
                                                       std::shared_ptr<KYCColorConfig> colorConfig,
                                                       std::shared_ptr<KYCImageConfig> imageConfig);

    // ---- Chat entry points (main thread) ----

    // The chat scene's navigation controller for the host to present; none while no engine is
    // current or no chat module installed its scenes. The scene is built by the first request of
    // a session; later requests return the same controller and ignore their title until
    // dismissChatScene.
    static std::shared_ptr<ui::NavigationController> getChatControllerWithAttributedTitle(
        const ui::AttributedString& title);
    // A new support screen for the configured support address; none without a chat module.
    static std::shared_ptr<ui::ViewController> getSupportScreen();
    // Dismisses the chat scene from its presenter, animated, and drops it; called by the engine's
    // shutdown. Without a scene or a presenter nothing is dismissed; the slot is emptied all the same.
    static void dismissChatScene();
    // The chat module's makers of the chat scene and the support screen (QVChatSceneCoordinatorProtocol.h).
    static void setChatScenes(QVChatScenes scenes);
    // The chat scene built for the current session, if any.
    static std::shared_ptr<QVChatSceneCoordinatorProtocol> chatSceneCoordinator();
};

// Runs the block on the default-priority global queue.
void qv__async(std::function<void()> block);
