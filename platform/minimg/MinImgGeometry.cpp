// Resampling, warps, morphology, smoothing and the fast Hough transform of the kit.
//
// OpenCV does the work where its result is the kit's. Destinations are checked before OpenCV
// sees them, because an OutputArray of the wrong size or type would silently reallocate; each
// call still verifies that OpenCV wrote into the caller's pixels.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define MINIMG_AVX2 __attribute__((target("avx2")))
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

using namespace minimg_detail;

namespace {

int cvDepth(MinTyp type) {
    switch (type) {
        case TYP_UINT8:
            return CV_8U;
        case TYP_INT8:
            return CV_8S;
        case TYP_UINT16:
            return CV_16U;
        case TYP_INT16:
            return CV_16S;
        case TYP_INT32:
            return CV_32S;
        case TYP_REAL32:
            return CV_32F;
        case TYP_REAL64:
            return CV_64F;
        default:
            return -1;  // TYP_UINT32 and the 64-bit integers have no OpenCV depth
    }
}

bool cvSupported(const MinImg* img) { return cvDepth(img->type) >= 0 && img->channels <= CV_CN_MAX; }

// A Mat over the image's memory. A negative stride is reported through `flipped`: the Mat then
// starts at the lowest row in memory, so its rows are the image's rows in reverse.
cv::Mat rawMat(const MinImg* img, bool& flipped) {
    const int cvType = CV_MAKETYPE(cvDepth(img->type), img->channels);
    flipped = img->stride < 0 && img->height > 1;
    if (isEmpty(img)) return cv::Mat(img->height, img->width, cvType);
    size_t step = static_cast<size_t>(img->stride < 0 ? -static_cast<int64_t>(img->stride) : img->stride);
    if (img->height == 1) step = static_cast<size_t>(rowBytes(img));
    uint8_t* first = flipped ? row(img, img->height - 1) : img->data;
    return cv::Mat(img->height, img->width, cvType, first, step);
}

// The image's pixels in top-down order (a copy only for negative strides).
cv::Mat inputMat(const MinImg* img) {
    bool flipped = false;
    cv::Mat m = rawMat(img, flipped);
    if (!flipped) return m;
    cv::Mat upright;
    cv::flip(m, upright, 0);
    return upright;
}

// A writable top-down Mat for an image; for negative strides a working copy that commit() writes
// back.
class OutputMat {
public:
    explicit OutputMat(const MinImg* img) {
        view_ = rawMat(img, flipped_);
        if (flipped_)
            cv::flip(view_, work_, 0);
        else
            work_ = view_;
        data_ = work_.data;
    }
    cv::Mat& mat() { return work_; }
    // False when OpenCV replaced the buffer instead of writing into it.
    bool commit() {
        if (work_.data != data_) return false;
        if (flipped_) cv::flip(work_, view_, 0);
        return true;
    }

private:
    cv::Mat view_, work_;
    bool flipped_ = false;
    const uchar* data_ = nullptr;
};

int statusOf(const cv::Exception& e) {
    switch (e.code) {
        case cv::Error::StsNoMem:
            return MIN_NO_MEMORY;
        case cv::Error::StsNotImplemented:
            return MIN_NOT_IMPLEMENTED;
        case cv::Error::StsUnsupportedFormat:
            return MIN_NOT_SUPPORTED;
        case cv::Error::StsBadArg:
        case cv::Error::StsBadSize:
        case cv::Error::StsOutOfRange:
            return MIN_BAD_ARGS;
        default:
            return MIN_INTERNAL_ERROR;
    }
}

template <typename F>
int cvGuarded(F&& f) noexcept {
    try {
        return f();
    } catch (const cv::Exception& e) {
        return statusOf(e);
    } catch (const std::bad_alloc&) {
        return MIN_NO_MEMORY;
    } catch (...) {
        return MIN_INTERNAL_ERROR;
    }
}

int resizeInto(const MinImg* dst, const cv::Mat& src, int interpolation) {
    OutputMat out(dst);
    cv::resize(src, out.mat(), out.mat().size(), 0, 0, interpolation);
    return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
}

int morphology(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, bool dilate) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (rx < 0 || ry < 0) return MIN_BAD_ARGS;
        if (border != BO_VOID) return MIN_NOT_IMPLEMENTED;
        if (!cvSupported(src)) return MIN_NOT_SUPPORTED;
        if (isEmpty(src)) return MIN_OK;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * rx + 1, 2 * ry + 1));
        // The default border value of OpenCV's morphology is neutral, so outside pixels take no part.
        const cv::Mat in = dst->data == src->data ? inputMat(src).clone() : inputMat(src);
        OutputMat out(dst);
        if (dilate)
            cv::dilate(in, out.mat(), kernel);
        else
            cv::erode(in, out.mat(), kernel);
        return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
    });
}

int fhtRows(int angleRange, int width, int height) {
    switch (angleRange) {
        case FHT_AR_45_90:
        case FHT_AR_90_135:
            return width;
        case FHT_AR_315_45:
            return 2 * height - 1;
        case FHT_AR_45_135:
            return 2 * width - 1;
        default:
            return -1;
    }
}

int fhtOperation(int operation) {
    switch (operation) {
        case FHT_OP_MIN:
            return cv::ximgproc::FHT_MIN;
        case FHT_OP_MAX:
            return cv::ximgproc::FHT_MAX;
        case FHT_OP_AVE:
            return cv::ximgproc::FHT_AVE;
        case FHT_OP_SUM:
            return cv::ximgproc::FHT_ADD;
        default:
            return -1;
    }
}

// Area averaging of 8-bit samples for shrinking by factors that are not both whole numbers:
// the taps, weights and float sums of OpenCV's area resize, in its order, so the same bytes.
// Each source row is spread over the destination columns once; a row shared by two
// destination rows is reused. False when the factors are whole (OpenCV's own fast path).
struct AreaTap {
    int dst;  // destination index (sample index for columns)
    int src;  // source index (sample index for columns)
    float alpha;
};

