#include "platform/facescan/ScriptedZoomSDK.h"

#include "platform/dispatch/Queue.h"
#include "platform/facescan/FaceMap.h"
#include "platform/facescan/ScriptedZoomSessionVC.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <atomic>

namespace facescan {

void ScriptedZoomSDK::setAvailable(bool available) { Zoom::install(available ? shared() : nullptr); }
bool ScriptedZoomSDK::isAvailable() { return Zoom::sdk() == std::static_pointer_cast<ZoomSDKProtocol>(shared()); }

std::shared_ptr<ScriptedZoomSDK> ScriptedZoomSDK::shared() {
    static const auto sdk = [] {
        auto made = std::make_shared<ScriptedZoomSDK>();
        Zoom::install(made);
        return made;
    }();
    return sdk;
}

void ScriptedZoomSDK::setStatus(int status) {
    std::vector<std::weak_ptr<ZoomReadinessObserver>> toTell;
    {
        std::lock_guard lock(mutex_);
        const bool becameReady = status == kZoomSDKStatusReady && status_ != kZoomSDKStatusReady;
        status_ = status;
        if (becameReady) toTell.swap(observers_);
    }
    for (auto& observer : toTell)
        dispatch::mainQueue()->async([observer] {
            if (auto o = observer.lock()) o->zoomDidBecomeReady();
        });
}

void ScriptedZoomSDK::setLockedOut(bool lockedOut) {
    std::lock_guard lock(mutex_);
    lockedOut_ = lockedOut;
}

void ScriptedZoomSDK::queueResult(ScriptedResult result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
}

std::optional<ScriptedZoomSDK::ScriptedResult> ScriptedZoomSDK::takeNextResult() {
    std::lock_guard lock(mutex_);
    if (results_.empty()) return std::nullopt;
    auto next = std::move(results_.front());
    results_.pop_front();
    return next;
}

void ScriptedZoomSDK::setResultDelay(dispatch::Duration delay) {
    std::lock_guard lock(mutex_);
    resultDelay_ = delay;
}

dispatch::Duration ScriptedZoomSDK::resultDelay() const {
    std::lock_guard lock(mutex_);
    return resultDelay_;
}

void ScriptedZoomSDK::reset() {
    setAvailable(true);
    std::lock_guard lock(mutex_);
    status_ = 0;
    lockedOut_ = false;
    auditTrailType_ = 0;
    language_.clear();
    resultDelay_ = std::chrono::milliseconds(500);
    results_.clear();
    calls_.clear();
    customization_.reset();
    lowLight_.reset();
    observers_.clear();
}

std::vector<std::string> ScriptedZoomSDK::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::shared_ptr<ZoomCustomization> ScriptedZoomSDK::customization() const {
    std::lock_guard lock(mutex_);
    return customization_;
}

std::shared_ptr<ZoomCustomization> ScriptedZoomSDK::lowLightCustomization() const {
    std::lock_guard lock(mutex_);
    return lowLight_;
}

std::string ScriptedZoomSDK::language() const {
    std::lock_guard lock(mutex_);
    return language_;
}

int ScriptedZoomSDK::auditTrailType() const {
    std::lock_guard lock(mutex_);
    return auditTrailType_;
}

void ScriptedZoomSDK::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void ScriptedZoomSDK::preload() { record("preload"); }

int ScriptedZoomSDK::getStatus() {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("getStatus");
    return status_;
}

std::string ScriptedZoomSDK::descriptionForSDKStatus(int status) {
    record("descriptionForSDKStatus");
    return "SDK status " + std::to_string(status);
}

void ScriptedZoomSDK::setAuditTrailType(int type) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("setAuditTrailType");
    auditTrailType_ = type;
}

void ScriptedZoomSDK::setLanguage(const std::string& language) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("setLanguage");
    language_ = language;
}

void ScriptedZoomSDK::setLowLightCustomization(std::shared_ptr<ZoomCustomization> customization) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("setLowLightCustomization");
    lowLight_ = std::move(customization);
}

void ScriptedZoomSDK::setCustomization(std::shared_ptr<ZoomCustomization> customization) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("setCustomization");
    customization_ = std::move(customization);
}

std::shared_ptr<ui::ViewController> ScriptedZoomSDK::createSessionVC(
    std::weak_ptr<ZoomSessionDelegate> delegate, std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor) {
    record("createSessionVC");
    return std::make_shared<ScriptedZoomSessionVC>(weak_from_this(), std::move(delegate), std::move(faceMapProcessor));
}

bool ScriptedZoomSDK::isLockedOut() {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("isLockedOut");
    return lockedOut_;
}

std::string ScriptedZoomSDK::descriptionForSessionStatus(int status) {
    record("descriptionForSessionStatus");
    return "Session status " + std::to_string(status);
}

std::string ScriptedZoomSDK::createZoomAPIUserAgentString(const std::string& sessionId) {
    record("createZoomAPIUserAgentString");
    return "ScriptedFaceScan/1.0 (session " + sessionId + ")";
}

void ScriptedZoomSDK::addReadinessObserver(std::weak_ptr<ZoomReadinessObserver> observer) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("addReadinessObserver");
    observers_.push_back(std::move(observer));
}

ZoomSessionResult ScriptedZoomSDK::makeResult(const ScriptedResult& script) {
    ZoomSessionResult result;
    result.status = script.status;
    result.sessionId = script.sessionId;
    if (!script.faceMetrics) return result;
    ZoomFaceMetrics metrics;
    if (script.faceMap) {
        metrics.faceMap = std::vector<std::uint8_t>{'F', 'M', '1', static_cast<std::uint8_t>(script.status)};
        metrics.faceMapBase64 = base64Encode(*metrics.faceMap);
    }
    for (int i = 0; i < script.auditTrailFrames; ++i) {
        // Frames differ by shade so a test can tell the last one (the sample photo).
        const double shade = script.auditTrailFrames > 1 ? double(i) / (script.auditTrailFrames - 1) : 0.5;
        const auto frame = ui::Image::solid(ui::Color::white(shade), {8, 8});
        metrics.auditTrailCompressedBase64.push_back(base64Encode(frame.jpegData(80)));
    }
    result.faceMetrics = std::move(metrics);
    return result;
}

}  // namespace facescan
