#pragma once
// The general selection's pair gathering (GatherPairs in Selector.h): the scalar loop, also the
// vector path's tail, and the vector path (PairGatheringAvx2.cpp, x86-64 only).

#include "platform/simd/Simd.h"

#include <cstddef>
#include <cstdint>

namespace nq::refinder::pairs {

// Bits v .. v + width - 1 of the bit set `usable`; width divides 64 and v is a multiple of it.
inline uint64_t UsableBits(const uint64_t* usable, size_t v, unsigned width) {
    return (usable[v / 64] >> (v % 64)) & ((uint64_t{1} << width) - 1);
}

// GatherPairs from corner v on, one corner at a time.
size_t GatherPlain(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                   int64_t bottom_left, const uint64_t* usable, size_t v, size_t n, double ax, double ay, int64_t limit,
                   uint32_t row, uint32_t* pass, size_t count);

#if defined(QV_SIMD_X86)
// GatherPairs four corners at a time.
QV_TARGET_AVX2_POPCNT size_t GatherPairsAvx2(const double* x, const double* y, const int64_t* overshoot,
                                             const int64_t* bottom_right, int64_t bottom_left, const uint64_t* usable,
                                             size_t n, double ax, double ay, int64_t limit, uint32_t row,
                                             uint32_t* pass, size_t count);
#endif

}  // namespace nq::refinder::pairs
