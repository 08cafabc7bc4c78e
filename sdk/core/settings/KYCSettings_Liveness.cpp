/*
 * Restores and stores the liveness switches under keys that both functions must spell alike; what
 * the archive does not yield keeps its initial value.
 */
#include "sdk/core/settings/KYCSettings_Liveness.h"

#include "platform/foundation/KeyedArchive.h"

KYCSettings_Liveness::KYCSettings_Liveness(const foundation::KeyedUnarchiver& coder) {
    if (const auto v = coder.decodeBool("_faceTrackingDisabled")) faceTrackingDisabled_ = *v;
    if (const auto v = coder.decodeBool("_liveness3dDisabled")) liveness3dDisabled_ = *v;
    if (const auto v = coder.decodeBool("_liveness3dSkipIntro")) liveness3dSkipIntro_ = *v;
    // An archived 0 is a value like any other and replaces the initial 1; only a missing result
    // skips the assignment.
    if (const auto v = coder.decodeInteger("_liveness3dTheme")) liveness3dTheme_ = static_cast<long>(*v);
}

void KYCSettings_Liveness::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encode("_faceTrackingDisabled", isFaceTrackingDisabled());
    coder.encode("_liveness3dDisabled", isLiveness3dDisabled());
    coder.encode("_liveness3dSkipIntro", liveness3dSkipIntro());
    coder.encode("_liveness3dTheme", liveness3dTheme());
}