std::vector<AreaTap> areaTaps(int ssize, int dsize, int cn, double scale) {
    std::vector<AreaTap> tab;
    tab.reserve(static_cast<size_t>(ssize) * 2);
    for (int dx = 0; dx < dsize; ++dx) {
        const double fsx1 = dx * scale;
        const double fsx2 = fsx1 + scale;
        const double cellWidth = std::min(scale, ssize - fsx1);
        int sx1 = static_cast<int>(std::ceil(fsx1)), sx2 = static_cast<int>(std::floor(fsx2));
        sx2 = std::min(sx2, ssize - 1);
        sx1 = std::min(sx1, sx2);
        if (sx1 - fsx1 > 1e-3) tab.push_back({dx * cn, (sx1 - 1) * cn, static_cast<float>((sx1 - fsx1) / cellWidth)});
        for (int sx = sx1; sx < sx2; ++sx) tab.push_back({dx * cn, sx * cn, static_cast<float>(1.0 / cellWidth)});
        if (fsx2 - sx2 > 1e-3)
            tab.push_back(
                {dx * cn, sx2 * cn, static_cast<float>(std::min(std::min(fsx2 - sx2, 1.), cellWidth) / cellWidth)});
    }
    return tab;
}

inline uint8_t roundToByte(float v) {
#if defined(__SSE2__)
    const int r = _mm_cvtss_si32(_mm_set_ss(v));  // nearest, halves to even
#else
    const long r = std::lrint(v);
#endif
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The taps of destination columns into buf, from source row S; taps of column dx are
// xtab[first[dx]] .. xtab[first[dx + 1] - 1] in their order.
// A row of sums rounded to bytes (nearest, halves to even, saturated).
void roundRow(uint8_t* out, const float* sum, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(sum + i)), b = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 4));
        const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 8)), d = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i) out[i] = roundToByte(sum[i]);
}

// A row of bytes as floats.
void bytesToFloats(float* out, const uint8_t* in, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
#endif
    for (; i < n; ++i) out[i] = in[i];
}

// sum = beta * buf, or sum += beta * buf: the same single-precision product and sum per sample.
template <bool Add>
void accumulateRow(float* sum, const float* buf, float beta, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 b = _mm_set1_ps(beta);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_mul_ps(b, _mm_loadu_ps(buf + i));
        _mm_storeu_ps(sum + i, Add ? _mm_add_ps(_mm_loadu_ps(sum + i), v) : v);
    }
#endif
    for (; i < n; ++i) sum[i] = Add ? sum[i] + beta * buf[i] : beta * buf[i];
}

// One channel, four destination columns at a time. A column's taps are consecutive source pixels
// from start[dx]; their weights are stored per column and padded with zeros to a common count, a
// multiple of four. A zero weight adds exactly nothing to the non-negative sums, so each column
// still gets the scalar code's products and sums in tap order.
struct GreyColumnTaps {
    int count = 0;             // weights per column
    std::vector<int> start;    // per column, padded to a multiple of four columns
    std::vector<float> alpha;  // count weights per column
};

#if defined(__SSE2__)
// False when some column's taps are not consecutive pixels (then the scalar path runs).
bool greyColumnTaps(GreyColumnTaps& ct, const std::vector<AreaTap>& xtab, const std::vector<int>& first, int width) {
    int most = 0;
    for (int dx = 0; dx < width; ++dx) most = std::max(most, first[dx + 1] - first[dx]);
    if (most == 0) return false;
    ct.count = (most + 3) & ~3;
    const int columns = (width + 3) & ~3;
    ct.start.assign(static_cast<size_t>(columns), 0);
    ct.alpha.assign(static_cast<size_t>(columns) * ct.count, 0.f);
    for (int dx = 0; dx < width; ++dx) {
        const int k0 = first[dx], k1 = first[dx + 1];
        if (k0 == k1) continue;
        ct.start[dx] = xtab[k0].src;
        for (int k = k0; k < k1; ++k) {
            if (xtab[k].src != xtab[k0].src + (k - k0)) return false;
            ct.alpha[static_cast<size_t>(dx) * ct.count + (k - k0)] = xtab[k].alpha;
        }
    }
    return true;
}

// src_row holds the source row as floats followed by at least count + 4 zeros; buf has room for the
// columns up to the next multiple of four.
void spreadGreyRow(float* buf, const float* src_row, const GreyColumnTaps& ct, int width) {
    const int n = ct.count;
    for (int dx = 0; dx < width; dx += 4) {
        const float* r0 = src_row + ct.start[dx];
        const float* r1 = src_row + ct.start[dx + 1];
        const float* r2 = src_row + ct.start[dx + 2];
        const float* r3 = src_row + ct.start[dx + 3];
        const float* a0 = ct.alpha.data() + static_cast<size_t>(dx) * n;
        const float *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j < n; j += 4) {
            // Four taps of four columns, turned so that each register holds one tap of all four.
            __m128 t0 = _mm_mul_ps(_mm_loadu_ps(r0 + j), _mm_loadu_ps(a0 + j));
            __m128 t1 = _mm_mul_ps(_mm_loadu_ps(r1 + j), _mm_loadu_ps(a1 + j));
            __m128 t2 = _mm_mul_ps(_mm_loadu_ps(r2 + j), _mm_loadu_ps(a2 + j));
            __m128 t3 = _mm_mul_ps(_mm_loadu_ps(r3 + j), _mm_loadu_ps(a3 + j));
            _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
            acc = j == 0 ? t0 : _mm_add_ps(acc, t0);  // the first tap is a plain product
            acc = _mm_add_ps(_mm_add_ps(_mm_add_ps(acc, t1), t2), t3);
        }
        _mm_storeu_ps(buf + dx, acc);
    }
}
#endif

#if defined(MINIMG_AVX2)
// Named apart from the core's check: the two files may share a unity build's unit.
bool areaShrinkHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

MINIMG_AVX2 void bytesToFloatsAvx2(float* out, const uint8_t* in, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)));
    }
    for (; i < n; ++i) out[i] = in[i];
}

// accumulateRow eight samples at a time.
template <bool Add>
MINIMG_AVX2 void accumulateRowAvx2(float* sum, const float* buf, float beta, int n) {
    int i = 0;
    const __m256 b = _mm256_set1_ps(beta);
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_mul_ps(b, _mm256_loadu_ps(buf + i));
        _mm256_storeu_ps(sum + i, Add ? _mm256_add_ps(_mm256_loadu_ps(sum + i), v) : v);
    }
    for (; i < n; ++i) sum[i] = Add ? sum[i] + beta * buf[i] : beta * buf[i];
}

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

