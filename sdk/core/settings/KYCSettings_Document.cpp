#include "sdk/core/settings/KYCSettings_Document.h"

#include "sdk/core/settings/ArchiveValues.h"

KYCSettings_Document::KYCSettings_Document(const nlohmann::json& archive) {
    kyc_archive::readBool(archive, "_autoCaptureDisabled", autoCaptureDisabled_);
}

void KYCSettings_Document::encodeWithCoder(nlohmann::json& archive) const {
    archive["_autoCaptureDisabled"] = isAutoCaptureDisabled();
}
