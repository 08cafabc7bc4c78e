// Area averaging of 8-bit samples for shrinking by factors that are not both whole numbers: the
// taps, weights and float sums of OpenCV's area resize, in its order, so the same bytes. Each
// source row is spread over the destination columns once; a row shared by two destination rows
// is reused. False when the factors are whole (OpenCV's own fast path).

#include "platform/minimg/MinImgAreaShrink.h"
#include "platform/minimg/MinImgDetail.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

using namespace minimg_detail;

namespace {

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
    const long r = std::lrint(v);  // nearest, halves to even
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// A row of sums rounded to bytes (nearest, halves to even, saturated).
void roundRow(uint8_t* out, const float* sum, int n) {
    for (int i = 0; i < n; ++i) out[i] = roundToByte(sum[i]);
}

// A row of bytes as floats.
void bytesToFloats(float* out, const uint8_t* in, int n) {
    for (int i = 0; i < n; ++i) out[i] = in[i];
}

// sum = beta * buf, or sum += beta * buf: the same single-precision product and sum per sample.
template <bool Add>
void accumulateRow(float* sum, const float* buf, float beta, int n) {
    for (int i = 0; i < n; ++i) sum[i] = Add ? sum[i] + beta * buf[i] : beta * buf[i];
}

// The one-channel taps of four columns at a time; false when some column's taps are not consecutive pixels (then the
// scalar path runs).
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

template <int Cn>
void spreadRow(float* buf, const uint8_t* S, const std::vector<AreaTap>& xtab, const std::vector<int>& first, int width,
               int cn, int row_samples, float* row_floats, bool sse2) {
    const int n = Cn > 0 ? Cn : cn;
    const AreaTap* taps = xtab.data();
#if defined(QV_SIMD_X86)
    // Three or four channels at once from the row turned into floats: the same single-precision
    // products and sums per lane.
    if constexpr (Cn == 3 || Cn == 4) {
        if (sse2) {
            area::bytesToFloatsSse2(row_floats, S, row_samples);
            return area::spreadPixelsSse2(buf, row_floats, taps, first.data(), width, Cn);
        }
    }
#endif
    (void)sse2, (void)row_samples, (void)row_floats;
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
    // The rounding, the row conversion and the accumulation take SSE2 whenever it may run; the
    // channels' spreading only when `vectorised` too (the scalar reference of tests).
    const bool sse2 = simd::useSse2(), avx2 = vectorised && simd::useAvx2();
    GreyColumnTaps grey;
    const bool greyColumns = vectorised && sse2 && cn == 1 && greyColumnTaps(grey, xtab, first, dst->width);
    const bool pixelPairs = avx2 && (cn == 3 || cn == 4);
    const PixelPairTaps pairs = pixelPairs ? pixelPairTaps(xtab, first, dst->width) : PixelPairTaps{};
    const auto toFloats = [&](float* out, const uint8_t* in, int n) {
#if defined(QV_SIMD_X86)
        if (avx2) return area::bytesToFloatsAvx2(out, in, n);
        if (sse2) return area::bytesToFloatsSse2(out, in, n);
#endif
        bytesToFloats(out, in, n);
    };
    const auto accumulate = [&](bool add, float* sum, const float* buf, float beta, int n) {
#if defined(QV_SIMD_X86)
        if (avx2) return area::accumulateRowAvx2(add, sum, buf, beta, n);
        if (sse2) return area::accumulateRowSse2(add, sum, buf, beta, n);
#endif
        add ? accumulateRow<true>(sum, buf, beta, n) : accumulateRow<false>(sum, buf, beta, n);
    };
    const auto round = [&](uint8_t* out, const float* sum, int n) {
#if defined(QV_SIMD_X86)
        if (sse2) return area::roundRowSse2(out, sum, n);
#endif
        roundRow(out, sum, n);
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
#if defined(QV_SIMD_X86)
            if (greyColumns) {
                toFloats(row_floats.data(), S, src->width);
                return area::spreadGreyRowSse2(buf.data(), row_floats.data(), grey, dst->width);
            }
            if (pixelPairs) {
                toFloats(row_floats.data(), S, src->width * cn);
                return area::spreadPixelPairsAvx2(buf.data(), row_floats.data(), pairs, dst->width, cn);
            }
#endif
            switch (cn) {
                case 1:
                    return spreadRow<1>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data(),
                                        sse2);
                case 2:
                    return spreadRow<2>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data(),
                                        sse2);
                case 3:
                    if (!vectorised) return spreadRow<0>(buf.data(), S, xtab, first, dst->width, cn, 0, nullptr, sse2);
                    return spreadRow<3>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data(),
                                        sse2);
                case 4:
                    if (!vectorised) return spreadRow<0>(buf.data(), S, xtab, first, dst->width, cn, 0, nullptr, sse2);
                    return spreadRow<4>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data(),
                                        sse2);
                default:
                    return spreadRow<0>(buf.data(), S, xtab, first, dst->width, cn, src->width * cn, row_floats.data(),
                                        sse2);
            }
        };
        const int j0 = tabofs[range.start], j1 = tabofs[range.end];
        int prev_dy = j0 < j1 ? ytab[j0].dst : range.start;
        for (int j = j0; j < j1; ++j) {
            const AreaTap& t = ytab[j];
            const float beta = t.alpha;
            spread(t.src);
            if (t.dst != prev_dy) {
                round(row(dst, prev_dy), sum.data(), samples);
                accumulate(false, sum.data(), buf.data(), beta, samples);
                prev_dy = t.dst;
            } else {
                accumulate(true, sum.data(), buf.data(), beta, samples);
            }
        }
        round(row(dst, prev_dy), sum.data(), samples);
    };
    // Stripes of about 16 rows: a frame's few stripes of 64K pixels left one of two threads
    // waiting for the other's last stripe; a stripe spreads at most one source row again.
    cv::parallel_for_(cv::Range(0, dst->height), rows, std::max(1, dst->height / 16));
    return true;
}

}  // namespace minimg_detail