PixelPairTaps pixelPairTaps(const std::vector<AreaTap>& xtab, const std::vector<int>& first, int width) {
    PixelPairTaps pt;
    const int pairs = (width + 1) / 2;
    pt.first.reserve(static_cast<size_t>(pairs) + 1);
    for (int p = 0; p < pairs; ++p) {
        pt.first.push_back(static_cast<int>(pt.src.size() / 2));
        int k0[2], n[2];
        for (int h = 0; h < 2; ++h) {
            const int dx = 2 * p + h;
            k0[h] = dx < width ? first[dx] : 0;
            n[h] = dx < width ? first[dx + 1] - first[dx] : 0;
        }
        const int count = std::max(1, std::max(n[0], n[1]));
        for (int k = 0; k < count; ++k) {
            for (int h = 0; h < 2; ++h) {
                const bool real = k < n[h];
                pt.src.push_back(n[h] == 0 ? 0 : xtab[k0[h] + std::min(k, n[h] - 1)].src);
                const float a = real ? xtab[k0[h] + k].alpha : 0.f;
                for (int c = 0; c < 4; ++c) pt.alpha.push_back(a);
            }
        }
    }
    pt.first.push_back(static_cast<int>(pt.src.size() / 2));
    return pt;
}

// row_floats: the source row as floats with at least four more after it; buf has room for the
// samples of an even number of columns and three more.
template <int Cn>
MINIMG_AVX2 void spreadPixelPairsAvx2(float* buf, const float* row_floats, const PixelPairTaps& pt, int width) {
    const int pairs = (width + 1) / 2;
    const int* src = pt.src.data();
    const float* alpha = pt.alpha.data();
    for (int p = 0; p < pairs; ++p) {
        const int k0 = pt.first[p], k1 = pt.first[p + 1];
        __m256 acc = _mm256_setzero_ps();
        for (int k = k0; k < k1; ++k) {
            const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row_floats + src[2 * k])),
                                                  _mm_loadu_ps(row_floats + src[2 * k + 1]), 1);
            const __m256 t = _mm256_mul_ps(v, _mm256_loadu_ps(alpha + 8 * static_cast<size_t>(k)));
            acc = k == k0 ? t : _mm256_add_ps(acc, t);  // the first tap is a plain product
        }
        float* b = buf + static_cast<size_t>(2 * p) * Cn;
        // The first column's fourth lane (three channels) is overwritten by the second column.
        _mm_storeu_ps(b, _mm256_castps256_ps128(acc));
        _mm_storeu_ps(b + Cn, _mm256_extractf128_ps(acc, 1));
    }
}
#endif

template <int Cn>
void spreadRow(float* buf, const uint8_t* S, const std::vector<AreaTap>& xtab, const std::vector<int>& first, int width,
               int cn, int row_samples, float* row_floats) {
    const int n = Cn > 0 ? Cn : cn;
    const AreaTap* taps = xtab.data();
#if defined(__SSE2__)
    // Three or four channels at once from the row turned into floats: the same single-precision
    // products and sums per lane. For three channels the fourth lane reads the next pixel (or
    // the zero padding after the row) and is dropped: the next column overwrites it.
    if constexpr (Cn == 3 || Cn == 4) {
        bytesToFloats(row_floats, S, row_samples);
        for (int dx = 0; dx < width; ++dx) {
            const int k0 = first[dx], k1 = first[dx + 1];
            float* b = buf + static_cast<size_t>(dx) * n;
            if (k0 == k1) {
                std::fill(b, b + n, 0.f);
                continue;
            }
            __m128 acc = _mm_mul_ps(_mm_loadu_ps(row_floats + taps[k0].src), _mm_set1_ps(taps[k0].alpha));
            for (int k = k0 + 1; k < k1; ++k)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(row_floats + taps[k].src), _mm_set1_ps(taps[k].alpha)));
            _mm_storeu_ps(b, acc);  // buf has room for the extra lane
        }
        return;
    }
#endif
    for (int dx = 0; dx < width; ++dx) {
        const int k0 = first[dx], k1 = first[dx + 1];
        float* b = buf + static_cast<size_t>(dx) * n;
        if (k0 == k1) {
            std::fill(b, b + n, 0.f);
            continue;
        }
        if constexpr (Cn > 0) {
            // 0 + v is v for these non-negative products, so the first tap is stored.
            const uint8_t* p = S + taps[k0].src;
            float a = taps[k0].alpha;
            float acc[Cn];
            for (int c = 0; c < Cn; ++c) acc[c] = p[c] * a;
            for (int k = k0 + 1; k < k1; ++k) {
                p = S + taps[k].src;
                a = taps[k].alpha;
                for (int c = 0; c < Cn; ++c) acc[c] = acc[c] + p[c] * a;
            }
            for (int c = 0; c < Cn; ++c) b[c] = acc[c];
        } else {
            for (int c = 0; c < n; ++c) b[c] = S[taps[k0].src + c] * taps[k0].alpha;
            for (int k = k0 + 1; k < k1; ++k) {
                const uint8_t* p = S + taps[k].src;
                const float alpha = taps[k].alpha;
                for (int c = 0; c < n; ++c) b[c] = b[c] + p[c] * alpha;
            }
        }
    }
}

}  // namespace

