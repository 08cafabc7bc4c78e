// The debug switch under which the selfie step takes the sample photo in place of a tracked face
// and a recording.
#pragma once

#include "platform/foundation/Environment.h"

inline const foundation::EnvironmentFlag kDebugPhotoScenario{"debugPhotoScenario"};
