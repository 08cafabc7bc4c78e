// Headers, allocation, views, copies and the pixel-order operations of the kit.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define MINIMG_AVX2 __attribute__((target("avx2")))
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace minimg_detail;

namespace {

constexpr int64_t kRowAlignment = 16;

int prototype(MinImg* dst, int width, int height, int channels, MinTyp type, bool allocate) {
    if (!dst || dst->data) return MIN_BAD_ARGS;
    if (width < 0 || height < 0 || channels <= 0 || GetMinTypeSize(type) == 0) return MIN_BAD_ARGS;
    MinImg header;
    header.width = width;
    header.height = height;
    header.channels = channels;
    header.type = type;
    *dst = header;
    return allocate ? AllocMinImage(dst) : MIN_OK;
}

}  // namespace

const char* MinStatusName(int status) {
    switch (status) {
        case MIN_OK:
            return "NO_ERRORS";
        case MIN_BAD_ARGS:
            return "BAD_ARGS";
        case MIN_NO_MEMORY:
            return "NO_MEMORY";
        case MIN_NOT_IMPLEMENTED:
            return "NOT_IMPLEMENTED";
        case MIN_INTERNAL_ERROR:
            return "INTERNAL_ERROR";
        case MIN_FILE_ERROR:
            return "FILE_ERROR";
        case MIN_NOT_SUPPORTED:
            return "NOT_SUPPORTED";
        case MIN_BAD_STATE:
            return "BAD_STATE";
        case MIN_NO_SENSE:
            return "NO_SENSE";
        default:
            return "UKNOWN_ERROR_CODE";
    }
}

int GetMinTypeSize(MinTyp type) {
    switch (type) {
        case TYP_UINT8:
        case TYP_INT8:
            return 1;
        case TYP_UINT16:
        case TYP_INT16:
            return 2;
        case TYP_UINT32:
        case TYP_INT32:
        case TYP_REAL32:
            return 4;
        case TYP_UINT64:
        case TYP_INT64:
        case TYP_REAL64:
            return 8;
        default:
            return 0;
    }
}

int GetMinImageType(const MinImg* image) { return image ? image->type : MIN_BAD_ARGS; }

int GetMinImageBitsPerPixel(const MinImg* image) {
    if (!image || image->channels <= 0) return MIN_BAD_ARGS;
    const int size = GetMinTypeSize(image->type);
    if (size == 0) return MIN_NOT_SUPPORTED;
    return size * 8 * image->channels;
}

uint8_t* GetMinImageLine(const MinImg* image, int y, BorderOption) {
    if (!image || !image->data || y < 0 || y >= image->height) return nullptr;
    return row(image, y);
}

int AssureMinImageIsValid(const MinImg* image) { return valid(image) ? MIN_OK : MIN_BAD_ARGS; }

int AssureMinImageFits(const MinImg* image, MinTyp type, int channels, int width, int height) {
    if (!valid(image) || image->type != type) return MIN_BAD_ARGS;
    if (channels >= 0 && image->channels != channels) return MIN_BAD_ARGS;
    if (width >= 0 && image->width != width) return MIN_BAD_ARGS;
    if (height >= 0 && image->height != height) return MIN_BAD_ARGS;
    return MIN_OK;
}

int CompareMinImagePrototypes(const MinImg* a, const MinImg* b) {
    if (!a || !b) return MIN_BAD_ARGS;
    return samePrototype(a, b) ? 0 : 1;
}

int AllocMinImage(MinImg* image) {
    return guarded([&] {
        if (!image || image->data) return MIN_BAD_ARGS;
        if (image->width < 0 || image->height < 0 || image->channels <= 0) return MIN_BAD_ARGS;
        const int size = GetMinTypeSize(image->type);
        if (size == 0) return MIN_NOT_SUPPORTED;
        const int64_t bytes = static_cast<int64_t>(image->width) * image->channels * size;
        const int64_t stride = (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
        if (stride > INT32_MAX) return MIN_NO_MEMORY;
        const int64_t total = stride * image->height;
        image->stride = static_cast<int>(stride);
        image->memory = MM_VIEW;
        if (total == 0) return MIN_OK;  // an empty image holds no pixels
        void* p = std::aligned_alloc(kRowAlignment, static_cast<size_t>(total));
        if (!p) return MIN_NO_MEMORY;
        image->data = static_cast<uint8_t*>(p);
        image->memory = MM_OWNED;
        return MIN_OK;
    });
}

int FreeMinImage(MinImg* image) {
    if (!image) return MIN_BAD_ARGS;
    if (image->memory == MM_OWNED) std::free(image->data);
    *image = MinImg{};
    return MIN_OK;
}

int NewMinImagePrototype(MinImg* image, int width, int height, int channels, MinTyp type, bool allocate) {
    return prototype(image, width, height, channels, type, allocate);
}

int CloneMinImagePrototype(MinImg* dst, const MinImg* src, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->width, src->height, src->channels, src->type, allocate);
}