namespace minimg_detail {

bool shrinkByAreas(const MinImg* dst, const MinImg* src, bool vectorised) {
    const double scale_x = 1. / (static_cast<double>(dst->width) / src->width);
    const double scale_y = 1. / (static_cast<double>(dst->height) / src->height);
    const int iscale_x = static_cast<int>(std::lrint(scale_x)), iscale_y = static_cast<int>(std::lrint(scale_y));
    if (std::abs(scale_x - iscale_x) < DBL_EPSILON && std::abs(scale_y - iscale_y) < DBL_EPSILON) return false;
    if (scale_x < 1 || scale_y < 1) return false;
    const int cn = src->channels;
    const int samples = dst->width * cn;
    const std::vector<AreaTap> xtab = areaTaps(src->width, dst->width, cn, scale_x);
    const std::vector<AreaTap> ytab = areaTaps(src->height, dst->height, 1, scale_y);
    // The taps of destination column dx are xtab[first[dx]] .. xtab[first[dx + 1] - 1].
    std::vector<int> first(static_cast<size_t>(dst->width) + 1, static_cast<int>(xtab.size()));
    for (int k = static_cast<int>(xtab.size()) - 1; k >= 0; --k) first[xtab[k].dst / cn] = k;
    for (int dx = dst->width - 1; dx >= 0; --dx) first[dx] = std::min(first[dx], first[dx + 1]);
    // ytab[tabofs[dy]] .. ytab[tabofs[dy + 1] - 1] feed destination row dy.
    std::vector<int> tabofs(static_cast<size_t>(dst->height) + 1, static_cast<int>(ytab.size()));
    for (int k = static_cast<int>(ytab.size()) - 1; k >= 0; --k) tabofs[ytab[k].dst] = k;
    for (int dy = dst->height - 1; dy >= 0; --dy) tabofs[dy] = std::min(tabofs[dy], tabofs[dy + 1]);
    GreyColumnTaps grey;
#if defined(__SSE2__)
    const bool greyColumns = vectorised && cn == 1 && greyColumnTaps(grey, xtab, first, dst->width);
#else
    const bool greyColumns = false;
#endif
#if defined(MINIMG_AVX2)
    const bool avx2 = vectorised && areaShrinkHasAvx2();
    const bool pixelPairs = avx2 && (cn == 3 || cn == 4);
    const PixelPairTaps pairs = pixelPairs ? pixelPairTaps(xtab, first, dst->width) : PixelPairTaps{};
#else
    const bool avx2 = false;
    (void)avx2;
#endif
    const auto toFloats = [&](float* out, const uint8_t* in, int n) {
#if defined(MINIMG_AVX2)
        if (avx2) return bytesToFloatsAvx2(out, in, n);
#endif
        bytesToFloats(out, in, n);
    };
    const auto accumulate = [&](bool add, float* sum, const float* buf, float beta, int n) {
#if defined(MINIMG_AVX2)
        if (avx2) return add ? accumulateRowAvx2<true>(sum, buf, beta, n) : accumulateRowAvx2<false>(sum, buf, beta, n);
#endif
        add ? accumulateRow<true>(sum, buf, beta, n) : accumulateRow<false>(sum, buf, beta, n);
    };
    // Destination rows depend only on their own taps, so stripes of rows may run at once.
    const auto rows = [&](const cv::Range& range) {
        std::vector<float> buf(static_cast<size_t>(samples) + cn + 4), sum(static_cast<size_t>(samples), 0.f);
        std::vector<float> row_floats(static_cast<size_t>(src->width) * cn + grey.count + 4, 0.f);
        int buf_row = -1;
        const auto spread = [&](int sy) {
            if (sy == buf_row) return;
            buf_row = sy;
            const uint8_t* S = row(src, sy);
#if defined(__SSE2__)
            if (greyColumns) {
                toFloats(row_floats.data(), S, src->width);
                return spreadGreyRow(buf.data(), row_floats.data(), grey, dst->width);
            }
#endif
#if defined(MINIMG_AVX2)
            if (pixelPairs) {
                toFloats(row_floats.data(), S, src->width * cn);
                return cn == 3 ? spreadPixelPairsAvx2<3>(buf.data(), row_floats.data(), pairs, dst->width)
                               : spreadPixelPairsAvx2<4>(buf.data(), row_floats.data(), pairs, dst->width);
            }
#endif
            switch (cn) {
                case 1:
                    return spreadRow<1>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data());
                case 2:
                    return spreadRow<2>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data());
                case 3:
                    if (!vectorised) return spreadRow<0>(buf.data(), S, xtab, first, dst->width, cn, 0, nullptr);
                    return spreadRow<3>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data());
                case 4:
                    if (!vectorised) return spreadRow<0>(buf.data(), S, xtab, first, dst->width, cn, 0, nullptr);
                    return spreadRow<4>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data());
                default:
                    return spreadRow<0>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data());
            }
        };
        const int j0 = tabofs[range.start], j1 = tabofs[range.end];
        int prev_dy = j0 < j1 ? ytab[j0].dst : range.start;
        for (int j = j0; j < j1; ++j) {
            const AreaTap& t = ytab[j];
            const float beta = t.alpha;
            spread(t.src);
            if (t.dst != prev_dy) {
                roundRow(row(dst, prev_dy), sum.data(), samples);
                accumulate(false, sum.data(), buf.data(), beta, samples);
                prev_dy = t.dst;
            } else {
                accumulate(true, sum.data(), buf.data(), beta, samples);
            }
        }
        roundRow(row(dst, prev_dy), sum.data(), samples);
    };
    // Stripes of about 16 rows: a frame's few stripes of 64K pixels left one of two threads
    // waiting for the other's last stripe; a stripe spreads at most one source row again.
    cv::parallel_for_(cv::Range(0, dst->height), rows, std::max(1, dst->height / 16));
    return true;
}

}  // namespace minimg_detail

int ScaleImage(const MinImg* dst, const MinImg* src, QualityOption quality) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || dst->channels != src->channels || dst->type != src->type) return MIN_BAD_ARGS;
        if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return MIN_BAD_ARGS;
        if (sameSize(dst, src)) return CopyMinImage(dst, src);
        if (isEmpty(dst)) return MIN_OK;
        if (isEmpty(src)) return MIN_BAD_ARGS;
        if (!cvSupported(src)) return MIN_NOT_SUPPORTED;
        const int enlarge = quality == QO_PIXEL ? cv::INTER_NEAREST_EXACT : cv::INTER_LINEAR;
        const int wInterp = dst->width <= src->width ? cv::INTER_AREA : enlarge;
        const int hInterp = dst->height <= src->height ? cv::INTER_AREA : enlarge;
        if (src->type == TYP_UINT8 && wInterp == cv::INTER_AREA && hInterp == cv::INTER_AREA && shrinkByAreas(dst, src))
            return MIN_OK;
        const cv::Mat in = inputMat(src);
        if (wInterp == hInterp || dst->width == src->width || dst->height == src->height) {
            const int interp = dst->width == src->width ? hInterp : wInterp;
            return resizeInto(dst, in, interp);
        }
        // Each axis by its own rule: first along the rows, then down the columns.
        cv::Mat mid;
        cv::resize(in, mid, cv::Size(dst->width, src->height), 0, 0, wInterp);
        return resizeInto(dst, mid, hInterp);
    });
}

