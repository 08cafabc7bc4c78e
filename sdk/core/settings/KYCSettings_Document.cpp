/*
 * Carries the one document switch through a keyed archive; the key must match in both functions,
 * or decoding leaves it false.
 */
#include "sdk/core/settings/KYCSettings_Document.h"

#include "platform/foundation/KeyedArchive.h"

KYCSettings_Document::KYCSettings_Document(const foundation::KeyedUnarchiver& coder) {
    if (const auto v = coder.decodeBool("_autoCaptureDisabled")) autoCaptureDisabled_ = *v;
}

void KYCSettings_Document::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encode("_autoCaptureDisabled", isAutoCaptureDisabled());
}
