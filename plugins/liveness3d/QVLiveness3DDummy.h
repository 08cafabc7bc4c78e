#pragma once
// Marker class: its presence by name tells the main library that the liveness plug-in is loaded.
#include "platform/runtime/Object.h"

class QVLiveness3DDummy final : public runtime::Object {};