int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const double* matrix, const void* background,
                             QualityOption quality) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || !matrix || dst->channels != src->channels || dst->type != src->type) {
            return MIN_BAD_ARGS;
        }
        if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return MIN_BAD_ARGS;
        for (int i = 0; i < 9; ++i) {
            if (!std::isfinite(matrix[i])) return MIN_BAD_ARGS;
        }
        if (isEmpty(dst)) return MIN_OK;
        if (!cvSupported(src) || src->channels > 4 || src->type == TYP_INT8) return MIN_NOT_SUPPORTED;
        if (dst->data == src->data) return MIN_BAD_ARGS;
        cv::Scalar value;
        if (background) {
            const uint8_t* px = static_cast<const uint8_t*>(background);
            const int size = GetMinTypeSize(src->type);
            for (int c = 0; c < src->channels; ++c) {
                const uint8_t* p = px + c * size;
                switch (src->type) {
                    case TYP_UINT8:
                        value[c] = *p;
                        break;
                    case TYP_UINT16:
                        value[c] = *reinterpret_cast<const uint16_t*>(p);
                        break;
                    case TYP_INT16:
                        value[c] = *reinterpret_cast<const int16_t*>(p);
                        break;
                    case TYP_INT32:
                        value[c] = *reinterpret_cast<const int32_t*>(p);
                        break;
                    case TYP_REAL32:
                        value[c] = *reinterpret_cast<const float*>(p);
                        break;
                    default:
                        value[c] = *reinterpret_cast<const double*>(p);
                }
            }
        }
        if (isEmpty(src)) {
            // Every destination pixel falls outside an empty source.
            return background ? FillMinImage(dst, background) : MIN_OK;
        }
        const cv::Mat m(3, 3, CV_64F, const_cast<double*>(matrix));
        const int interp = (quality == QO_PIXEL ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
        const cv::Mat in = inputMat(src);
        OutputMat out(dst);
        if (background) {
            cv::warpPerspective(in, out.mat(), m, out.mat().size(), interp, cv::BORDER_CONSTANT, value);
        } else {
            // Without a background only the pixels whose source position lies inside the image are
            // written; their interpolation repeats the edge pixels (OpenCV's transparent border would
            // also skip the pixels next to the last row and column).
            cv::Mat warped, inside;
            cv::warpPerspective(in, warped, m, out.mat().size(), interp, cv::BORDER_REPLICATE);
            const cv::Mat all(in.size(), CV_8UC1, cv::Scalar(255));
            cv::warpPerspective(all, inside, m, out.mat().size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                                cv::BORDER_CONSTANT, cv::Scalar(0));
            warped.copyTo(out.mat(), inside);
        }
        return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
    });
}

int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const double (*matrix)[3], const void* background,
                             QualityOption quality) {
    return ProjectiveTransformImage(dst, src, matrix ? &matrix[0][0] : nullptr, background, quality);
}

int DilateImage(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, const void*) {
    return morphology(dst, src, rx, ry, border, true);
}

int ErodeImage(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, const void*) {
    return morphology(dst, src, rx, ry, border, false);
}

namespace {

std::vector<double> gaussKernel(double sigma) {
    const int radius = static_cast<int>(3 * sigma + 0.5);
    std::vector<double> k(static_cast<size_t>(2 * radius + 1));
    for (int i = -radius; i <= radius; ++i) k[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    return k;
}

// One smoothing pass along x (alongRows) or y over a double buffer of w x h pixels of ch channels;
// taps outside the image are left out and the remaining weights renormalised.
void smooth(std::vector<double>& buf, int w, int h, int ch, const std::vector<double>& k, bool alongRows) {
    const int radius = static_cast<int>(k.size() / 2);
    std::vector<double> out(buf.size());
    const int len = alongRows ? w : h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int pos = alongRows ? x : y;
            for (int c = 0; c < ch; ++c) {
                double sum = 0, weight = 0;
                for (int t = -radius; t <= radius; ++t) {
                    const int p = pos + t;
                    if (p < 0 || p >= len) continue;
                    const int sx = alongRows ? p : x, sy = alongRows ? y : p;
                    sum += k[t + radius] * buf[(static_cast<size_t>(sy) * w + sx) * ch + c];
                    weight += k[t + radius];
                }
                out[(static_cast<size_t>(y) * w + x) * ch + c] = sum / weight;
            }
        }
    }
    buf.swap(out);
}

template <typename T>
T roundedSample(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        // floor(v + 1/2); for non-negative values inside the int range truncation is floor.
        const double h = v + 0.5;
        const double r = h >= 0 && h < 2147483648.0 ? static_cast<double>(static_cast<int32_t>(h)) : std::floor(h);
        return static_cast<T>(
            std::min<double>(std::max<double>(r, std::numeric_limits<T>::min()), std::numeric_limits<T>::max()));
    }
}

#if defined(MINIMG_AVX2)
bool filtersHaveAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// kt times 16 bytes from in, as four registers of four doubles.
MINIMG_AVX2 inline void tapProductsAvx2(__m256d* p, const uint8_t* in, double kt) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m256d k = _mm256_set1_pd(kt);
    const __m128i q[4] = {v, _mm_srli_si128(v, 4), _mm_srli_si128(v, 8), _mm_srli_si128(v, 12)};
    for (int j = 0; j < 4; ++j) p[j] = _mm256_mul_pd(k, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(q[j])));
}

