// Gaussian smoothing of the kit: taps outside the image are left out and the remaining weights
// renormalised; the column pass straight from the source rows, its byte rows also in vector
// registers (MinImgGaussSse2.cpp, MinImgGaussAvx2.cpp) with the same values.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgVector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

using namespace minimg_detail;

namespace {

// Returns unnormalised weights, 1 at the centre, because each pass divides by the sum of the taps
// it used. The radius is 3 sigma rounded: sigma 1 gives radius 3 and 7 taps, while a sigma below
// 1/6 leaves a single tap and so unchanged samples. Sigma must be above 0, as 0 would make the
// centre weight 0/0; GaussFilterImage skips the pass in that case.
std::vector<double> gaussKernel(double sigma) {
    const int radius = static_cast<int>(3 * sigma + 0.5);
    std::vector<double> k(static_cast<size_t>(2 * radius + 1));
    for (int i = -radius; i <= radius; ++i) k[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    return k;
}

// One smoothing pass along x (alongRows) or y over a double buffer of w x h pixels of ch channels;
// taps outside the image are left out and the remaining weights renormalised.
void smooth(std::vector<double>& buf, int w, int h, int ch, const std::vector<double>& k, bool alongRows) {
    // The kernel length is odd, 2 * radius + 1, so the integer division recovers the radius: 7 / 2
    // = 3.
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
                    // With radius 3, position 0 uses only the taps 0 to 3. The centre tap is
                    // inside for every pixel, so the weight is never zero.
                    if (p < 0 || p >= len) continue;
                    const int sx = alongRows ? p : x, sy = alongRows ? y : p;
                    sum += k[t + radius] * buf[(static_cast<size_t>(sy) * w + sx) * ch + c];
                    weight += k[t + radius];
                }
                out[(static_cast<size_t>(y) * w + x) * ch + c] = sum / weight;
            }
        }
    }
    // Results go to a second buffer because later positions still need the unsmoothed neighbours;
    // the swap then hands them back without a copy.
    buf.swap(out);
}

template <typename T>
T roundedSample(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        // floor(v + 1/2); for non-negative values inside the int range truncation is floor.
        const double h = v + 0.5;
        // The range test comes first because converting a double outside the int range is
        // undefined. Negative values need floor, as truncation goes towards zero: -2.7 + 0.5 =
        // -2.2 must become -3, not -2.
        const double r = h >= 0 && h < 2147483648.0 ? static_cast<double>(static_cast<int32_t>(h)) : std::floor(h);
        return static_cast<T>(
            std::min<double>(std::max<double>(r, std::numeric_limits<T>::min()), std::numeric_limits<T>::max()));
    }
}

// The pass of smooth() along y straight from the source rows into the destination: the same
// products summed in the same order, so the same values, without the intermediate buffer.
template <typename T>
void smoothColumns(const MinImg* dst, const MinImg* src, const std::vector<double>& k) {
    // dst and src must not share pixels: row y is written while the following rows still have to
    // read it from the source.
    const int radius = static_cast<int>(k.size() / 2);
    const int h = src->height;
    // Counts samples, not pixels: along y the channels never mix, so a row is one flat run.
    const size_t n = static_cast<size_t>(src->width) * src->channels;
#if defined(QV_SIMD_X86)
    if constexpr (std::is_same_v<T, uint8_t>) {
        // Rows under 16 samples cannot fill one vector step and take the path below, where SSE2
        // still handles blocks of 8.
        if (simd::useAvx2() && n >= 16) {
            std::vector<const uint8_t*> in(k.size());
            std::vector<double> kt(k.size());
            for (int y = 0; y < h; ++y) {
                double weight = 0;
                int taps = 0;
                for (int t = -radius; t <= radius; ++t) {
                    const int p = y + t;
                    if (p < 0 || p >= h) continue;
                    // Packs the rows inside the image and their weights to the front, so that the
                    // vector code needs no border test. With 5 rows and radius 3, y = 0 gives 4
                    // taps: rows 0 to 3 with k[3] to k[6].
                    in[taps] = row(src, p);
                    kt[taps++] = k[t + radius];
                    weight += k[t + radius];
                }
                uint8_t* out = row(dst, y);
                // The call returns how many bytes it wrote, a multiple of 16, and the loop
                // finishes the row: of 40 samples 32 are done there and 8 here.
                for (size_t i = minimg_vector::smoothByteColumnsAvx2(out, in.data(), kt.data(), taps, weight, n); i < n;
                     ++i) {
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
    [[maybe_unused]] const bool sse2 = simd::useSse2();
    for (int y = 0; y < h; ++y) {
        // Only floating types need clearing, since their first tap is added too. Adding to 0 turns
        // a -0 into +0, just as smooth() does.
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
#if defined(QV_SIMD_X86)
        if constexpr (std::is_same_v<T, uint8_t>) {
            // Continues from the count already rounded, a multiple of 8; the scalar loop below
            // takes the rest.
            if (sse2) i = minimg_vector::roundedBytesSse2(out, sum.data(), weight, n);
        }
#endif
        for (; i < n; ++i) out[i] = roundedSample<T>(sum[i] / weight);
    }
}

}  // namespace

// Smooths along x, then along y. A sigma of 0 skips its pass, so two zeros just copy the pixels.
// Source and destination may be the same image: the buffered path reads every sample before it
// writes one.
int GaussFilterImage(const MinImg* dst, const MinImg* src, double sigmaX, double sigmaY, BorderOption border,
                     const void*) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        // The negated comparisons also reject NaN. The limit of 1000 keeps the radius at 3000, so
        // i * i in gaussKernel stays at 9,000,000, well inside int.
        if (!(sigmaX >= 0) || !(sigmaY >= 0) || sigmaX > 1000 || sigmaY > 1000) return MIN_BAD_ARGS;
        if (border != BO_VOID) return MIN_NOT_IMPLEMENTED;
        const int w = src->width, h = src->height, ch = src->channels;
        // Smoothing along y alone needs no whole-image buffer, but it cannot run in place, so
        // equal pixel pointers take the path below.
        if (sigmaX == 0 && sigmaY > 0 && dst->data != src->data)
            return dispatchType(src->type, [&](auto t) {
                using T = decltype(t);
                smoothColumns<T>(dst, src, gaussKernel(sigmaY));
                return MIN_OK;
            });
        return dispatchType(src->type, [&](auto t) {
            using T = decltype(t);
            // Holds the whole image as doubles, 8 bytes a sample, so that rounding happens once
            // after both passes rather than between them. A failed allocation leaves through
            // guarded() as MIN_NO_MEMORY.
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
