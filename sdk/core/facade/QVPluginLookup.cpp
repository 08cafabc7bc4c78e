/*
 * Asks the runtime registry for plug-in classes by name on each call and caches nothing; the
 * liveness marker class need only exist, while the other two classes must also conform to their
 * contract.
 */
#include "sdk/core/facade/QVPluginLookup.h"

#include "contracts/QVDocumentTrackerProtocol.h"
#include "contracts/QVLiveness3DProtocol.h"
#include "platform/runtime/Registry.h"

bool QVPluginLookup::isLiveness3DPluginPresent() { return runtime::classNamed(kQVLiveness3DDummyClassName) != nullptr; }

std::shared_ptr<QVLiveness3DProtocolClass> QVPluginLookup::liveness3DScreenClass() {
    return runtime::classConformingTo<QVLiveness3DProtocolClass>(kQVLiveness3DVCClassName);
}

std::shared_ptr<QVDocumentTrackerProtocolClass> QVPluginLookup::documentTrackerClass() {
    return runtime::classConformingTo<QVDocumentTrackerProtocolClass>(kQVDocumentTrackerClassName);
}