// One destination row of byte samples from the taps' source rows, 16 samples at a time held in
// registers: each sample gets smoothColumns' products and sums in tap order (no fused
// multiply-add), its quotient and its rounding. Samples whose taps are all zero are zero.
// Returns how many samples were done (a multiple of 16).
MINIMG_AVX2 size_t smoothByteColumnsAvx2(uint8_t* out, const uint8_t* const* in, const double* kt, int taps,
                                         double weight, size_t n) {
    const __m256d w = _mm256_set1_pd(weight), half = _mm256_set1_pd(0.5);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i any = _mm_setzero_si128();
        for (int t = 0; t < taps; ++t)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[t] + i)));
        if (_mm_testz_si128(any, any)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_setzero_si128());
            continue;
        }
        __m256d s[4], p[4];
        tapProductsAvx2(s, in[0] + i, kt[0]);  // taps > 0: the row itself is one
        for (int t = 1; t < taps; ++t) {
            tapProductsAvx2(p, in[t] + i, kt[t]);
            for (int j = 0; j < 4; ++j) s[j] = _mm256_add_pd(s[j], p[j]);
        }
        __m128i r[4];
        for (int j = 0; j < 4; ++j) r[j] = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_div_pd(s[j], w), half));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}
#endif

// The pass of smooth() along y straight from the source rows into the destination: the same
// products summed in the same order, so the same values, without the intermediate buffer.
template <typename T>
void smoothColumns(const MinImg* dst, const MinImg* src, const std::vector<double>& k) {
    const int radius = static_cast<int>(k.size() / 2);
    const int h = src->height;
    const size_t n = static_cast<size_t>(src->width) * src->channels;
#if defined(MINIMG_AVX2)
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (filtersHaveAvx2() && n >= 16) {
            std::vector<const uint8_t*> in(k.size());
            std::vector<double> kt(k.size());
            for (int y = 0; y < h; ++y) {
                double weight = 0;
                int taps = 0;
                for (int t = -radius; t <= radius; ++t) {
                    const int p = y + t;
                    if (p < 0 || p >= h) continue;
                    in[taps] = row(src, p);
                    kt[taps++] = k[t + radius];
                    weight += k[t + radius];
                }
                uint8_t* out = row(dst, y);
                for (size_t i = smoothByteColumnsAvx2(out, in.data(), kt.data(), taps, weight, n); i < n; ++i) {
                    double sum = kt[0] * static_cast<double>(in[0][i]);
                    for (int t = 1; t < taps; ++t) sum += kt[t] * static_cast<double>(in[t][i]);
                    out[i] = roundedSample<T>(sum / weight);
                }
            }
            return;
        }
    }
#endif
    std::vector<double> sum(n);
    for (int y = 0; y < h; ++y) {
        if constexpr (!std::is_integral_v<T>) std::fill(sum.begin(), sum.end(), 0.0);
        double weight = 0;
        bool first = true;
        for (int t = -radius; t <= radius; ++t) {
            const int p = y + t;
            if (p < 0 || p >= h) continue;
            const double kt = k[t + radius];
            const T* in = reinterpret_cast<const T*>(row(src, p));
            // 0 + v is v (integer samples give no -0), so the first tap is stored rather than added.
            if (first && std::is_integral_v<T>)
                for (size_t i = 0; i < n; ++i) sum[i] = kt * static_cast<double>(in[i]);
            else
                for (size_t i = 0; i < n; ++i) sum[i] += kt * static_cast<double>(in[i]);
            first = false;
            weight += kt;
        }
        T* out = reinterpret_cast<T*>(row(dst, y));
        size_t i = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, uint8_t>) {
            // Means of bytes lie in [0, 255], where floor(v + 1/2) is the truncation of v + 1/2;
            // the packs saturate exactly like the clamp.
            const __m128d w = _mm_set1_pd(weight), half = _mm_set1_pd(0.5);
            const auto rounded = [&](size_t k) {
                return _mm_cvttpd_epi32(_mm_add_pd(_mm_div_pd(_mm_loadu_pd(&sum[k]), w), half));
            };
            for (; i + 8 <= n; i += 8) {
                const __m128i lo = _mm_unpacklo_epi64(rounded(i), rounded(i + 2));
                const __m128i hi = _mm_unpacklo_epi64(rounded(i + 4), rounded(i + 6));
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
            }
        }
#endif
        for (; i < n; ++i) out[i] = roundedSample<T>(sum[i] / weight);
    }
}

}  // namespace

int GaussFilterImage(const MinImg* dst, const MinImg* src, double sigmaX, double sigmaY, BorderOption border,
                     const void*) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (!(sigmaX >= 0) || !(sigmaY >= 0) || sigmaX > 1000 || sigmaY > 1000) return MIN_BAD_ARGS;
        if (border != BO_VOID) return MIN_NOT_IMPLEMENTED;
        const int w = src->width, h = src->height, ch = src->channels;
        if (sigmaX == 0 && sigmaY > 0 && dst->data != src->data)
            return dispatchType(src->type, [&](auto t) {
                using T = decltype(t);
                smoothColumns<T>(dst, src, gaussKernel(sigmaY));
                return MIN_OK;
            });
        return dispatchType(src->type, [&](auto t) {
            using T = decltype(t);
            std::vector<double> buf(static_cast<size_t>(w) * h * ch);
            for (int y = 0; y < h; ++y) {
                const T* in = reinterpret_cast<const T*>(row(src, y));
                for (int64_t i = 0; i < static_cast<int64_t>(w) * ch; ++i)
                    buf[static_cast<size_t>(y) * w * ch + i] = in[i];
            }
            if (sigmaX > 0) smooth(buf, w, h, ch, gaussKernel(sigmaX), true);
            if (sigmaY > 0) smooth(buf, w, h, ch, gaussKernel(sigmaY), false);
            for (int y = 0; y < h; ++y) {
                T* out = reinterpret_cast<T*>(row(dst, y));
                for (int64_t i = 0; i < static_cast<int64_t>(w) * ch; ++i) {
                    const double v = buf[static_cast<size_t>(y) * w * ch + i];
                    if constexpr (std::is_floating_point_v<T>) {
                        out[i] = static_cast<T>(v);
                    } else {
                        const double r = std::floor(v + 0.5);
                        out[i] = static_cast<T>(std::min<double>(std::max<double>(r, std::numeric_limits<T>::min()),
                                                                 std::numeric_limits<T>::max()));
                    }
                }
            }
            return MIN_OK;
        });
    });
}

