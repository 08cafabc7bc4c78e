#pragma once
// The face-scan library's SDK object and the delegates its scan screen talks to. Everything
// runs on the main thread.
#include <memory>
#include <string>

namespace ui {
class ViewController;
}

namespace facescan {

class ZoomCustomization;
class ZoomFaceMapResultCallback;
struct ZoomSessionResult;

inline constexpr int kZoomSDKStatusReady = 1;

class ZoomSessionDelegate {
public:
    virtual ~ZoomSessionDelegate();
    // The library's screen has closed.
    virtual void onZoomSessionComplete() {}
};

class ZoomFaceMapProcessorDelegate {
public:
    virtual ~ZoomFaceMapProcessorDelegate();
    // The screen waits until `callback` is answered.
    virtual void processZoomSessionResultWhileZoomWaits(const ZoomSessionResult& result,
                                                        std::shared_ptr<ZoomFaceMapResultCallback> callback) = 0;
};

// Told once, on the main thread, when the SDK has finished getting ready, whatever the outcome:
// the status then tells whether it is ready.
class ZoomReadinessObserver {
public:
    virtual ~ZoomReadinessObserver();
    virtual void zoomDidBecomeReady() = 0;
};

class ZoomSDKProtocol {
public:
    virtual ~ZoomSDKProtocol();

    // Starts getting ready; nothing is awaited.
    virtual void preload() = 0;
    // kZoomSDKStatusReady (1) means ready; other values are reasons it is not.
    virtual int getStatus() = 0;
    virtual std::string descriptionForSDKStatus(int status) = 0;
    virtual void setAuditTrailType(int type) = 0;
    virtual void setLanguage(const std::string& language) = 0;
    virtual void setLowLightCustomization(std::shared_ptr<ZoomCustomization> customization) = 0;
    virtual void setCustomization(std::shared_ptr<ZoomCustomization> customization) = 0;
    // The scan screen; the caller presents it. Both delegates are held weakly.
    virtual std::shared_ptr<ui::ViewController> createSessionVC(
        std::weak_ptr<ZoomSessionDelegate> delegate, std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor) = 0;
    virtual bool isLockedOut() = 0;
    virtual std::string descriptionForSessionStatus(int status) = 0;
    virtual std::string createZoomAPIUserAgentString(const std::string& sessionId) = 0;
    // Held weakly; told once when getting ready next finishes.
    virtual void addReadinessObserver(std::weak_ptr<ZoomReadinessObserver> observer) = 0;
};

// The library's class-level entry.
class Zoom {
public:
    Zoom() = delete;
    // The process-wide SDK object: the one installed, else the face-scan engine over the front
    // camera (FaceScanSDK, made on first use).
    static std::shared_ptr<ZoomSDKProtocol> sdk();
    // Replaces the SDK object (tests install the scripted one); nullptr: the library is not there.
    static void install(std::shared_ptr<ZoomSDKProtocol> sdk);
    // Back to the face-scan engine.
    static void installEngine();
};

}  // namespace facescan
