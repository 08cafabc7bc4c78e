#pragma once
// The line finder's AVX2 paths (LineFinderAvx2.cpp) beside its scalar code in LineFinder.cpp.
// x86-64 only; LineFinder.cpp asks platform/simd whether they may run.

#include "engine/refinder/detail/LineFinder.h"
#include "platform/simd/Simd.h"

#include <cstdint>
#include <vector>

#if defined(QV_SIMD_X86)
namespace nq::refinder::lines {

// The largest of the first n cells (a multiple of 16) of a row.
QV_TARGET_AVX2 uint16_t RowMaxAvx2(const uint16_t* row, int n);

// The peaks of row y (LineFinder.cpp's scalar test, sixteen cells at a time) from x = 1 while
// the cells right of a block stay inside the row, in order; returns the first x not tested.
QV_TARGET_AVX2 int RowPeaksAvx2(std::vector<WeightedPoint>& peaks, const uint16_t* up, const uint16_t* mid,
                                const uint16_t* down, int width, int threshold, int y);

}  // namespace nq::refinder::lines
#endif
