#pragma once
// What one face scan hands back, and how the caller answers it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace facescan {

struct ZoomFaceMetrics {
    std::optional<std::vector<std::uint8_t>> faceMap;  // present when usable
    std::string faceMapBase64;
    std::vector<std::string> auditTrailCompressedBase64;  // base64 JPEG frames; the last is the sample photo
};

struct ZoomSessionResult {
    // 0 or 1: a result to check; 2: cancelled by the user; any other: failure.
    int status = 0;
    std::string sessionId;
    std::optional<ZoomFaceMetrics> faceMetrics;
};

// The library's screen waits until exactly one of these is called (on the main thread); later
// calls are ignored.
class ZoomFaceMapResultCallback {
public:
    virtual ~ZoomFaceMapResultCallback();
    virtual void onFaceMapResultSucceed() = 0;
    virtual void onFaceMapResultRetry() = 0;
    virtual void onFaceMapResultCancel() = 0;
};

}  // namespace facescan
