/*
 * Checks in the background whether a scan can start, tells waiting observers, makes scan screens
 * and locks itself after too many retries in a row. Each preparation attempt has two runners, the
 * check on the preparation queue and a timeout on the main queue; the first to reach
 * finishPreparing() settles the attempt and the other finds it over. State that changes is shared
 * between threads under one non-recursive mutex, so a method must not call another that takes it
 * while holding it.
 */
#include "platform/facescan/FaceScanSDK.h"

#include "platform/av/CaptureInput.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/ui/services/Services.h"

namespace facescan {

namespace {

// Camera checks may block on a real device: they run here, never on the main thread.
const std::shared_ptr<dispatch::SerialQueue>& preparationQueue() {
    // One serial queue serves the whole process: checks of different SDK objects run one after
    // another, and one that blocks holds back those behind it while their timeouts keep running.
    static const auto queue = dispatch::SerialQueue::create("facescan.prepare");
    return queue;
}

// The first failing step decides the status, so denied access hides a missing model. A picture is
// really fetched, because a device can be listed and opened and still give none.
int checkCameraAndModel() {
    const auto access = ui::Services::shared().authorization->status(ui::MediaType::Video);
    if (access == ui::AuthorizationStatus::Denied || access == ui::AuthorizationStatus::Restricted)
        return kFaceScanStatusCameraDenied;
    const auto camera = av::DeviceRegistry::shared().defaultDevice(av::MediaType::Video, av::DevicePosition::Front);
    if (!camera) return kFaceScanStatusCameraFailed;
    const auto input = av::CaptureDeviceInput::create(camera);
    if (!input || !input->source()) return kFaceScanStatusCameraFailed;
    const auto frame = input->source()->nextFrame();
    if (!frame || frame->empty()) return kFaceScanStatusCameraFailed;
    if (!FaceAnalyzer::sharedModel()) return kFaceScanStatusModelMissing;
    return kZoomSDKStatusReady;
}

}  // namespace

std::shared_ptr<FaceScanSDK> FaceScanSDK::create(Settings settings) {
    return std::shared_ptr<FaceScanSDK>(new FaceScanSDK(settings));
}

std::shared_ptr<FaceScanSDK> FaceScanSDK::create() { return create(Settings{}); }

FaceScanSDK::FaceScanSDK(Settings settings) : settings_(settings) {}

void FaceScanSDK::preload() { prepare(); }

void FaceScanSDK::prepare() {
    std::uint64_t attempt = 0;
    {
        std::lock_guard lock(mutex_);
        // The attempt under way serves this call too: observers added meanwhile are told when it
        // ends.
        if (preparing_) return;
        preparing_ = true;
        // The number tells a late answer from a current one: if attempt 1 has timed out and
        // attempt 2 is running, the check of attempt 1 no longer matches and is dropped.
        attempt = ++attempt_;
    }
    std::weak_ptr<FaceScanSDK> weak = weak_from_this();
    preparationQueue()->async([weak, attempt] {
        const int status = checkCameraAndModel();
        if (const auto self = weak.lock()) self->finishPreparing(attempt, status);
    });
    // A camera that does not answer in time counts as one that cannot start.
    dispatch::mainQueue()->asyncAfter(settings_.readyTimeout, [weak, attempt] {
        if (const auto self = weak.lock()) self->finishPreparing(attempt, kFaceScanStatusCameraFailed);
    });
}

void FaceScanSDK::finishPreparing(std::uint64_t attempt, int status) {
    std::vector<std::weak_ptr<ZoomReadinessObserver>> toTell;
    {
        std::lock_guard lock(mutex_);
        if (!preparing_ || attempt != attempt_) return;
        preparing_ = false;
        status_ = status;
        // Taking the list out under the lock means each registration is told once; an observer
        // added after this waits for the next attempt.
        toTell.swap(observers_);
    }
    for (auto& observer : toTell)
        dispatch::mainQueue()->async([observer] {
            if (auto o = observer.lock()) o->zoomDidBecomeReady();
        });
}

int FaceScanSDK::getStatus() {
    // isLockedOut() takes the mutex itself, so it has to come before the lock below. A lock-out
    // hides the prepared status until it ends.
    if (isLockedOut()) return kFaceScanStatusLockedOut;
    std::lock_guard lock(mutex_);
    return status_;
}

std::string FaceScanSDK::descriptionForSDKStatus(int status) {
    switch (status) {
        case 0:
            return "The face scan is not ready yet";
        case kZoomSDKStatusReady:
            return "The face scan is ready";
        case kFaceScanStatusCameraFailed:
            return "The front camera cannot start";
        case kFaceScanStatusCameraDenied:
            return "Camera access is denied";
        case kFaceScanStatusLockedOut:
            return "Too many scans in a row did not pass; the face scan is locked for a while";
        case kFaceScanStatusModelMissing:
            return "The face model is not installed";
        default:
            return "Face scan status " + std::to_string(status);
    }
}

void FaceScanSDK::setAuditTrailType(int type) {
    std::lock_guard lock(mutex_);
    auditTrailType_ = type;
}

int FaceScanSDK::auditTrailType() const {
    std::lock_guard lock(mutex_);
    return auditTrailType_;
}

void FaceScanSDK::setLanguage(const std::string& language) {
    std::lock_guard lock(mutex_);
    language_ = language;
}

void FaceScanSDK::setLowLightCustomization(std::shared_ptr<ZoomCustomization>) {}

// A scan screen reads its colours when its view loads but the session time at each scan start, so
// a change made in between reaches only the time.
void FaceScanSDK::setCustomization(std::shared_ptr<ZoomCustomization> customization) {
    std::lock_guard lock(mutex_);
    customization_ = std::move(customization);
}

std::shared_ptr<ZoomCustomization> FaceScanSDK::customization() const {
    std::lock_guard lock(mutex_);
    return customization_;
}

std::shared_ptr<ui::ViewController> FaceScanSDK::createSessionVC(
    std::weak_ptr<ZoomSessionDelegate> delegate, std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor) {
    return std::make_shared<FaceScanSessionVC>(weak_from_this(), std::move(delegate), std::move(faceMapProcessor));
}

bool FaceScanSDK::isLockedOut() {
    std::lock_guard lock(mutex_);
    return lockedUntil_ != dispatch::TimePoint{} && dispatch::Clock::shared()->now() < lockedUntil_;
}

void FaceScanSDK::scanAnswered(bool passed) {
    std::lock_guard lock(mutex_);
    if (passed) {
        retriesInRow_ = 0;
        return;
    }
    // With the default settings the fifth retry in a row locks for five minutes. The count then
    // starts again from zero, so the next lock-out takes five more. A pass clears the count but
    // not a lock-out already set.
    if (++retriesInRow_ >= settings_.lockOutAfter) {
        retriesInRow_ = 0;
        lockedUntil_ = dispatch::Clock::shared()->now() + settings_.lockOutFor;
    }
}

std::string FaceScanSDK::descriptionForSessionStatus(int status) {
    switch (status) {
        case 0:
        case kFaceScanSessionFaceMap:
            return "A face map was made";
        case kFaceScanSessionCancelled:
            return "Cancelled by the user";
        case kFaceScanSessionContextSwitch:
            return "The app left the foreground during the scan";
        case kFaceScanSessionTimeout:
            return "No face in view within the session time";
        case kFaceScanSessionUnsuccessful:
            return "A face was in view but no complete scan within the session time";
        case kFaceScanSessionCameraFailed:
            return "The camera stopped giving pictures";
        default:
            return "Session status " + std::to_string(status);
    }
}

std::string FaceScanSDK::createZoomAPIUserAgentString(const std::string& sessionId) {
    return "QVFaceScan/1 (face map v1; session " + sessionId + ")";
}

std::string FaceScanSDK::nextSessionId() {
    std::lock_guard lock(mutex_);
    return "scan-" + std::to_string(++sessions_);
}

void FaceScanSDK::waitUntilChecked() {
    // An empty block on a serial queue runs after those queued before it, so their outcomes have
    // been handed in by then; the observers' calls may still be waiting on the main queue.
    preparationQueue()->sync([] {});
}

void FaceScanSDK::addReadinessObserver(std::weak_ptr<ZoomReadinessObserver> observer) {
    {
        std::lock_guard lock(mutex_);
        // The observer goes in before prepare() runs, so the attempt that call joins or starts
        // finds it in the list. The lock is released first because prepare() takes it again.
        observers_.push_back(std::move(observer));
    }
    // Every wait gets an answer: a camera plugged in since a failure is found again.
    prepare();
}

}  // namespace facescan
