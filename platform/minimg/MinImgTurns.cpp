// Quarter turns and transposition of the kit, in cache-friendly tiles and blocks; their vector
// paths in MinImgTurnsSse2.cpp and MinImgTurnsAvx2.cpp.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgOpenCv.h"
#include "platform/minimg/MinImgVector.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

using namespace minimg_detail;

namespace {

// dst(x, y) = src(mapX(x, y), mapY(x, y)) for geometric reorderings of whole pixels.
// Square tiles keep both the rows written and the rows read in cache when the map walks the
// source by columns (turns, transposition); the pixel size is a constant for the common sizes.
template <int Pix, typename Map>
void remapTiles(const MinImg* dst, const MinImg* src, Map map, int pix) {
    constexpr int kTile = 32;
    const int size = Pix > 0 ? Pix : pix;
    for (int ty = 0; ty < dst->height; ty += kTile) {
        const int ey = std::min(dst->height, ty + kTile);
        for (int tx = 0; tx < dst->width; tx += kTile) {
            const int ex = std::min(dst->width, tx + kTile);
            for (int y = ty; y < ey; ++y) {
                uint8_t* d = row(dst, y);
                for (int x = tx; x < ex; ++x) {
                    auto [sx, sy] = map(x, y);
                    std::memcpy(d + static_cast<size_t>(x) * size, row(src, sy) + static_cast<size_t>(sx) * size, size);
                }
            }
        }
    }
}

template <typename Map>
int remapPixels(const MinImg* dst, const MinImg* src, Map map) {
    if (dst->data == src->data && !isEmpty(src)) return MIN_BAD_ARGS;
    const int pix = src->channels * GetMinTypeSize(src->type);
    switch (pix) {
        case 1:
            remapTiles<1>(dst, src, map, pix);
            break;
        case 3:
            remapTiles<3>(dst, src, map, pix);
            break;
        case 4:
            remapTiles<4>(dst, src, map, pix);
            break;
        default:
            remapTiles<0>(dst, src, map, pix);
            break;
    }
    return MIN_OK;
}

bool transposedPrototype(const MinImg* dst, const MinImg* src) {
    return dst->width == src->height && dst->height == src->width && dst->channels == src->channels &&
           dst->type == src->type;
}

}  // namespace

namespace {

// A quarter turn of whole pixels in blocks of kRows output rows by kCols output columns: each
// output column of a block reads kRows neighbouring pixels of one source row, so both sides
// stay in cache. Three-byte pixels move as four-byte words whose extra byte is rewritten by the
// next column, except at a row's last pixel and where the word would read past a source row.
// Mirrored: the turn's output mirrored left to right, which for a clockwise turn is the transpose.
template <int Pix, bool Clockwise, bool Mirrored = false>
void turnBlocks(const MinImg* dst, const MinImg* src) {
    // The source row of output column x.
    const auto sourceRow = [sh = src->height](int x) { return Clockwise != Mirrored ? sh - 1 - x : x; };
    constexpr int kRows = 8, kCols = 64;
    const int dw = dst->width, dh = dst->height;
    const int sw = src->width;
    [[maybe_unused]] const bool avx2 = Pix == 3 && simd::useAvx2();
    for (int x0 = 0; x0 < dw; x0 += kCols) {
        const int x1 = std::min(dw, x0 + kCols);
        int y0 = 0;
        for (; y0 + kRows <= dh; y0 += kRows) {
            uint8_t* rows[kRows];
            for (int i = 0; i < kRows; ++i) rows[i] = row(dst, y0 + i);
            // Source columns of output rows y0..y0+kRows-1: ascending when clockwise, else descending.
            const int firstColumn = Clockwise ? y0 : sw - y0 - kRows;
            const bool wideRead = firstColumn + kRows < sw;
            int x = x0;
#if defined(QV_SIMD_X86)
            if constexpr (Pix == 3 && kRows == 8) {
                if (avx2) {
                    uint8_t* bySource[kRows];
                    for (int i = 0; i < kRows; ++i) bySource[i] = rows[Clockwise ? i : kRows - 1 - i];
                    for (; x + 8 <= x1; x += 8) {
                        const uint8_t* in[8];
                        for (int j = 0; j < 8; ++j)
                            in[j] = row(src, sourceRow(x + j)) + static_cast<size_t>(firstColumn) * 3;
                        minimg_vector::turnEightByEightRgbAvx2(bySource, static_cast<size_t>(x) * 3, in);
                    }
                }
            }
#endif
            for (; x < x1; ++x) {
                const uint8_t* s = row(src, sourceRow(x)) + static_cast<size_t>(firstColumn) * Pix;
                const size_t dx = static_cast<size_t>(x) * Pix;
                if (Pix == 3 && wideRead && x + 1 < dw) {
                    for (int i = 0; i < kRows; ++i) {
                        uint32_t v;
                        std::memcpy(&v, s + (Clockwise ? i : kRows - 1 - i) * Pix, 4);
                        std::memcpy(rows[i] + dx, &v, 4);
                    }
                } else {
                    for (int i = 0; i < kRows; ++i)
                        std::memcpy(rows[i] + dx, s + (Clockwise ? i : kRows - 1 - i) * Pix, Pix);
                }
            }
        }
        for (int y = y0; y < dh; ++y) {
            uint8_t* d = row(dst, y);
            for (int x = x0; x < x1; ++x) {
                const int sx = Clockwise ? y : sw - 1 - y, sy = sourceRow(x);
                std::memcpy(d + static_cast<size_t>(x) * Pix, row(src, sy) + static_cast<size_t>(sx) * Pix, Pix);
            }
        }
    }
}

template <bool Clockwise>
bool turnBytePixels(const MinImg* dst, const MinImg* src, int pix) {
    switch (pix) {
        case 1:
            turnBlocks<1, Clockwise>(dst, src);
            return true;
        case 3:
            turnBlocks<3, Clockwise>(dst, src);
            return true;
        case 4:
            turnBlocks<4, Clockwise>(dst, src);
            return true;
        default:
            return false;
    }
}

}  // namespace

