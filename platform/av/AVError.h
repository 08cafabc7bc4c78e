/*
 * Ties capture error codes to one shared domain, which avError puts on each error it builds. It
 * takes a plain int, so AVErrorCode values convert without a cast.
 */
#pragma once
// Errors of the capture stand-in.
#include "platform/foundation/Error.h"

#include <string>

namespace av {

inline constexpr const char* kAVErrorDomain = "AVFoundationErrorDomain";

enum AVErrorCode : int {
    kAVErrorUnknown = -11800,
    kAVErrorDeviceNotConnected = -11814,
    kAVErrorDeviceLockedForUseByAnotherApplication = -11817,
    kAVErrorSessionNotRunning = -11803,
    kAVErrorNoDataCaptured = -11805,
    kAVErrorInvalidSourceMedia = -11829,
};

inline foundation::Error avError(int code, const std::string& description) {
    return foundation::Error::withDescription(kAVErrorDomain, code, description);
}

}  // namespace av
