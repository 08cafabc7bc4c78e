#pragma once
// The face-scan engine: the SDK object of the face-scan library over the platform's front
// camera and the face analyzer. preload() gets it ready off the main thread: a front camera
// that gives a picture, camera access, the face model. Whatever the outcome, readiness
// observers hear of it on the main queue within `readyTimeout` (a camera that has not answered
// by then counts as failed), so no caller waits for ever.
//
// SDK statuses: 0 not yet ready, 1 ready, 3 the front camera cannot start, 4 camera access
// denied, 7 locked out after too many scans in a row that did not pass, 10 the face model is
// not installed. Session statuses of a scan: 1 a face map to check, 2 cancelled by the user,
// 5 the app left the foreground, 8 no complete scan within the session time, 14 the camera
// stopped giving pictures.
#include "platform/dispatch/Clock.h"
#include "platform/facescan/ZoomSDKProtocol.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace facescan {

inline constexpr int kFaceScanStatusCameraFailed = 3;
inline constexpr int kFaceScanStatusCameraDenied = 4;
inline constexpr int kFaceScanStatusLockedOut = 7;
inline constexpr int kFaceScanStatusModelMissing = 10;

inline constexpr int kFaceScanSessionFaceMap = 1;
inline constexpr int kFaceScanSessionCancelled = 2;
inline constexpr int kFaceScanSessionContextSwitch = 5;
// The session's time ran out with no face in view.
inline constexpr int kFaceScanSessionTimeout = 8;
// The session's time ran out with a face in view that never completed the scan.
inline constexpr int kFaceScanSessionUnsuccessful = 3;
inline constexpr int kFaceScanSessionCameraFailed = 14;

class ZoomCustomization;

class FaceScanSDK final : public ZoomSDKProtocol, public std::enable_shared_from_this<FaceScanSDK> {
public:
    struct Settings {
        dispatch::Duration readyTimeout = std::chrono::seconds(5);
        // Scans in a row answered with a retry before the engine locks itself out, and for how long.
        int lockOutAfter = 5;
        dispatch::Duration lockOutFor = std::chrono::minutes(5);
    };

    static std::shared_ptr<FaceScanSDK> create(Settings settings);
    static std::shared_ptr<FaceScanSDK> create();

    void preload() override;
    int getStatus() override;
    std::string descriptionForSDKStatus(int status) override;
    void setAuditTrailType(int type) override;
    void setLanguage(const std::string& language) override;
    void setLowLightCustomization(std::shared_ptr<ZoomCustomization> customization) override;
    void setCustomization(std::shared_ptr<ZoomCustomization> customization) override;
    std::shared_ptr<ui::ViewController> createSessionVC(
        std::weak_ptr<ZoomSessionDelegate> delegate,
        std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor) override;
    bool isLockedOut() override;
    std::string descriptionForSessionStatus(int status) override;
    std::string createZoomAPIUserAgentString(const std::string& sessionId) override;
    void addReadinessObserver(std::weak_ptr<ZoomReadinessObserver> observer) override;

    std::shared_ptr<ZoomCustomization> customization() const;
    int auditTrailType() const;
    // Told by the scan screen how its face map was answered (counts towards the lock-out).
    void scanAnswered(bool passed);
    std::string nextSessionId();
    // Waits until the camera and model checks queued so far have run (tests).
    static void waitUntilChecked();

private:
    explicit FaceScanSDK(Settings settings);
    void prepare();
    void finishPreparing(std::uint64_t attempt, int status);

    Settings settings_;
    mutable std::mutex mutex_;
    int status_ = 0;
    bool preparing_ = false;
    std::uint64_t attempt_ = 0;
    int auditTrailType_ = 0;
    std::string language_;
    std::shared_ptr<ZoomCustomization> customization_;
    std::vector<std::weak_ptr<ZoomReadinessObserver>> observers_;
    int retriesInRow_ = 0;
    dispatch::TimePoint lockedUntil_{};
    std::uint64_t sessions_ = 0;
};

}  // namespace facescan