int TransposeMinImage(const MinImg* dst, const MinImg* src) {
    if (!valid(dst) || !valid(src) || !transposedPrototype(dst, src)) return MIN_BAD_ARGS;
    const int pix = src->channels * GetMinTypeSize(src->type);
#if defined(QV_SIMD_X86)
    if (pix == 1 && dst->data != src->data && simd::useSse2()) {
        minimg_vector::transposeBytesSse2(dst, src);
        return MIN_OK;
    }
#endif
    // A transpose is a clockwise turn mirrored left to right.
    if ((pix == 3 || pix == 4) && dst->data != src->data && !isEmpty(src)) {
        if (pix == 3)
            turnBlocks<3, true, true>(dst, src);
        else
            turnBlocks<4, true, true>(dst, src);
        return MIN_OK;
    }
    return remapPixels(dst, src, [](int x, int y) { return std::pair{y, x}; });
}

int RotateMinImageBy90(const MinImg* dst, const MinImg* src, int quarterTurns) {
    if (!valid(dst) || !valid(src)) return MIN_BAD_ARGS;
    const int k = ((quarterTurns % 4) + 4) % 4;
    const int w = src->width, h = src->height;
    const int pix = src->channels * GetMinTypeSize(src->type);
    const bool separate = dst->data != src->data || isEmpty(src);
    if (k % 2 == 1 && separate && transposedPrototype(dst, src) && !isEmpty(src)) {
        if (k == 1 ? turnBytePixels<true>(dst, src, pix) : turnBytePixels<false>(dst, src, pix)) return MIN_OK;
    }
    if (k == 2 && pix <= 4 && separate && samePrototype(dst, src)) {
        cv::Mat in = pixelMat(src, pix), out = pixelMat(dst, pix);
        if (!in.empty() && !out.empty()) {
            // Both flips at once by the library's vector code: same bytes.
            const uint8_t* before = out.data;
            cv::rotate(in, out, cv::ROTATE_180);
            if (out.data == before) return MIN_OK;
        }
    }
    switch (k) {
        case 0:
            return CopyMinImage(dst, src);
        case 1:  // clockwise: dst(x, y) = src(y, h - 1 - x)
            if (!transposedPrototype(dst, src)) return MIN_BAD_ARGS;
            return remapPixels(dst, src, [h](int x, int y) { return std::pair{y, h - 1 - x}; });
        case 2:
            if (!samePrototype(dst, src)) return MIN_BAD_ARGS;
            return remapPixels(dst, src, [w, h](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
        default:  // three turns: dst(x, y) = src(w - 1 - y, x)
            if (!transposedPrototype(dst, src)) return MIN_BAD_ARGS;
            return remapPixels(dst, src, [w](int x, int y) { return std::pair{w - 1 - y, x}; });
    }
}
