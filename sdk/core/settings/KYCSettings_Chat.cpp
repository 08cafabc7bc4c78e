#include "sdk/core/settings/KYCSettings_Chat.h"

#include "sdk/core/settings/ArchiveValues.h"

KYCSettings_Chat::KYCSettings_Chat(const nlohmann::json& archive) {
    kyc_archive::readBool(archive, "_reportNetworkState", reportNetworkState_);
    kyc_archive::readBool(archive, "_quickStart", quickStart_);
    kyc_archive::readBool(archive, "_startFromTop", startFromTop_);
    kyc_archive::readBool(archive, "_showCloseAction", showCloseAction_);
    kyc_archive::readInteger(archive, "_bottomSpaceMode", bottomSpaceMode_);
}

void KYCSettings_Chat::encodeWithCoder(nlohmann::json& archive) const {
    archive["_reportNetworkState"] = reportNetworkState();
    archive["_quickStart"] = quickStart();
    archive["_startFromTop"] = startFromTop();
    archive["_showCloseAction"] = showCloseAction();
    archive["_bottomSpaceMode"] = bottomSpaceMode();
}