int CloneResizedMinImagePrototype(MinImg* dst, const MinImg* src, int width, int height, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, width, height, src->channels, src->type, allocate);
}

int CloneDimensionedMinImagePrototype(MinImg* dst, const MinImg* src, int channels, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->width, src->height, channels, src->type, allocate);
}

int CloneRetypifiedMinImagePrototype(MinImg* dst, const MinImg* src, MinTyp type, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->width, src->height, src->channels, type, allocate);
}

int CloneTransposedMinImagePrototype(MinImg* dst, const MinImg* src, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->height, src->width, src->channels, src->type, allocate);
}

int AssignMinImage(MinImg* dst, const MinImg* src) {
    if (!dst || !valid(src) || dst == src) return MIN_BAD_ARGS;
    FreeMinImage(dst);
    int status = CloneMinImagePrototype(dst, src, true);
    if (status == MIN_OK) status = CopyMinImage(dst, src);
    if (status != MIN_OK) FreeMinImage(dst);
    return status;
}

int WrapAlignedBufferWithMinImage(MinImg* image, void* data, int width, int height, int channels, MinTyp type,
                                  int stride) {
    if (!image || !data || width < 0 || height < 0 || channels < 0) return MIN_BAD_ARGS;
    const int size = GetMinTypeSize(type);
    if (size == 0) return MIN_NOT_SUPPORTED;
    if (stride == 0) {
        const int64_t bytes = static_cast<int64_t>(width) * channels * size;
        if (bytes > INT32_MAX) return MIN_BAD_ARGS;
        stride = static_cast<int>(bytes);
    }
    MinImg header;
    header.width = width;
    header.height = height;
    header.stride = stride;
    header.channels = channels;
    header.type = type;
    header.memory = MM_VIEW;
    header.data = static_cast<uint8_t*>(data);
    *image = header;
    return MIN_OK;
}

int WrapSolidBufferWithMinImage(MinImg* image, void* data, int width, int height, int channels, MinTyp type) {
    return WrapAlignedBufferWithMinImage(image, data, width, height, channels, type, 0);
}

int WrapScalarWithMinImage(MinImg* image, void* scalar, MinTyp type) {
    return WrapAlignedBufferWithMinImage(image, scalar, 1, 1, 1, type, 0);
}

int WrapScalarVectorWithMinImage(MinImg* image, void* vector, int size, DirectionOption direction, MinTyp type) {
    if (size < 0) return MIN_BAD_ARGS;
    if (direction == DO_HORIZONTAL) return WrapAlignedBufferWithMinImage(image, vector, size, 1, 1, type, 0);
    if (direction == DO_VERTICAL) {
        return WrapAlignedBufferWithMinImage(image, vector, 1, size, 1, type, GetMinTypeSize(type));
    }
    return MIN_BAD_ARGS;
}

int GetMinImageRegion(MinImg* dst, const MinImg* src, int x, int y, int width, int height) {
    if (!dst || !valid(src)) return MIN_BAD_ARGS;
    if (x < 0 || y < 0 || width < 0 || height < 0) return MIN_BAD_ARGS;
    if (static_cast<int64_t>(x) + width > src->width || static_cast<int64_t>(y) + height > src->height) {
        return MIN_BAD_ARGS;
    }
    MinImg header = *src;
    header.width = width;
    header.height = height;
    header.memory = MM_VIEW;
    if (src->data) {
        header.data = src->data + static_cast<std::ptrdiff_t>(y) * src->stride +
                      static_cast<std::ptrdiff_t>(x) * src->channels * GetMinTypeSize(src->type);
    }
    *dst = header;
    return MIN_OK;
}

