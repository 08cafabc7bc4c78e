#pragma once
// The scripted, deterministic face-scan library for tests and the demo. A test sets the status
// and lock-out, makes it ready, queues scan results; the scan screen posts each result through
// the main queue after `resultDelay` on the injectable clock. Every call is recorded in order
// and the installed customizations are kept for inspection.
#include "platform/dispatch/Clock.h"
#include "platform/facescan/ZoomSDKProtocol.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace facescan {

class ScriptedZoomSDK final : public ZoomSDKProtocol, public std::enable_shared_from_this<ScriptedZoomSDK> {
public:
    struct ScriptedResult {
        int status = 1;
        std::string sessionId = "session-1";
        bool faceMap = true;
        int auditTrailFrames = 1;   // tiny JPEGs made at run time; 0: an empty audit trail
        bool faceMetrics = true;    // false: a result without face metrics at all
        bool closeInstead = false;  // the screen closes by itself (as after a time-out) instead
    };

    // Made once; installs itself as Zoom::sdk() when made.
    static std::shared_ptr<ScriptedZoomSDK> shared();
    // Installs it as Zoom::sdk(), or false: no SDK object at all (the library is not there).
    // reset() installs it again.
    static void setAvailable(bool available);
    static bool isAvailable();
    ScriptedZoomSDK() = default;

    // Script. A status that becomes ready tells the readiness observers through the main queue.
    void setStatus(int status);
    void makeReady() { setStatus(kZoomSDKStatusReady); }
    void setLockedOut(bool lockedOut);
    void queueResult(ScriptedResult result);
    std::optional<ScriptedResult> takeNextResult();
    void setResultDelay(dispatch::Duration delay);
    dispatch::Duration resultDelay() const;
    // Back to the initial state: status 0, not locked out, nothing queued or recorded.
    void reset();

    // Inspection.
    std::vector<std::string> calls() const;
    std::shared_ptr<ZoomCustomization> customization() const;
    std::shared_ptr<ZoomCustomization> lowLightCustomization() const;
    std::string language() const;
    int auditTrailType() const;

    // ZoomSDKProtocol.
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

    // Recorded by the scan screen.
    void record(std::string call);

    // Makes a result value from a script entry (audit trail frames as base64 JPEGs).
    static ZoomSessionResult makeResult(const ScriptedResult& script);

private:
    mutable std::mutex mutex_;
    int status_ = 0;
    bool lockedOut_ = false;
    int auditTrailType_ = 0;
    std::string language_;
    dispatch::Duration resultDelay_ = std::chrono::milliseconds(500);
    std::deque<ScriptedResult> results_;
    std::vector<std::string> calls_;
    std::shared_ptr<ZoomCustomization> customization_;
    std::shared_ptr<ZoomCustomization> lowLight_;
    std::vector<std::weak_ptr<ZoomReadinessObserver>> observers_;
};

}  // namespace facescan
