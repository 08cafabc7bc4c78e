#pragma once
// The kit's vector paths, each in a file of its own beside its scalar code (the area shrink's in
// MinImgAreaShrink.h): each does the part its width allows and returns where the scalar code goes
// on, with the scalar code's values. They compile on x86-64 only; the kit asks platform/simd
// which may run.

#include "platform/minimg/MinImg.h"
#include "platform/simd/Simd.h"

#include <cstddef>
#include <cstdint>

#if defined(QV_SIMD_X86)
namespace minimg_vector {

// Smoothing (MinImgGauss*.cpp). A row of sums over `weight` as rounded bytes, eight at a time
// while they fit; returns how many were done.
size_t roundedBytesSse2(uint8_t* out, const double* sum, double weight, size_t n);
// One destination row of byte samples from the taps' source rows, 16 samples at a time held in
// registers: each sample gets the column pass's products and sums in tap order (no fused
// multiply-add), its quotient and its rounding. Samples whose taps are all zero are zero.
// Returns how many samples were done (a multiple of 16).
QV_TARGET_AVX2 size_t smoothByteColumnsAvx2(uint8_t* out, const uint8_t* const* in, const double* kt, int taps,
                                            double weight, size_t n);

// Fast Hough transform (MinImgHough*.cpp). out = left + right, saturated, eight (sixteen) cells
// at a time; returns how many were done.
int addSaturatedSse2(uint16_t* out, const uint16_t* left, const uint16_t* right, int n);
QV_TARGET_AVX2 int addSaturatedAvx2(uint16_t* out, const uint16_t* left, const uint16_t* right, int n);
// out[y] = last[-y] for y from 0 while sixteen fit before n; returns the first y not done.
QV_TARGET_AVX2 int widenReversedAvx2(uint16_t* out, const uint8_t* last, int n);
// out[c] = last[-c] for c from c0 while sixteen fit before c1; returns the first cell not done.
QV_TARGET_AVX2 int copyReversedAvx2(uint16_t* out, const uint16_t* last, int c0, int c1);

// Turns (MinImgTurns*.cpp). The transpose of one-byte pixels in blocks of 16 x 16, then 8 x 8,
// moved through registers; the ragged edges pixel by pixel.
void transposeBytesSse2(const MinImg* dst, const MinImg* src);
// Eight by eight three-byte pixels turned through registers: source j holds eight pixels in a
// row (24 bytes), and pixel i of every source, in source order, becomes output row i. Loads and
// stores are masked to the 24 bytes, so nothing outside the block is read or written.
QV_TARGET_AVX2 void turnEightByEightRgbAvx2(uint8_t* const* out, size_t dx, const uint8_t* const* in);

// Integrals (MinImgValuesSse2.cpp). One row of a single-channel byte image's integral,
// out[i] = in[0] + ... + in[i] (+ above[i]) modulo 2^32, sixteen samples at a time while they
// fit; returns the first i not done, `sum` the running sum up to it.
int64_t integrateByteRowSse2(const uint8_t* in, uint32_t* out, const uint32_t* above, int64_t n, uint32_t& sum);

}  // namespace minimg_vector
#endif
