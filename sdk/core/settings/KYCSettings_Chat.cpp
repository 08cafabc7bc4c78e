/*
 * Carries the chat switches in and out of a keyed archive; both functions must spell each key
 * alike, since a key that yields no value leaves the member's initial value in place.
 */
#include "sdk/core/settings/KYCSettings_Chat.h"

#include "platform/foundation/KeyedArchive.h"

KYCSettings_Chat::KYCSettings_Chat(const foundation::KeyedUnarchiver& coder) {
    if (const auto v = coder.decodeBool("_reportNetworkState")) reportNetworkState_ = *v;
    if (const auto v = coder.decodeBool("_quickStart")) quickStart_ = *v;
    if (const auto v = coder.decodeBool("_startFromTop")) startFromTop_ = *v;
    if (const auto v = coder.decodeBool("_showCloseAction")) showCloseAction_ = *v;
    // Without a decoded integer the assignment is skipped and the mode stays 2.
    if (const auto v = coder.decodeInteger("_bottomSpaceMode")) bottomSpaceMode_ = static_cast<long>(*v);
}

void KYCSettings_Chat::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encode("_reportNetworkState", reportNetworkState());
    coder.encode("_quickStart", quickStart());
    coder.encode("_startFromTop", startFromTop());
    coder.encode("_showCloseAction", showCloseAction());
    coder.encode("_bottomSpaceMode", bottomSpaceMode());
}
