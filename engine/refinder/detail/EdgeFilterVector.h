#pragma once
// The edge filter's vector paths (EdgeFilterSse2.cpp, EdgeFilterAvx2.cpp) beside its scalar code
// in EdgeFilter.cpp; each does the part its width allows and returns where the scalar code goes
// on. x86-64 only; EdgeFilter.cpp asks platform/simd which may run.

#include "platform/simd/Simd.h"

#include <cstddef>
#include <cstdint>

#if defined(QV_SIMD_X86)
namespace nq::refinder::edges {

// The first index from x whose sample exceeds t, sixteen samples at a time while they fit
// before end; else the first index not looked at.
int NextAboveSse2(const uint8_t* row, int x, int end, uint8_t t);

// Bits i of falls (b[i + 1] < b[i]), rises (b[i + 1] > b[i]) and above (b[i] > t) for i from 0,
// sixteen at a time while b[i + 16] lies inside the row; returns the first i not done.
int SlopeBitsSse2(const uint8_t* b, int width, uint8_t t, uint64_t* falls, uint64_t* rises, uint64_t* above);

// out = max (dilate) or min (erode) of rows a and b, 32 samples at a time; returns how many
// were done.
QV_TARGET_AVX2 size_t DilateRowsAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n);
QV_TARGET_AVX2 size_t ErodeRowsAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n);

// The channel mean of |up - down| of three-channel pixels, sixteen pixels at a time while whole
// blocks fit; returns the first pixel not done.
QV_TARGET_AVX2 int RowDifferencesRgbAvx2(uint8_t* out, const uint8_t* up, const uint8_t* down, int w);

}  // namespace nq::refinder::edges
#endif
