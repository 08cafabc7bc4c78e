/*
 * Keeps the process-wide SDK object behind a mutex. sdk() creates the engine on first use unless
 * install() has set an object, and installEngine() drops the current one so that the next sdk()
 * call creates the engine again.
 */
#include "platform/facescan/FaceScanSDK.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/facescan/ZoomSessionResult.h"

#include <mutex>

namespace facescan {

ZoomFaceMapResultCallback::~ZoomFaceMapResultCallback() = default;
ZoomSessionDelegate::~ZoomSessionDelegate() = default;
ZoomFaceMapProcessorDelegate::~ZoomFaceMapProcessorDelegate() = default;
ZoomReadinessObserver::~ZoomReadinessObserver() = default;
ZoomSDKProtocol::~ZoomSDKProtocol() = default;

namespace {

struct Installed {
    std::mutex mutex;
    bool chosen = false;  // false: the engine, made on first use
    std::shared_ptr<ZoomSDKProtocol> sdk;
};

Installed& installed() {
    static Installed state;
    return state;
}

}  // namespace

std::shared_ptr<ZoomSDKProtocol> Zoom::sdk() {
    auto& s = installed();
    std::lock_guard lock(s.mutex);
    // Tests the flag and not the pointer: an installed nullptr is a choice too and must come back
    // as null.
    if (!s.chosen) {
        s.sdk = FaceScanSDK::create();
        s.chosen = true;
    }
    return s.sdk;
}

void Zoom::install(std::shared_ptr<ZoomSDKProtocol> sdk) {
    auto& s = installed();
    std::lock_guard lock(s.mutex);
    s.sdk = std::move(sdk);
    s.chosen = true;
}

void Zoom::installEngine() {
    auto& s = installed();
    std::lock_guard lock(s.mutex);
    s.sdk.reset();
    s.chosen = false;
}

}  // namespace facescan