int UnfoldMinImageChannels(MinImg* dst, const MinImg* src) {
    if (!dst || !valid(src)) return MIN_BAD_ARGS;
    const int64_t samples = static_cast<int64_t>(src->width) * src->channels;
    if (samples > INT32_MAX) return MIN_BAD_ARGS;
    MinImg header = *src;
    header.width = static_cast<int>(samples);
    header.channels = 1;
    header.memory = MM_VIEW;
    *dst = header;
    return MIN_OK;
}

namespace {

// A header over an image's rows with each pixel as `pixelBytes` bytes; empty for bottom-up rows.
cv::Mat pixelMat(const MinImg* img, int pixelBytes) {
    if (img->stride <= 0 || isEmpty(img)) return {};
    return cv::Mat(img->height, img->width, CV_8UC(pixelBytes), img->data, static_cast<size_t>(img->stride));
}

// Byte channels with the channel counts fixed at compile time, so the per-pixel loop has no
// inner loop over channels and no calls.
template <int SrcChannels, int DstChannels, int Count>
void copyChannels(const MinImg* dst, const MinImg* src, const int* dstChannels, const int* srcChannels) {
    int dch[Count], sch[Count];
    for (int i = 0; i < Count; ++i) dch[i] = dstChannels[i], sch[i] = srcChannels[i];
    for (int y = 0; y < src->height; ++y) {
        uint8_t* __restrict d = row(dst, y);
        const uint8_t* __restrict s = row(src, y);
        for (int x = 0; x < src->width; ++x, d += DstChannels, s += SrcChannels)
            for (int i = 0; i < Count; ++i) d[dch[i]] = s[sch[i]];
    }
}

void copyBytes(const MinImg* dst, const MinImg* src, int dstChannel, int srcChannel) {
    const int dc = dst->channels, sc = src->channels;
    for (int y = 0; y < src->height; ++y) {
        uint8_t* d = row(dst, y) + dstChannel;
        const uint8_t* s = row(src, y) + srcChannel;
        for (int x = 0; x < src->width; ++x) d[x * dc] = s[x * sc];
    }
}

}  // namespace

int CopyMinImage(const MinImg* dst, const MinImg* src) {
    if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
    if (isEmpty(src) || (dst->data == src->data && dst->stride == src->stride)) return MIN_OK;
    const size_t bytes = static_cast<size_t>(rowBytes(src));
    for (int y = 0; y < src->height; ++y) std::memmove(row(dst, y), row(src, y), bytes);
    return MIN_OK;
}

