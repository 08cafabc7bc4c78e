#pragma once
// The area shrink of 8-bit images (MinImgAreaShrink.cpp): its taps, and its vector paths
// (MinImgAreaShrinkSse2.cpp, MinImgAreaShrinkAvx2.cpp), each giving the scalar code's bytes.
// The vector paths compile on x86-64 only; the shrink asks platform/simd which may run.

#include "platform/simd/Simd.h"

#include <cstdint>
#include <vector>

namespace minimg_detail {

// One tap of OpenCV's area resize: a source index feeding a destination index with a weight.
struct AreaTap {
    int dst;  // destination index (sample index for columns)
    int src;  // source index (sample index for columns)
    float alpha;
};

// One channel, four destination columns at a time. A column's taps are consecutive source pixels
// from start[dx]; their weights are stored per column and padded with zeros to a common count, a
// multiple of four. A zero weight adds exactly nothing to the non-negative sums, so each column
// still gets the scalar code's products and sums in tap order.
struct GreyColumnTaps {
    int count = 0;             // weights per column
    std::vector<int> start;    // per column, padded to a multiple of four columns
    std::vector<float> alpha;  // count weights per column
};

// Three or four channels, two destination columns at a time, one in each half of a register:
// pair p's taps are src[2 k], src[2 k + 1] (sample indices) with the eight weights alpha[8 k ..],
// k from first[p] to first[p + 1]. The column with fewer taps (or none, or the one past an odd
// width) is padded with zero weights on a valid sample: a zero product adds exactly nothing to
// the non-negative sums, so each column gets the scalar code's products and sums in tap order.
struct PixelPairTaps {
    std::vector<int> first;
    std::vector<int> src;
    std::vector<float> alpha;
};

#if defined(QV_SIMD_X86)
namespace area {

// Whole rows, the scalar code's values: sums rounded to bytes (nearest, halves to even,
// saturated); bytes as floats; sum = beta * buf (or sum += beta * buf with `add`).
void roundRowSse2(uint8_t* out, const float* sum, int n);
void bytesToFloatsSse2(float* out, const uint8_t* in, int n);
void accumulateRowSse2(bool add, float* sum, const float* buf, float beta, int n);
// One channel, four destination columns at a time. src_row holds the source row as floats
// followed by at least count + 4 zeros; buf has room for the columns up to the next multiple of
// four.
void spreadGreyRowSse2(float* buf, const float* src_row, const GreyColumnTaps& ct, int width);
// Three or four channels (cn), one column at a time from the row as floats (row_floats, with
// the zero padding after it): the fourth lane of three channels is overwritten by the next column.
void spreadPixelsSse2(float* buf, const float* row_floats, const AreaTap* taps, const int* first, int width, int cn);

QV_TARGET_AVX2 void bytesToFloatsAvx2(float* out, const uint8_t* in, int n);
QV_TARGET_AVX2 void accumulateRowAvx2(bool add, float* sum, const float* buf, float beta, int n);
// Three or four channels (cn), two destination columns at a time. row_floats: the source row as
// floats with at least four more after it; buf has room for the samples of an even number of
// columns and three more.
QV_TARGET_AVX2 void spreadPixelPairsAvx2(float* buf, const float* row_floats, const PixelPairTaps& pt, int width,
                                         int cn);

}  // namespace area
#endif

}  // namespace minimg_detail
