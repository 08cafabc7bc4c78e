// Registers the plug-in's entry class by name when the runtime loads it.
#include "platform/runtime/Registry.h"
#include "plugins/documenttracker/QVDocumentTracker.h"

namespace {

const runtime::Registrar kTracker{std::make_shared<QVDocumentTrackerClass>()};

}  // namespace
