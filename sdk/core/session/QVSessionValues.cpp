/*
 * Keeps the session's values in one process-wide snapshot and derives addresses, headers and
 * requests from it. configure swaps a fresh Configuration into the slot, setToken swaps in a copy
 * with another token, and getters take the current pointer under the mutex, then read without it.
 * applyRemoteSettings holds on to the snapshot it started with, lets getRemoteSettings fetch and
 * check the answer, and writes the result into that snapshot's settings. The request enhancer has
 * its own slot and mutex, so configure leaves it in place.
 */
#include "sdk/core/session/QVSessionValues.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Locale.h"
#include "platform/net/URLSession.h"
#include "platform/ui/Image.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/KYCImageConfig.h"
#include "sdk/core/theme/QVBundle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// One configuration; replaced whole by configure and setToken.
struct Configuration {
    std::string token;
    std::string locale;
    std::string lang;
    std::string supportEmail;
    std::string socketUrl;
    std::string restUrl;
    std::string applicantID;
    std::string baseUrl;
    // These three start as real objects because configure overwrites them only with non-null
    // arguments; imageNamed and apiURL dereference them without a check.
    std::shared_ptr<KYCColorConfig> colorConfig = std::make_shared<KYCColorConfig>();
    std::shared_ptr<KYCImageConfig> imageConfig = std::make_shared<KYCImageConfig>();
    std::shared_ptr<KYCSettings> settings = KYCSettings::create();
    rx::ReplaySubject<rx::Unit> settingsReadySubject{0};
    // setToken sends on a copy of this subject, so it counts on copies reaching the same
    // subscribers.
    rx::Subject<std::string> tokenUpdateSubject;
};

std::mutex& configMutex() {
    static std::mutex m;
    return m;
}

// Held for the life of the process; before the first configure, defaults so that readers never
// meet an empty theme or settings.
std::shared_ptr<const Configuration>& configSlot() {
    static auto* slot = new std::shared_ptr<const Configuration>(std::make_shared<Configuration>());
    return *slot;
}

// The returned pointer keeps its snapshot alive even if another thread replaces it right after.
// Code that needs several values to match calls this once and reads them all from the result.
std::shared_ptr<const Configuration> current() {
    std::lock_guard lock(configMutex());
    return configSlot();
}

std::mutex& enhancerMutex() {
    static std::mutex m;
    return m;
}

std::function<void(net::URLRequest&)>& enhancerSlot() {
    static auto* slot = new std::function<void(net::URLRequest&)>();
    return *slot;
}

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "host[:port][/path]" or "[v6]:port/path" to its host.
std::string hostOfBaseUrl(const std::string& baseUrl) {
    std::string authority = baseUrl.substr(0, baseUrl.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        // For [::1]:8080 the bracket closes at index 4, so three characters from index 1 give ::1.
        // An unclosed bracket gives an empty host, which does not count as loopback.
        const auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    if (std::count(authority.begin(), authority.end(), ':') > 1) return authority;  // bare IPv6
    return authority.substr(0, authority.find(':'));
}

}  // namespace