int CopyMinImageChannels(const MinImg* dst, const MinImg* src, const int* dstChannels, const int* srcChannels,
                         int count) {
    if (!valid(dst) || !valid(src) || !sameSize(dst, src) || dst->type != src->type) return MIN_BAD_ARGS;
    if (count < 0 || (count > 0 && (!dstChannels || !srcChannels))) return MIN_BAD_ARGS;
    for (int i = 0; i < count; ++i) {
        if (dstChannels[i] < 0 || dstChannels[i] >= dst->channels) return MIN_BAD_ARGS;
        if (srcChannels[i] < 0 || srcChannels[i] >= src->channels) return MIN_BAD_ARGS;
    }
    if (dst->data == src->data && !isEmpty(src)) return MIN_BAD_ARGS;  // rows would overlap
    const int size = GetMinTypeSize(src->type);
    if (size == 1 && count == 3 && src->channels == 4 && dst->channels == 3) {
        const bool rgb = dstChannels[0] == 0 && dstChannels[1] == 1 && dstChannels[2] == 2;
        const bool swapped = srcChannels[0] == 2 && srcChannels[1] == 1 && srcChannels[2] == 0;
        const bool kept = srcChannels[0] == 0 && srcChannels[1] == 1 && srcChannels[2] == 2;
        cv::Mat in = pixelMat(src, 4), out = pixelMat(dst, 3);
        if (rgb && (swapped || kept) && !in.empty() && !out.empty()) {
            // The camera's BGRA to RGB (or BGR): the library's vector code, same bytes.
            const uint8_t* before = out.data;
            cv::cvtColor(in, out, swapped ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
            if (out.data == before) return MIN_OK;
        }
        copyChannels<4, 3, 3>(dst, src, dstChannels, srcChannels);
        return MIN_OK;
    }
    if (size == 1 && count == 3 && src->channels == 3 && dst->channels == 3) {
        copyChannels<3, 3, 3>(dst, src, dstChannels, srcChannels);
        return MIN_OK;
    }
    if (size == 1 && count == 1) {
        copyBytes(dst, src, dstChannels[0], srcChannels[0]);
        return MIN_OK;
    }
    const int dpix = dst->channels * size;
    const int spix = src->channels * size;
    for (int y = 0; y < src->height; ++y) {
        uint8_t* d = row(dst, y);
        const uint8_t* s = row(src, y);
        for (int x = 0; x < src->width; ++x) {
            for (int i = 0; i < count; ++i) {
                std::memcpy(d + x * dpix + dstChannels[i] * size, s + x * spix + srcChannels[i] * size, size);
            }
        }
    }
    return MIN_OK;
}

int FillMinImage(const MinImg* image, const void* pixel) {
    if (!valid(image) || !pixel) return MIN_BAD_ARGS;
    if (isEmpty(image)) return MIN_OK;
    const int pix = image->channels * GetMinTypeSize(image->type);
    std::vector<uint8_t> line(static_cast<size_t>(rowBytes(image)));
    for (int x = 0; x < image->width; ++x) std::memcpy(line.data() + static_cast<size_t>(x) * pix, pixel, pix);
    for (int y = 0; y < image->height; ++y) std::memcpy(row(image, y), line.data(), line.size());
    return MIN_OK;
}

int ZeroFillMinImage(const MinImg* image) {
    if (!valid(image)) return MIN_BAD_ARGS;
    const size_t bytes = static_cast<size_t>(rowBytes(image));
    for (int y = 0; y < image->height && bytes; ++y) std::memset(row(image, y), 0, bytes);
    return MIN_OK;
}

int FlipMinImage(const MinImg* dst, const MinImg* src, DirectionOption direction) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (direction != DO_HORIZONTAL && direction != DO_VERTICAL) return MIN_BAD_ARGS;
        if (isEmpty(src)) return MIN_OK;
        const size_t bytes = static_cast<size_t>(rowBytes(src));
        const int pix = src->channels * GetMinTypeSize(src->type);
        if (direction == DO_VERTICAL) {
            std::vector<uint8_t> tmp(bytes);
            for (int y = 0; y < (src->height + 1) / 2; ++y) {
                const int y2 = src->height - 1 - y;
                std::memcpy(tmp.data(), row(src, y), bytes);
                std::memmove(row(dst, y), row(src, y2), bytes);
                std::memcpy(row(dst, y2), tmp.data(), bytes);
            }
            return MIN_OK;
        }
        std::vector<uint8_t> tmp(bytes);
        for (int y = 0; y < src->height; ++y) {
            std::memcpy(tmp.data(), row(src, y), bytes);
            uint8_t* d = row(dst, y);
            for (int x = 0; x < src->width; ++x) {
                std::memcpy(d + static_cast<size_t>(x) * pix,
                            tmp.data() + static_cast<size_t>(src->width - 1 - x) * pix, pix);
            }
        }
        return MIN_OK;
    });
}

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

#if defined(__SSE2__)
// Sixteen rows of sixteen bytes at (x0, y0) of src become sixteen bytes at (y0, x0 ...) of dst.
void transposeSixteen(const MinImg* dst, const MinImg* src, int x0, int y0) {
    __m128i r[16];
    for (int k = 0; k < 16; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(src, y0 + k) + x0));
    // By bytes: columns 0-7 and 8-15 of row pairs.
    __m128i lo[8], hi[8];
    for (int p = 0; p < 8; ++p) {
        lo[p] = _mm_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
    }
    // By words: g[c][q] holds columns 4 c .. 4 c + 3 of rows 4 q .. 4 q + 3.
    __m128i g[4][4];
    for (int q = 0; q < 4; ++q) {
        g[0][q] = _mm_unpacklo_epi16(lo[2 * q], lo[2 * q + 1]);
        g[1][q] = _mm_unpackhi_epi16(lo[2 * q], lo[2 * q + 1]);
        g[2][q] = _mm_unpacklo_epi16(hi[2 * q], hi[2 * q + 1]);
        g[3][q] = _mm_unpackhi_epi16(hi[2 * q], hi[2 * q + 1]);
    }
    for (int c = 0; c < 4; ++c) {
        // By double words: columns 4 c, 4 c + 1 (pairs[0]) and 4 c + 2, 4 c + 3 (pairs[1]) of
        // rows 0-7 and 8-15; by quad words each column whole.
        const __m128i top0 = _mm_unpacklo_epi32(g[c][0], g[c][1]), top1 = _mm_unpackhi_epi32(g[c][0], g[c][1]);
        const __m128i low0 = _mm_unpacklo_epi32(g[c][2], g[c][3]), low1 = _mm_unpackhi_epi32(g[c][2], g[c][3]);
        const __m128i column[4] = {_mm_unpacklo_epi64(top0, low0), _mm_unpackhi_epi64(top0, low0),
                                   _mm_unpacklo_epi64(top1, low1), _mm_unpackhi_epi64(top1, low1)};
        for (int j = 0; j < 4; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row(dst, x0 + 4 * c + j) + y0), column[j]);
    }
}