namespace {

#if defined(MINIMG_AVX2)
// out = left + right, saturated, sixteen cells at a time; returns how many were done.
MINIMG_AVX2 int addSaturatedAvx2(uint16_t* out, const uint16_t* left, const uint16_t* right, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_adds_epu16(l, r));
    }
    return i;
}

// out[y] = last[-y] for y from 0 while sixteen fit before n; returns the first y not done.
MINIMG_AVX2 int widenReversedAvx2(uint16_t* out, const uint8_t* last, int n) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    int y = 0;
    for (; y + 16 <= n; y += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - y - 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y), _mm256_cvtepu8_epi16(_mm_shuffle_epi8(v, reverse)));
    }
    return y;
}

// out[c] = last[-c] for c from c0 while sixteen fit before c1; returns the first cell not done.
MINIMG_AVX2 int copyReversedAvx2(uint16_t* out, const uint16_t* last, int c0, int c1) {
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                             11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    int c = c0;
    for (; c + 16 <= c1; c += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last - c - 15));
        const __m256i turned = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), 0x4E);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), turned);
    }
    return c;
}
#endif

// Native fast Hough transform of near-horizontal lines (lines within 45 degrees of horizontal,
// summed, deskewed) of a one-channel 8-bit image into 16-bit cells, the layout of ximgproc's.
//
// A line of falling shift s over n columns is built from the line of shift
// round(s (n1 - 1) / (n - 1)) over the left n1 = n / 2 columns and the line of shift
// sr = round(s (n2 - 1) / (n - 1)) over the right n2 columns, started s - sr rows lower.
// Partial sums are kept for every start row o from -(w - 1) to h - 1 (index o + w - 1), so a
// node's row s holds, per start row, the sum along its line of shift s; the rows of a node
// over columns x0 .. x0 + n - 1 are the rows x0 .. x0 + n - 1 of one of two buffers of w
// rows, children and parent alternating. Sums saturate at 65535 like the 16-bit cells; with
// no negative terms that is the exact sum clamped once.
class HoughLines {
public:
    // flipped: the lines of the image turned upside down, i.e. the rising lines of src.
    // columns: the source transposed (row x holds column x), so that a leaf reads one row.
    HoughLines(const MinImg* src, const uint8_t* columns, bool flipped, std::vector<uint16_t>& buf0,
               std::vector<uint16_t>& buf1)
        : columns_(columns), w_(src->width), h_(src->height), len_(src->width + src->height - 1), flipped_(flipped) {
        const size_t size = static_cast<size_t>(w_) * len_;
        if (buf0.size() < size) buf0.resize(size);
        if (buf1.size() < size) buf1.resize(size);
        buf_[0] = buf0.data();
        buf_[1] = buf1.data();
        Node(0, w_, 0);
    }
    int length() const { return len_; }
    // Sums of the lines of shift s by start row o at index o + w - 1.
    const uint16_t* Sums(int s) const { return buf_[0] + static_cast<size_t>(s) * len_; }

private:
    uint16_t* Row(int depth, int r) { return buf_[depth & 1] + static_cast<size_t>(r) * len_; }

    // A line over n columns covers rows o .. o + n - 1 at most, so the sums of start rows above
    // -(n - 1) (indices below w - n) are zero. Only the n + 1 of them that the parent node reads
    // (it spans at most 2 n + 1 columns) are written; the rest of the row is never read.
    void Node(int x0, int n, int depth) {
        const int lo = w_ - n, zeros = std::max(0, lo - (n + 1));
        if (n == 1) {
            uint16_t* out = Row(depth, x0);
            if (zeros < w_ - 1) std::fill(out + zeros, out + w_ - 1, uint16_t{0});
            const uint8_t* column = columns_ + static_cast<size_t>(x0) * h_;
            uint16_t* cells = out + w_ - 1;
            if (flipped_) {
                int y = 0;
#if defined(MINIMG_AVX2)
                if (avx2_) y = widenReversedAvx2(cells, column + h_ - 1, h_);
#endif
                for (; y < h_; ++y) cells[y] = column[h_ - 1 - y];
            } else
                for (int y = 0; y < h_; ++y) cells[y] = column[y];
            return;
        }
        const int n1 = n >> 1, n2 = n - n1;
        Node(x0, n1, depth + 1);
        Node(x0 + n1, n2, depth + 1);
        for (int s = 0; s < n; ++s) {
            const int sl = static_cast<int>(std::floor(double(s) * (n1 - 1) / (n - 1) + 0.5));
            const int sr = static_cast<int>(std::floor(double(s) * (n2 - 1) / (n - 1) + 0.5));
            const int start = s - sr;
            const uint16_t* left = Row(depth + 1, x0 + sl);
            const uint16_t* right = Row(depth + 1, x0 + n1 + sr) + start;
            uint16_t* out = Row(depth, x0 + s);
            const int joined = len_ - start;
            if (zeros < lo) std::fill(out + zeros, out + lo, uint16_t{0});
            int i = lo;
#if defined(MINIMG_AVX2)
            if (avx2_) i += addSaturatedAvx2(out + lo, left + lo, right + lo, joined - lo);
#endif
#if defined(__SSE2__)
            for (; i + 8 <= joined; i += 8) {
                const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
                const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epu16(l, r));
            }
#endif
            for (; i < joined; ++i) {
                const uint16_t sum = static_cast<uint16_t>(left[i] + right[i]);
                out[i] = sum < left[i] ? uint16_t{65535} : sum;
            }
            std::copy(left + joined, left + len_, out + joined);
        }
    }

    const uint8_t* columns_;
    int w_, h_, len_;
    bool flipped_;
#if defined(MINIMG_AVX2)
    bool avx2_ = filtersHaveAvx2();
#endif
    uint16_t* buf_[2];
};

