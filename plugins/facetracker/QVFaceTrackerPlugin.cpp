// Registers "TrackingImpl" when the runtime loads the plug-in and the shape model is installed.
// A tracker the host registered under that name before (a scripted one) keeps it.
#include "plugins/facetracker/QVFaceTrackingImpl.h"

#include "platform/runtime/Registry.h"

namespace {

const bool kRegistered = [] {
    if (runtime::Registry::shared().find(kQVFaceTrackerClassName)) return false;
    return QVFaceTrackingImpl::registerClass();
}();

}  // namespace
