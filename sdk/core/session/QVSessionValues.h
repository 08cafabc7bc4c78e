#pragma once
// The session's values that every part of the SDK reads: applicant, token, locale, addresses,
// theme, settings, the request headers derived from them, the host application's information,
// the remote settings fetch that amends the settings, and the settings-ready and token-update
// signals. QVFacade fills it during set-up and its getters delegate here, so lower modules read
// the session without depending on the facade. Tests set values with configure() and reset().
//
// The configuration is one immutable snapshot that configure and setToken replace as a whole,
// so a reader on any thread sees either the old or the new one, never a mix.
#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "platform/net/URLRequest.h"
#include "platform/rx/Subject.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KYCColorConfig;
class KYCImageConfig;
class KYCSettings;

namespace foundation {
class Bundle;
}
namespace ui {
class Image;
}

class QVSessionValues {
public:
    QVSessionValues() = delete;

    using RemoteSettingsCompletion =
        std::function<void(std::optional<foundation::Error> error, std::optional<nlohmann::json> settings)>;
    using ApplyRemoteSettingsCompletion =
        std::function<void(std::optional<foundation::Error> error, std::shared_ptr<KYCSettings> settings)>;

    // Replaces the configuration. Empty theme, images or settings get new default ones.
    // QV_IGNORE_SSL_KEY switches to plain ws/http, for a loopback base address only.
    static void configure(const std::string& applicantId, const std::string& token, const std::string& locale,
                          const std::string& supportEmail, const std::string& baseUrl,
                          std::shared_ptr<KYCColorConfig> colorConfig = nullptr,
                          std::shared_ptr<KYCImageConfig> imageConfig = nullptr,
                          std::shared_ptr<KYCSettings> settings = nullptr);
    // Back to the defaults of a fresh process: an empty configuration and no request enhancer.
    static void reset();

    // Stores the token, then sends it on the token-update signal (on the caller's thread).
    static void setToken(const std::string& token);
    // Tokens set after subscription; no replay.
    static rx::Signal<std::string> tokenUpdateSignal();
    // Completes once the remote settings of the current configuration were fetched (or failed);
    // a late subscriber gets the completion at once. Never carries values.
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

    // "ws[s]://<base>/api/ws" and "http[s]://<base>/" as texts.
    static std::string socketUrlString();
    static std::string restUrlString();
    // The REST base as a URL (none when the text is no valid URL).
    static std::optional<foundation::Url> restURL();
    // The service API base: the settings' pellixServiceUrl when set, else derived from the REST host
    // (an IP address or a single-label host is kept with its port).
    static std::optional<foundation::Url> apiURL();
    // "X-AUTH-TOKEN", "X-CLIENT-LOCALE" (default "en"), "X-APPLICANT-ID".
    static QVHeaderDictionary getAuthHeaders();
    // "Authorization": "Bearer <token>".
    static QVHeaderDictionary getAPIAuthHeaders();
    // A new request for the WebSocket address with the auth headers.
    static net::URLRequest socketRequest();

    // GET "config/ui" on the REST base; the completion runs on the URL session's queue.
    static void getRemoteSettings(RemoteSettingsCompletion completion);
    // Fetches, applies to the configuration's settings, completes its settings-ready signal, then
    // calls the completion with the error and the settings.
    static void applyRemoteSettings(ApplyRemoteSettingsCompletion completion = nullptr);

    // Adds the client-information header to each request of the SDK (the statistics unit
    // installs it); none by default.
    static void setRequestEnhancer(std::function<void(net::URLRequest&)> enhancer);
    static void enhance(net::URLRequest& request);

    // "<CFBundleShortVersionString>/<CFBundleVersion>" of the bundle (the main bundle when none).
    static std::string appVersionFromBundle(const foundation::Bundle* bundle = nullptr);
    static std::string hostAppVersion();
    static std::string sdkVersion();
    // The main bundle's "CFBundleName" and "CFBundleIdentifier"; empty when absent.
    static std::string hostAppName();
    static std::string hostAppBundleId();

    // Whether a base address names this machine (127.0.0.0/8, ::1, "localhost").
    static bool isLoopbackBaseUrl(const std::string& baseUrl);
};
