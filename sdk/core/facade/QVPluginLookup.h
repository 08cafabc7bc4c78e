#pragma once
// The main library's lookups of plug-in classes by name. Each answers none when the plug-in is
// absent or its class does not implement the contract.
#include <memory>

class QVDocumentTrackerProtocolClass;
class QVLiveness3DProtocolClass;

class QVPluginLookup {
public:
    QVPluginLookup() = delete;

    // The marker class "QVLiveness3DDummy" exists: the liveness plug-in is loaded.
    static bool isLiveness3DPluginPresent();
    // The class object of "QVLiveness3DVC" when it implements the liveness screen's class contract.
    static std::shared_ptr<QVLiveness3DProtocolClass> liveness3DScreenClass();
    // The class object of "QVDocumentTracker" when it implements the tracker's class contract.
    static std::shared_ptr<QVDocumentTrackerProtocolClass> documentTrackerClass();
};
