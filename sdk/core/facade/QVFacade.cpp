/*
 * Passes the session's getters, setters and remote-settings calls straight to QVSessionValues and
 * adds no checks or state of its own there. What it does keep is the process-wide document tracker
 * slot, guarded by a mutex: setDocumentTracker checks the object's type, stores it and then hands
 * it the theme's outline colour, while bindDocumentTracker finds the plug-in's class through
 * QVPluginLookup and goes through that same setter. The colour is read from the theme in force at
 * that moment, so the session has to be configured before a tracker is set.
 */
#include "sdk/core/facade/QVFacade.h"

#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Image.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/facade/QVPluginLookup.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/KYCImageConfig.h"

#include <mutex>
#include <typeinfo>

// The session's values live in QVSessionValues, which the lower modules read directly.

void QVFacade::configureForApplicant(const std::string& applicantId, const std::string& token,
                                     const std::string& locale, const std::string& supportEmail,
                                     const std::string& baseUrl, std::shared_ptr<KYCColorConfig> colorConfig,
                                     std::shared_ptr<KYCImageConfig> imageConfig,
                                     std::shared_ptr<KYCSettings> settings) {
    QVSessionValues::configure(applicantId, token, locale, supportEmail, baseUrl, std::move(colorConfig),
                               std::move(imageConfig), std::move(settings));
}

void QVFacade::setToken(const std::string& token) { QVSessionValues::setToken(token); }
rx::Signal<std::string> QVFacade::tokenUpdateSignal() { return QVSessionValues::tokenUpdateSignal(); }
rx::Signal<rx::Unit> QVFacade::settingsReadySignal() { return QVSessionValues::settingsReadySignal(); }

std::string QVFacade::applicantId() { return QVSessionValues::applicantId(); }
std::string QVFacade::locale() { return QVSessionValues::locale(); }
std::string QVFacade::lang() { return QVSessionValues::lang(); }
std::string QVFacade::baseUrl() { return QVSessionValues::baseUrl(); }
std::string QVFacade::supportEmail() { return QVSessionValues::supportEmail(); }
std::shared_ptr<KYCSettings> QVFacade::settings() { return QVSessionValues::settings(); }
std::shared_ptr<KYCColorConfig> QVFacade::colors() { return QVSessionValues::colors(); }
std::shared_ptr<KYCImageConfig> QVFacade::imageConfig() { return QVSessionValues::imageConfig(); }
ui::Image QVFacade::imageNamed(const std::string& name) { return QVSessionValues::imageNamed(name); }
std::string QVFacade::socketUrlString() { return QVSessionValues::socketUrlString(); }
std::string QVFacade::restUrlString() { return QVSessionValues::restUrlString(); }
std::optional<foundation::Url> QVFacade::restURL() { return QVSessionValues::restURL(); }
std::optional<foundation::Url> QVFacade::apiURL() { return QVSessionValues::apiURL(); }
QVHeaderDictionary QVFacade::getAuthHeaders() { return QVSessionValues::getAuthHeaders(); }
QVHeaderDictionary QVFacade::getAPIAuthHeaders() { return QVSessionValues::getAPIAuthHeaders(); }
net::URLRequest QVFacade::socketRequest() { return QVSessionValues::socketRequest(); }

// The completion is handed on untouched; this wrapper adds no thread hop, so a caller sees it run
// wherever QVSessionValues runs it.
void QVFacade::getRemoteSettings(RemoteSettingsCompletion completion) {
    QVSessionValues::getRemoteSettings(std::move(completion));
}
void QVFacade::applyRemoteSettings(ApplyRemoteSettingsCompletion completion) {
    QVSessionValues::applyRemoteSettings(std::move(completion));
}

void QVFacade::setRequestEnhancer(std::function<void(net::URLRequest&)> enhancer) {
    QVSessionValues::setRequestEnhancer(std::move(enhancer));
}
void QVFacade::enhance(net::URLRequest& request) { QVSessionValues::enhance(request); }

std::string QVFacade::appVersionFromBundle(const foundation::Bundle* bundle) {
    return QVSessionValues::appVersionFromBundle(bundle);
}
std::string QVFacade::hostAppVersion() { return QVSessionValues::hostAppVersion(); }
std::string QVFacade::sdkVersion() { return QVSessionValues::sdkVersion(); }
std::string QVFacade::hostAppName() { return QVSessionValues::hostAppName(); }
std::string QVFacade::hostAppBundleId() { return QVSessionValues::hostAppBundleId(); }
bool QVFacade::isLoopbackBaseUrl(const std::string& baseUrl) { return QVSessionValues::isLoopbackBaseUrl(baseUrl); }

namespace {
// Guards trackerSlot(). It is not recursive, so code holding it must not call documentTracker() or
// setDocumentTracker().
std::mutex& trackerMutex() {
    static std::mutex m;
    return m;
}
// Callers hold trackerMutex() while they use the returned reference. The slot is allocated once
// and never deleted, so static destruction at exit does not release the tracker.
std::shared_ptr<QVDocumentTrackerProtocol>& trackerSlot() {
    static auto* slot = new std::shared_ptr<QVDocumentTrackerProtocol>();
    return *slot;
}
}  // namespace

void QVFacade::setDocumentTracker(const std::shared_ptr<runtime::Object>& object) {
    // A null object also casts to null, so the check below needs both tests: null passes and
    // clears the slot, while a non-null object of another type is logged and leaves the stored
    // tracker as it was.
    auto tracker = std::dynamic_pointer_cast<QVDocumentTrackerProtocol>(object);
    if (object && !tracker) {
        // Through a reference to a polymorphic object typeid names the actual class handed in, not
        // runtime::Object.
        const runtime::Object& given = *object;
        QVLog("documentTracker is not accepted: %@", typeid(given).name());
        return;
    }
    {
        std::lock_guard lock(trackerMutex());
        trackerSlot() = tracker;
    }
    // The tracker is called after the lock is released, so a setter that asks for
    // documentTracker() does not deadlock. A theme without a boundary colour leaves the tracker's
    // own colour in place.
    if (tracker)
        if (auto colour = colors()->detectedDocumentBoundaries()) tracker->setColorQuadrangle(*colour);
}

// Returns a copy taken under the lock, so the caller's tracker stays alive even if the slot is
// replaced meanwhile.
std::shared_ptr<QVDocumentTrackerProtocol> QVFacade::documentTracker() {
    std::lock_guard lock(trackerMutex());
    return trackerSlot();
}

// Both early returns leave an earlier tracker in the slot, so false means that this call bound
// nothing, not that the slot is empty.
bool QVFacade::bindDocumentTracker() {
    auto cls = QVPluginLookup::documentTrackerClass();
    if (!cls) return false;
    auto tracker = cls->sharedInstance();
    if (!tracker) return false;
    setDocumentTracker(tracker);
    return documentTracker() != nullptr;
}

// Returns without waiting for the block, so whatever the block captures by reference must outlive
// its run.
void qv__async(std::function<void()> block) { dispatch::globalQueue()->async(std::move(block)); }
