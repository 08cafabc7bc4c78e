// Registers the plug-in's classes by name when the runtime loads it.
#include "plugins/liveness3d/QVLiveness3DDummy.h"
#include "plugins/liveness3d/QVZoomAdaptor.h"

#include "contracts/QVLiveness3DProtocol.h"
#include "platform/runtime/Registry.h"

namespace {

const runtime::Registrar kAdaptor{std::make_shared<runtime::ClassOf<QVZoomAdaptor>>(kQVZoomAdaptorClassName)};
const runtime::Registrar kDummy{std::make_shared<runtime::ClassOf<QVLiveness3DDummy>>(kQVLiveness3DDummyClassName)};

}  // namespace
