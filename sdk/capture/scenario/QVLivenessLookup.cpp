/*
 * Finds the liveness screen's class by name at run time and returns null as soon as one condition
 * fails, so the caller needs a single null test.
 */
#include "sdk/capture/scenario/QVLivenessLookup.h"

#include "contracts/QVLiveness3DProtocol.h"
#include "platform/runtime/Registry.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/settings/KYCSettings_Liveness.h"

std::shared_ptr<QVLiveness3DProtocolClass> QVLivenessLookup::livenessScreenClass() {
    // Without the marker class the screen class is neither looked up nor asked whether it can
    // process.
    if (!runtime::classNamed(kQVLiveness3DDummyClassName)) return nullptr;
    auto screenClass = runtime::classConformingTo<QVLiveness3DProtocolClass>(kQVLiveness3DVCClassName);
    if (!screenClass || !screenClass->canProcess()) return nullptr;
    // Before the remote settings arrive the check is offered.
    if (const auto settings = QVSessionValues::settings();
        settings && settings->isLoaded() && settings->liveness().isLiveness3dDisabled())
        return nullptr;
    return screenClass;
}