bool QVSessionValues::isLoopbackBaseUrl(const std::string& baseUrl) {
    const std::string host = lowercase(hostOfBaseUrl(baseUrl));
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Builds the new snapshot before taking the lock, so readers wait only for the pointer swap.
// baseUrl must come without a scheme. The new ready subject is not completed yet, so later waiters
// depend on another applyRemoteSettings.
void QVSessionValues::configure(const std::string& applicantId, const std::string& token, const std::string& locale,
                                const std::string& supportEmail, const std::string& baseUrl,
                                std::shared_ptr<KYCColorConfig> colorConfig,
                                std::shared_ptr<KYCImageConfig> imageConfig, std::shared_ptr<KYCSettings> settings) {
    auto config = std::make_shared<Configuration>();
    config->token = token;
    config->locale = locale;
    config->lang = foundation::Locale::languageCode(locale);
    config->supportEmail = supportEmail;
    // Plain ws/http only towards this machine, so the token never crosses a real network in clear.
    bool secure = true;
    if (foundation::env::isSet("QV_IGNORE_SSL_KEY")) {
        if (isLoopbackBaseUrl(baseUrl))
            secure = false;
        else
            QVLog("QV_IGNORE_SSL_KEY is ignored for the host of %@: it is not a loopback address", baseUrl);
    }
    const std::string suffix = secure ? "s" : "";
    config->socketUrl = "ws" + suffix + "://" + baseUrl + "/api/ws";
    // The closing slash matters when getRemoteSettings resolves the relative config/ui: by the
    // usual URL rules, a base path without it would lose its last segment.
    config->restUrl = "http" + suffix + "://" + baseUrl + "/";
    config->applicantID = applicantId;
    config->baseUrl = baseUrl;
    if (colorConfig) config->colorConfig = std::move(colorConfig);
    if (imageConfig) config->imageConfig = std::move(imageConfig);
    if (settings) config->settings = std::move(settings);
    // New subjects: subscribers of the earlier ones stay there and receive nothing more.
    std::lock_guard lock(configMutex());
    configSlot() = std::move(config);
}

void QVSessionValues::reset() {
    {
        std::lock_guard lock(configMutex());
        configSlot() = std::make_shared<Configuration>();
    }
    setRequestEnhancer(nullptr);
}

void QVSessionValues::setToken(const std::string& token) {
    rx::Subject<std::string> subject;
    {
        std::lock_guard lock(configMutex());
        // Copy and store share one lock; otherwise a configure running between them would be
        // overwritten with the older values.
        auto next = std::make_shared<Configuration>(*configSlot());
        next->token = token;
        subject = next->tokenUpdateSubject;
        configSlot() = std::move(next);
    }
    // Sent after the lock is released, because a subscriber that calls a getter locks the same
    // non-recursive mutex and would deadlock. When two threads set tokens at once, the signals may
    // arrive in another order than the stores.
    subject.sendNext(token);
}

rx::Signal<std::string> QVSessionValues::tokenUpdateSignal() { return current()->tokenUpdateSubject.signal(); }
rx::Signal<rx::Unit> QVSessionValues::settingsReadySignal() { return current()->settingsReadySubject.signal(); }

std::string QVSessionValues::applicantId() { return current()->applicantID; }
std::string QVSessionValues::locale() { return current()->locale; }
std::string QVSessionValues::lang() { return current()->lang; }
std::string QVSessionValues::baseUrl() { return current()->baseUrl; }
std::string QVSessionValues::supportEmail() { return current()->supportEmail; }
std::shared_ptr<KYCSettings> QVSessionValues::settings() { return current()->settings; }
std::shared_ptr<KYCColorConfig> QVSessionValues::colors() { return current()->colorConfig; }
std::shared_ptr<KYCImageConfig> QVSessionValues::imageConfig() { return current()->imageConfig; }
ui::Image QVSessionValues::imageNamed(const std::string& name) { return current()->imageConfig->imageForName(name); }
std::string QVSessionValues::socketUrlString() { return current()->socketUrl; }
std::string QVSessionValues::restUrlString() { return current()->restUrl; }

std::optional<foundation::Url> QVSessionValues::restURL() { return foundation::Url::parse(current()->restUrl); }

std::optional<foundation::Url> QVSessionValues::apiURL() {
    // An empty service address counts as unset. One that is set but does not parse gives none,
    // without trying the REST host.
    if (auto url = current()->settings->pellixServiceUrl(); url && !url->empty()) return foundation::Url::parse(*url);
    const auto rest = restURL();
    if (!rest || rest->host().empty()) return std::nullopt;
    std::string host = rest->host();
    // An IP address or a single label (localhost) names the service's own machine: renaming its
    // first label would give a host that does not exist (127.0.0.1 -> api.0.0.1), so the address is
    // kept as it is, port included.
    const bool numeric =
        host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
    if (numeric || host.find('.') == std::string::npos)
        return foundation::Url::parse(rest->scheme() + "://" + rest->hostAndPort());
    // a-b.c.d -> a-api.c.d; b.c.d -> api.c.d
    const auto dot = host.find('.');
    std::string first = host.substr(0, dot);
    const std::string rest_of_host = dot == std::string::npos ? std::string() : host.substr(dot);
    // The last dash decides: web-eu.example.com splits at index 3, keeps "web-" and becomes
    // web-api.example.com. The REST address's port and path are not carried over.
    const auto dash = first.rfind('-');
    first = dash == std::string::npos ? std::string("api") : first.substr(0, dash + 1) + "api";
    return foundation::Url::parse(rest->scheme() + "://" + first + rest_of_host);
}

QVHeaderDictionary QVSessionValues::getAuthHeaders() {
    // One snapshot serves all three headers, so token and applicant belong together even while
    // configure runs.
    const auto config = current();
    return {{"X-AUTH-TOKEN", config->token},
            {"X-CLIENT-LOCALE", config->locale.empty() ? std::string("en") : config->locale},
            {"X-APPLICANT-ID", config->applicantID}};
}

QVHeaderDictionary QVSessionValues::getAPIAuthHeaders() { return {{"Authorization", "Bearer " + current()->token}}; }

net::URLRequest QVSessionValues::socketRequest() {
    net::URLRequest request(foundation::Url::parse(current()->socketUrl).value_or(foundation::Url()));
    qv_addHTTPHeadersFromDictionary(request, getAuthHeaders());
    return request;
}

void QVSessionValues::setRequestEnhancer(std::function<void(net::URLRequest&)> enhancer) {
    std::lock_guard lock(enhancerMutex());
    enhancerSlot() = std::move(enhancer);
}

// Copies the enhancer under the lock and calls it afterwards, so it may itself install another one
// without deadlock. A replaced enhancer can still be running in another thread, so whatever it
// refers to must outlive the replacement.
void QVSessionValues::enhance(net::URLRequest& request) {
    std::function<void(net::URLRequest&)> enhancer;
    {
        std::lock_guard lock(enhancerMutex());
        enhancer = enhancerSlot();
    }
    if (enhancer) enhancer(request);
}

void QVSessionValues::getRemoteSettings(RemoteSettingsCompletion completion) {
    const auto rest = restURL();
    net::URLRequest request(rest ? rest->resolving("config/ui").value_or(foundation::Url()) : foundation::Url(), 30.0);
    request.setHTTPMethod("GET");
    request.setCachePolicy(net::CachePolicy::ReloadIgnoringLocalCacheData);
    enhance(request);
    qv_addHTTPHeadersFromDictionary(request, getAuthHeaders());
    QVLog("QVFacade::getRemoteSettings request=%@\n%@", request.url(),
          net::censoredHeaderDump(request.allHTTPHeaderFields()));

    auto task = net::URLSession::shared()->dataTask(request, [completion = std::move(completion)](
                                                                 std::optional<std::string> data,
                                                                 std::optional<net::HTTPURLResponse> response,
                                                                 std::optional<foundation::Error> error) {
        const int status = response ? response->statusCode : 0;  // 0: no HTTP answer
        // An empty body becomes none, so it skips the parser and ends in the not-a-dictionary
        // report.
        const std::optional<std::string> body = data && !data->empty() ? data : std::nullopt;
        QVLog("QVFacade::getRemoteSettings body: %@, response: %@, error: %@", body, response, error);
        // Captures by reference, which holds because it runs only inside this handler. Each path
        // below ends in one call of it.
        auto finish = [&](std::optional<foundation::Error> e, std::optional<nlohmann::json> settings) {
            if (completion) completion(std::move(e), std::move(settings));
        };
        auto report = [](const std::string& message) {
            qv_reportError(std::nullopt, message, __FILE__, __LINE__, "QVFacade::getRemoteSettings");
        };

        if (!error && status == 401) return finish(qv_unauthorizedError(), std::nullopt);
        // Searches the raw text because the body may not be JSON. The parsed check further down
        // also catches a message the search misses, such as one with its space escaped.
        if (!error && status == 400 && body && body->find("Invalid token") != std::string::npos)
            return finish(qv_unauthorizedError(), std::nullopt);
        if (error) return finish(error, std::nullopt);
        std::optional<nlohmann::json> json;
        try {
            if (body) json = qv_toJson(*body);
        } catch (const std::exception& e) {
            report(qv_format("Unable to parse response: %@ exception: %@", body, e.what()));
            return finish(qv_parseError(), std::nullopt);
        }
        // Statuses other than 400 and 401 are not examined; the shape of the body decides.
        // is_string comes before get, which would throw on another kind outside the try block.
        if (status == 400 && json && json->is_object()) {
            const auto message = json->find("message");
            if (message != json->end() && message->is_string() && message->get<std::string>() == "Invalid token")
                return finish(qv_unauthorizedError(), std::nullopt);
        }
        if (!json || !json->is_object()) {
            report(qv_format("Response is not a dictionary: %@", json));
            return finish(qv_parseError(), std::nullopt);
        }
        const auto conf = json->find("conf");
        if (conf == json->end() || !conf->is_object()) {
            report(qv_format("Response[conf] is not a dictionary: %@", *json));
            // A conf of another kind travels with the error: {"conf": 5} gives the parse error and
            // 5, a missing conf the error and none.
            return finish(qv_parseError(), conf == json->end() ? std::nullopt : std::optional<nlohmann::json>(*conf));
        }
        finish(std::nullopt, *conf);
    });
    task->resume();
}

void QVSessionValues::applyRemoteSettings(ApplyRemoteSettingsCompletion completion) {
    // The answer belongs to the configuration that asked: a newer configure waits for its own fetch.
    const auto config = current();
    // The captured pointer keeps the asking snapshot alive until the answer comes. A setToken in
    // between still leaves waiters connected, as its copy shares the settings object.
    getRemoteSettings([config, completion = std::move(completion)](std::optional<foundation::Error> error,
                                                                   std::optional<nlohmann::json> remote) {
        if (!error && remote) {
            try {
                // applyRemoteConfiguration reports standard exceptions itself; this catch takes
                // whatever else gets out, so that the signal below still completes.
                config->settings->applyRemoteConfiguration(*remote);
            } catch (...) {
                qv_reportError(std::nullopt, "An exception occurred during applying of remote settings", __FILE__,
                               __LINE__, "QVFacade::applyRemoteSettings");
            }
        }
        // Completed after a failed fetch too, so waiters can go on with the settings as they
        // stand.
        config->settingsReadySubject.sendCompleted();  // a second completion has no effect
        if (completion) completion(std::move(error), config->settings);
    });
}

std::string QVSessionValues::appVersionFromBundle(const foundation::Bundle* bundle) {
    // Null stands for the main bundle. Version 2.1 with build 45 gives 2.1/45.
    const foundation::Bundle b = bundle ? *bundle : foundation::Bundle::main();
    return qv_format("%@/%@", qv_string(foundation::kBundleShortVersionKey, b),
                     qv_string(foundation::kBundleVersionKey, b));
}

std::string QVSessionValues::hostAppVersion() { return appVersionFromBundle(nullptr); }

std::string QVSessionValues::sdkVersion() {
    const foundation::Bundle sdk = qv_QVBundle();
    return appVersionFromBundle(&sdk);
}

std::string QVSessionValues::hostAppName() { return qv_string(foundation::kBundleNameKey).value_or(""); }
std::string QVSessionValues::hostAppBundleId() { return qv_string(foundation::kBundleIdentifierKey).value_or(""); }