// Row r of the transform holds the lines of shift s = r - (w - 1) going down to the right
// (r >= w - 1) or s = w - 1 - r going up; column c the line whose first column is at row
// c - (w - 1 + s) / 2 going down, c - (w - 1 - s) / 2 going up (the up line of start row o is
// the down line of start row h - 1 - o of the image turned upside down).
bool houghNearHorizontal(const MinImg* dst, const MinImg* src) {
    // Working rows are kept per thread: a frame runs this on slices of similar sizes.
    thread_local std::vector<uint16_t> buffers[4];
    const int w = src->width, h = src->height;
#if defined(MINIMG_AVX2)
    const bool avx2 = filtersHaveAvx2();
#endif
    thread_local std::vector<uint8_t> columns;
    columns.resize(static_cast<size_t>(w) * h);
    MinImg turned;
    if (WrapSolidBufferWithMinImage(&turned, columns.data(), h, w, 1, TYP_UINT8) != MIN_OK ||
        TransposeMinImage(&turned, src) != MIN_OK)
        return false;
    const HoughLines down(src, columns.data(), false, buffers[0], buffers[1]);
    const HoughLines up(src, columns.data(), true, buffers[2], buffers[3]);
    const int len = down.length();
    for (int r = 0; r < dst->height; ++r) {
        const bool falling = r >= w - 1;
        const int s = falling ? r - (w - 1) : w - 1 - r;
        const int off = falling ? (w - 1 + s) / 2 : (w - 1 - s) / 2;
        uint16_t* out = reinterpret_cast<uint16_t*>(row(dst, r));
        // Cells c0 .. c1 - 1 come from the sums, the rest are zero.
        int c0 = 0, c1 = 0;
        if (falling) {
            // index c - off + w - 1 inside [0, len)
            const uint16_t* sums = down.Sums(s);
            c0 = std::max(0, off - (w - 1)), c1 = std::min(dst->width, len + off - (w - 1));
            if (c1 > c0) std::copy(sums + c0 - off + w - 1, sums + c1 - off + w - 1, out + c0);
        } else {
            // index h - 1 - (c - off) + w - 1 inside [0, len)
            const uint16_t* sums = up.Sums(s);
            const int base = h - 1 + off + w - 1;
            c0 = std::max(0, base - (len - 1)), c1 = std::min(dst->width, base + 1);
            int c = c0;
#if defined(MINIMG_AVX2)
            if (avx2) c = copyReversedAvx2(out, sums + base, c0, c1);
#endif
            for (; c < c1; ++c) out[c] = sums[base - c];
        }
        c1 = std::max(c0, c1);
        std::fill(out, out + c0, uint16_t{0});
        std::fill(out + c1, out + dst->width, uint16_t{0});
    }
    return true;
}

}  // namespace

int CloneFHTMinImagePrototype(MinImg* dst, const MinImg* src, MinTyp type, int angleRange, int centring,
                              bool allocate) {
    return cvGuarded([&] {
        if (!dst || !valid(src) || src->channels != 1 || isEmpty(src)) return MIN_BAD_ARGS;
        if (centring != FHT_RAW && centring != FHT_DESKEW) return MIN_BAD_ARGS;
        if (angleRange < FHT_AR_0_45 || angleRange > FHT_AR_315_135) return MIN_BAD_ARGS;
        if (cvDepth(type) < 0) return MIN_NOT_SUPPORTED;
        int rows = fhtRows(angleRange, src->width, src->height);
        int cols = src->width + src->height;
        if (rows < 0) {
            // Ranges without a known closed form: ask the transform itself on an empty image.
            cv::Mat probe(src->height, src->width, CV_8UC1, cv::Scalar(0)), hough;
            cv::ximgproc::FastHoughTransform(probe, hough, cvDepth(type), angleRange, cv::ximgproc::FHT_ADD, centring);
            rows = hough.rows;
            cols = hough.cols;
        }
        return NewMinImagePrototype(dst, cols, rows, 1, type, allocate);
    });
}

int FastHoughTransform(const MinImg* dst, const MinImg* src, int angleRange, int operation, int centring) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || src->channels != 1 || dst->channels != 1 || isEmpty(src)) return MIN_BAD_ARGS;
        const int op = fhtOperation(operation);
        if (op < 0 || (centring != FHT_RAW && centring != FHT_DESKEW)) return MIN_BAD_ARGS;
        if (!cvSupported(src) || !cvSupported(dst)) return MIN_NOT_SUPPORTED;
        MinImg expected;
        const int status = CloneFHTMinImagePrototype(&expected, src, dst->type, angleRange, centring, false);
        if (status != MIN_OK) return status;
        if (!samePrototype(&expected, dst)) return MIN_BAD_ARGS;
        if (dst->data == src->data) return MIN_BAD_ARGS;
        if (src->type == TYP_UINT8 && dst->type == TYP_UINT16 && angleRange == FHT_AR_45_135 &&
            operation == FHT_OP_SUM && centring == FHT_DESKEW) {
            return houghNearHorizontal(dst, src) ? MIN_OK : MIN_INTERNAL_ERROR;
        }
        OutputMat out(dst);
        cv::ximgproc::FastHoughTransform(inputMat(src), out.mat(), cvDepth(dst->type), angleRange, op, centring);
        return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
    });
}

int HoughPoint2Line(int segment[4], MinPoint cell, const MinImg* src, int angleRange, int centring, int flags) {
    return cvGuarded([&] {
        if (!segment || !valid(src) || isEmpty(src)) return MIN_BAD_ARGS;
        if (angleRange < FHT_AR_0_45 || angleRange > FHT_AR_315_135) return MIN_BAD_ARGS;
        if (centring != FHT_RAW && centring != FHT_DESKEW) return MIN_BAD_ARGS;
        if (flags != FHT_LINE_STRICT && flags != FHT_LINE_IGNORE_BORDERS) return MIN_BAD_ARGS;
        // Only the source's size matters to the conversion: a byte header over its first row will do.
        const size_t step = src->height == 1 ? static_cast<size_t>(rowBytes(src))
                                             : static_cast<size_t>(std::abs(static_cast<int64_t>(src->stride)));
        const cv::Mat info(src->height, src->width, CV_8UC1, src->data, step);
        const cv::Vec4i line =
            cv::ximgproc::HoughPoint2Line(cv::Point(cell.x, cell.y), info, angleRange, centring, flags);
        for (int i = 0; i < 4; ++i) segment[i] = line[i];
        return MIN_OK;
    });
}
