#pragma once
// The image pool's SSE2 path (ImagePoolSse2.cpp) beside its scalar code in ImagePoolImpl.cpp.
// x86-64 only; ImagePoolImpl.cpp asks platform/simd whether it may run.

#include "platform/simd/Simd.h"

#include <cstdint>

#if defined(QV_SIMD_X86)
namespace objed::detail {

// One row of the squared integral: row[x + 1] = above[x + 1] + the running sum of src[0 .. x]
// squared, eight pixels at a time while they fit in width, in the scalar loop's wrapping
// arithmetic; returns the first x not done, `run` the running sum up to it.
int squaredIntegralRowSse2(const uint8_t* src, const uint32_t* above, uint32_t* row, int width, uint32_t& run);

}  // namespace objed::detail
#endif