// One-byte pixels in blocks of 16 x 16, then 8 x 8, moved through registers; the ragged edges
// pixel by pixel.
void transposeBytes(const MinImg* dst, const MinImg* src) {
    const int w = src->width, h = src->height;
    int y0 = 0;
    for (; y0 + 16 <= h; y0 += 16) {
        int x0 = 0;
        for (; x0 + 16 <= w; x0 += 16) transposeSixteen(dst, src, x0, y0);
        for (; x0 < w; ++x0)
            for (int k = 0; k < 16; ++k) row(dst, x0)[y0 + k] = row(src, y0 + k)[x0];
    }
    for (; y0 + 8 <= h; y0 += 8) {
        int x0 = 0;
        for (; x0 + 8 <= w; x0 += 8) {
            __m128i r[8];
            for (int k = 0; k < 8; ++k) r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row(src, y0 + k) + x0));
            const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
            const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                                  _mm_unpackhi_epi32(u1, u3)};
            for (int j = 0; j < 4; ++j) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row(dst, x0 + 2 * j) + y0), v[j]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row(dst, x0 + 2 * j + 1) + y0),
                                 _mm_unpackhi_epi64(v[j], v[j]));
            }
        }
        for (; x0 < w; ++x0)
            for (int k = 0; k < 8; ++k) row(dst, x0)[y0 + k] = row(src, y0 + k)[x0];
    }
    for (; y0 < h; ++y0)
        for (int x = 0; x < w; ++x) row(dst, x)[y0] = row(src, y0)[x];
}
#endif

namespace {

#if defined(MINIMG_AVX2)
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Eight by eight three-byte pixels turned through registers: source j holds eight pixels in a
// row (24 bytes), and pixel i of every source, in source order, becomes output row i. Loads and
// stores are masked to the 24 bytes, so nothing outside the block is read or written.
MINIMG_AVX2 void turnEightByEightRgb(uint8_t* const* out, size_t dx, const uint8_t* const* in) {
    const __m256i mask = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                           -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                            9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    __m256i v[8];
    for (int j = 0; j < 8; ++j) {
        const __m256i raw = _mm256_maskload_epi32(reinterpret_cast<const int*>(in[j]), mask);
        v[j] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, spread), widen);
    }
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    const __m256i r[8] = {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
                          _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
                          _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
                          _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
    for (int i = 0; i < 8; ++i) {
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r[i], narrow), gather);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out[i] + dx), mask, packed);
    }
}
#endif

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
#if defined(MINIMG_AVX2)
            if constexpr (Pix == 3 && kRows == 8) {
                if (hasAvx2()) {
                    uint8_t* bySource[kRows];
                    for (int i = 0; i < kRows; ++i) bySource[i] = rows[Clockwise ? i : kRows - 1 - i];
                    for (; x + 8 <= x1; x += 8) {
                        const uint8_t* in[8];
                        for (int j = 0; j < 8; ++j)
                            in[j] = row(src, sourceRow(x + j)) + static_cast<size_t>(firstColumn) * 3;
                        turnEightByEightRgb(bySource, static_cast<size_t>(x) * 3, in);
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
#if defined(__SSE2__)
    if (pix == 1 && dst->data != src->data) {
        transposeBytes(dst, src);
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
