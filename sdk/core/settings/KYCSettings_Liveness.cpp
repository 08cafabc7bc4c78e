#include "sdk/core/settings/KYCSettings_Liveness.h"

#include "sdk/core/settings/ArchiveValues.h"

KYCSettings_Liveness::KYCSettings_Liveness(const nlohmann::json& archive) {
    kyc_archive::readBool(archive, "_faceTrackingDisabled", faceTrackingDisabled_);
    kyc_archive::readBool(archive, "_liveness3dDisabled", liveness3dDisabled_);
    kyc_archive::readBool(archive, "_liveness3dSkipIntro", liveness3dSkipIntro_);
    kyc_archive::readInteger(archive, "_liveness3dTheme", liveness3dTheme_);
}

void KYCSettings_Liveness::encodeWithCoder(nlohmann::json& archive) const {
    archive["_faceTrackingDisabled"] = isFaceTrackingDisabled();
    archive["_liveness3dDisabled"] = isLiveness3dDisabled();
    archive["_liveness3dSkipIntro"] = liveness3dSkipIntro();
    archive["_liveness3dTheme"] = liveness3dTheme();
}
