// A shared object of its own that reads the switch, for the test that every shared object of
// the process sees the same value.
#include "platform/simd/Simd.h"

extern "C" __attribute__((visibility("default"))) bool qvSimdProbeEnabled() { return simd::enabled(); }
