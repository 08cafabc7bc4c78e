// Per-sample operations of the kit, written as plain loops where the kit's arithmetic differs
// from OpenCV's (rounding half up, saturation rules, 32-bit unsigned sums, the NV21 formula).

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgVector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

using namespace minimg_detail;

namespace {

// Checks image headers, then walks the rows to convert, combine, reduce, integrate, count or
// recolour samples. The public functions run their bodies inside guarded and answer with a MIN_
// status, turning bad arguments away before the first row is written. Where several sample types
// are accepted, dispatchType hands a generic lambda a value whose type stands for the samples,
// rowOf gives typed rows, and arithmetic done in a wider type comes back through saturate. Some
// byte images take shorter paths by table or registers. Nothing is kept between calls but the NV21
// tables, which are built once.
template <typename T>
constexpr bool kIsReal = std::is_floating_point_v<T>;

// Saturating conversion; reals go to integers by floor(v + 0.5), NaN to 0.
template <typename D, typename S>
inline D saturate(S v) {
    // A real destination takes the plain cast, with no rounding and no clamp to a nominal range.
    if constexpr (kIsReal<D>) {
        return static_cast<D>(v);
    } else if constexpr (kIsReal<S>) {
        if (std::isnan(v)) return D(0);
        // Halves go upwards for both signs: 2.5 becomes 3, and -2.5 becomes floor(-2.0) = -2.
        const double r = std::floor(static_cast<double>(v) + 0.5);
        // The limits are tested before the cast because converting a real outside the range of D
        // to an integer is undefined behaviour.
        if (r <= static_cast<double>(std::numeric_limits<D>::min())) return std::numeric_limits<D>::min();
        if (r >= static_cast<double>(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        return static_cast<D>(r);
    } else {
        // Comparing in 64 bits avoids mixed-sign comparisons: -1 sent to an unsigned byte is seen
        // as below 0 and gives 0, not 255.
        const int64_t x = static_cast<int64_t>(v);
        if (x < static_cast<int64_t>(std::numeric_limits<D>::min())) return std::numeric_limits<D>::min();
        if (x > static_cast<int64_t>(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        return static_cast<D>(x);
    }
}

// The type in which two samples of T are combined without overflow.
template <typename T>
using Wide = std::conditional_t<kIsReal<T>, double, int64_t>;

// The row is reinterpreted without a check, so T must match the type of the image; dispatchType or
// an explicit test of the type has to come first. A const MinImg* still yields writable samples.
template <typename T>
inline T* rowOf(const MinImg* img, int y) {
    return reinterpret_cast<T*>(row(img, y));
}

// One factor is widened before the product, so width times channels is not computed in int.
int64_t samplesPerRow(const MinImg* img) { return static_cast<int64_t>(img->width) * img->channels; }

}  // namespace

// Converts sample by sample between types through saturate, for images of equal size and channel
// count. Equal types are handed to CopyMinImage.
int ConvertImage(const MinImg* dst, const MinImg* src) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !sameSize(dst, src) || dst->channels != src->channels) {
            return MIN_BAD_ARGS;
        }
        if (dst->type == src->type) return CopyMinImage(dst, src);
        // The types differ here, so writing a converted sample over the same memory could destroy
        // source samples that have not been read yet.
        if (dst->data == src->data && !isEmpty(src)) return MIN_BAD_ARGS;
        const int64_t n = samplesPerRow(src);
        // The nested dispatch instantiates the loop for the pair of source and destination types;
        // s and d serve for their types alone, and their values are not used.
        return dispatchType(src->type, [&](auto s) {
            using S = decltype(s);
            return dispatchType(dst->type, [&](auto d) {
                using D = decltype(d);
                for (int y = 0; y < src->height; ++y) {
                    const S* in = rowOf<S>(src, y);
                    D* out = rowOf<D>(dst, y);
                    for (int64_t i = 0; i < n; ++i) out[i] = saturate<D>(in[i]);
                }
                return MIN_OK;
            });
        });
    });
}

// Applies op to each sample by itself. A result depends on the sample at the same index and
// nothing else, so dst may be the same image as src.
int OperateImageUnary(const MinImg* dst, const MinImg* src, UnaryOperation op) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        // The range test is what lets the default case below stand for UNOP_INV.
        if (op < UNOP_ABS || op > UNOP_INV) return MIN_BAD_ARGS;
        const int64_t n = samplesPerRow(src);
        return dispatchType(src->type, [&](auto t) {
            using T = decltype(t);
            using W = Wide<T>;
            for (int y = 0; y < src->height; ++y) {
                const T* in = rowOf<T>(src, y);
                T* out = rowOf<T>(dst, y);
                for (int64_t i = 0; i < n; ++i) {
                    // Negation is done in the wide type: the lowest value of a signed T has no
                    // positive counterpart in T and saturates to the maximum, while negating 5 in
                    // an unsigned byte gives -5 and saturates to 0.
                    const W v = static_cast<W>(in[i]);
                    switch (op) {
                        case UNOP_ABS:
                            out[i] = saturate<T>(v < 0 ? -v : v);
                            break;
                        case UNOP_NEG:
                            out[i] = saturate<T>(-v);
                            break;
                        default:
                            // Reals are inverted about the range 0 to 1 and integers by flipping
                            // their bits: 0.25 becomes 0.75, and byte 10 becomes 245.
                            if constexpr (kIsReal<T>)
                                out[i] = static_cast<T>(1 - v);
                            else
                                out[i] = static_cast<T>(~in[i]);
                    }
                }
            }
            return MIN_OK;
        });
    });
}

namespace {

// Combines one pair of samples for MergeImage. Integer results that could leave the range of T are
// formed in the wide type and clamped, so bytes 3 - 5 give 0 and 200 + 100 give 255.
template <typename T>
inline T combine(T a, T b, BinaryOperation op) {
    using W = Wide<T>;
    const W x = a, y = b;
    switch (op) {
        case BIOP_ADD:
            return saturate<T>(x + y);
        case BIOP_DIF:
            return saturate<T>(x - y);
        case BIOP_MUL:
            if constexpr (kIsReal<T>)
                return static_cast<T>(x * y);
            else {
                // Products of 32-bit operands fit in 64 bits only when saturated first.
                const double p = static_cast<double>(x) * static_cast<double>(y);
                // Two large unsigned 32-bit operands can have a product beyond int64_t. A double
                // holds its magnitude, and saturate then clamps it: bytes 20 * 20 = 400 give 255.
                return saturate<T>(p);
            }
        case BIOP_MIN:
            return std::min(a, b);
        case BIOP_MAX:
            return std::max(a, b);
        case BIOP_ADF:
            // The smaller is taken from the larger, so the order of the operands does not matter
            // and unsigned samples do not lose the negative side.
            return saturate<T>(x > y ? x - y : y - x);
        case BIOP_DIV:
            // Integer quotients are truncated toward zero, 7 / 2 being 3, and a zero divisor
            // yields 0 instead of undefined behaviour. Reals divide without a test, so a zero
            // divisor follows the floating-point rules.
            if constexpr (kIsReal<T>)
                return static_cast<T>(x / y);
            else
                return y == 0 ? T(0) : saturate<T>(x / y);
        default:  // BIOP_AVE
            // The added one makes integer halves round upwards: 3 and 4 give 8 >> 1 = 4, while -3
            // and -4 give -6 >> 1 = -3. Reals keep their exact half.
            if constexpr (kIsReal<T>)
                return static_cast<T>((x + y) / 2);
            else
                return saturate<T>((x + y + 1) >> 1);
    }
}

}  // namespace

// Combines a with b, which is either an image of the same prototype or a single pixel applied to
// all of a. The dedicated loops for byte differences and for one-channel scalars give the same
// values as the general loop at the end.
int MergeImage(const MinImg* dst, const MinImg* a, const MinImg* b, BinaryOperation op) {
    return guarded([&] {
        if (!valid(dst) || !valid(a) || !valid(b) || !samePrototype(dst, a)) return MIN_BAD_ARGS;
        if (op < BIOP_ADD || op > BIOP_AVE) return MIN_BAD_ARGS;
        if (b->type != a->type) return MIN_BAD_ARGS;
        // A 1 x 1 b counts as a scalar if it has one channel or as many as a. When a is itself 1 x
        // 1 with the same channels, the pair goes through the ordinary image path instead.
        const bool scalar = b->width == 1 && b->height == 1 && (b->channels == 1 || b->channels == a->channels) &&
                            !(a->width == 1 && a->height == 1 && b->channels == a->channels);
        if (!scalar && !samePrototype(a, b)) return MIN_BAD_ARGS;
        const int ch = a->channels;
        // The absolute difference of two bytes stays within 0 to 255, so this loop needs no wide
        // type and no clamp.
        if (!scalar && a->type == TYP_UINT8 && op == BIOP_ADF) {
            const int64_t n = static_cast<int64_t>(a->width) * ch;
            for (int y = 0; y < a->height; ++y) {
                const uint8_t* pa = rowOf<uint8_t>(a, y);
                const uint8_t* pb = rowOf<uint8_t>(b, y);
                uint8_t* out = rowOf<uint8_t>(dst, y);
                for (int64_t i = 0; i < n; ++i)
                    out[i] = static_cast<uint8_t>(pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i]);
            }
            return MIN_OK;
        }
        return dispatchType(a->type, [&](auto t) {
            using T = decltype(t);
            // Holds the scalar with one value per channel of a; a one-channel b is repeated. It is
            // copied out before any row of dst is written.
            std::vector<T> pixel;
            if (scalar) {
                const T* p = rowOf<T>(b, 0);
                pixel.resize(ch);
                for (int c = 0; c < ch; ++c) pixel[c] = b->channels == 1 ? p[0] : p[c];
            }
            // One channel with a scalar (a heatmap faded or raised): the operation chosen once,
            // outside the loop.
            if (scalar && ch == 1) {
                const T v = pixel[0];
                // The operation arrives as a type, so kOp is a compile-time constant and the
                // switch inside combine can be resolved once rather than for each sample.
                const auto rows = [&](auto constant) {
                    constexpr BinaryOperation kOp = decltype(constant)::value;
                    for (int y = 0; y < a->height; ++y) {
                        const T* pa = rowOf<T>(a, y);
                        T* out = rowOf<T>(dst, y);
                        for (int x = 0; x < a->width; ++x) out[x] = combine<T>(pa[x], v, kOp);
                    }
                    return MIN_OK;
                };
                switch (op) {
                    case BIOP_ADD:
                        return rows(std::integral_constant<BinaryOperation, BIOP_ADD>{});
                    case BIOP_MUL:
                        return rows(std::integral_constant<BinaryOperation, BIOP_MUL>{});
                    // Other operations leave this switch and run through the general loop below,
                    // which handles scalars as well.
                    default:
                        break;
                }
            }
            for (int y = 0; y < a->height; ++y) {
                const T* pa = rowOf<T>(a, y);
                // There is no row y of b to point at when b is a single pixel; pb stays null and
                // the loop reads pixel instead.
                const T* pb = scalar ? nullptr : rowOf<T>(b, y);
                T* out = rowOf<T>(dst, y);
                for (int x = 0; x < a->width; ++x) {
                    for (int c = 0; c < ch; ++c) {
                        const int64_t i = static_cast<int64_t>(x) * ch + c;
                        out[i] = combine<T>(pa[i], scalar ? pixel[c] : pb[i], op);
                    }
                }
            }
            return MIN_OK;
        });
    });
}

// Folds the channels of each pixel into one sample of the same type. Byte averages use a table,
// and the rest goes through a general loop in double.
int ReduceImageChannels(const MinImg* dst, const MinImg* src, ChannelOperation op) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !sameSize(dst, src) || dst->type != src->type || dst->channels != 1) {
            return MIN_BAD_ARGS;
        }
        if (op < COOP_AVE || op > COOP_RANGE) return MIN_BAD_ARGS;
        if (src->channels == 1) return CopyMinImage(dst, src);
        if (dst->data == src->data && !isEmpty(src)) return MIN_BAD_ARGS;
        const int ch = src->channels;
        // The limit of 64 channels keeps the table to at most 255 * 64 + 1 = 16321 entries.
        if (src->type == TYP_UINT8 && op == COOP_AVE && ch <= 64) {
            // Mean rounded half up: floor(s / n + 1/2) = (2 s + n) / (2 n), looked up by the sum.
            std::vector<uint8_t> mean(static_cast<size_t>(255 * ch + 1));
            // Integer arithmetic gives the same rounding as saturate: with three channels a sum of
            // 10 gives 23 / 6 = 3 and 11 gives 25 / 6 = 4; with two channels a sum of 3 gives 8 /
            // 4 = 2.
            for (int s = 0; s <= 255 * ch; ++s) mean[s] = static_cast<uint8_t>((2 * s + ch) / (2 * ch));
            for (int y = 0; y < src->height; ++y) {
                const uint8_t* in = row(src, y);
                uint8_t* out = row(dst, y);
                if (ch == 3) {
                    // The largest possible sum, 3 * 255, is the last index of the table, so the
                    // lookup needs no check.
                    for (int x = 0; x < src->width; ++x, in += 3) out[x] = mean[in[0] + in[1] + in[2]];
                    continue;
                }
                for (int x = 0; x < src->width; ++x, in += ch) {
                    int s = 0;
                    for (int c = 0; c < ch; ++c) s += in[c];
                    out[x] = mean[s];
                }
            }
            return MIN_OK;
        }
        return dispatchType(src->type, [&](auto t) {
            using T = decltype(t);
            for (int y = 0; y < src->height; ++y) {
                const T* in = rowOf<T>(src, y);
                T* out = rowOf<T>(dst, y);
                for (int x = 0; x < src->width; ++x, in += ch) {
                    // Sums and squares are gathered in double so that integer samples do not
                    // overflow. The extremes stay in T and start from the first channel, which
                    // valid input is taken to have.
                    double sum = 0, sq = 0;
                    T lo = in[0], hi = in[0];
                    for (int c = 0; c < ch; ++c) {
                        sum += static_cast<double>(in[c]);
                        sq += static_cast<double>(in[c]) * static_cast<double>(in[c]);
                        lo = std::min(lo, in[c]);
                        hi = std::max(hi, in[c]);
                    }
                    switch (op) {
                        case COOP_AVE:
                            out[x] = saturate<T>(sum / ch);
                            break;
                        case COOP_MIN:
                            out[x] = lo;
                            break;
                        case COOP_MAX:
                            out[x] = hi;
                            break;
                        case COOP_SUM:
                            // The sum is clamped to the sample type: bytes 200 and 100 give 255,
                            // not 44.
                            out[x] = saturate<T>(sum);
                            break;
                        case COOP_NORM:
                            // This is the Euclidean length of the pixel, so channels 3 and 4 give
                            // 5.
                            out[x] = saturate<T>(std::sqrt(sq));
                            break;
                        default:
                            // The default case is COOP_RANGE. Both ends are widened first because
                            // hi - lo of 32-bit signed samples can overflow.
                            out[x] = saturate<T>(static_cast<double>(hi) - static_cast<double>(lo));
                    }
                }
            }
            return MIN_OK;
        });
    });
}

namespace {

// One row of a single-channel byte image's integral: out[i] = in[0] + ... + in[i] (+ above[i]),
// modulo 2^32. Sixteen samples at a time: prefix sums in 16-bit lanes, widened and carried on.
void integrateByteRow(const uint8_t* in, uint32_t* out, const uint32_t* above, int64_t n) {
    uint32_t sum = 0;
    int64_t i = 0;
#if defined(QV_SIMD_X86)
    // The register path returns how many samples it has done, and the loops below go on from that
    // index with the same sum. It must therefore leave in sum the total of the samples it covered.
    if (simd::useSse2()) i = minimg_vector::integrateByteRowSse2(in, out, above, n, sum);
#endif
    if (above) {
        for (; i < n; ++i) out[i] = (sum += static_cast<uint32_t>(in[i])) + above[i];
    } else {
        for (; i < n; ++i) out[i] = (sum += static_cast<uint32_t>(in[i]));
    }
}

}  // namespace

// Writes running sums along rows, down columns or both, separately for each channel. For rows 1 2
// and 3 4, IO_ROWS gives 1 3 and 3 7, IO_COLUMNS gives 1 2 and 4 6, and IO_BOTH gives 1 3 and 4
// 10.
int IntegrateImage(const MinImg* dst, const MinImg* src, IntegrationOption option) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !sameSize(dst, src) || dst->channels != src->channels) return MIN_BAD_ARGS;
        if (dst->type != TYP_UINT32 && dst->type != TYP_INT32) return MIN_BAD_ARGS;
        if (option < IO_ROWS || option > IO_BOTH) return MIN_BAD_ARGS;
        if (src->type == TYP_REAL32 || src->type == TYP_REAL64) return MIN_NOT_SUPPORTED;
        // Working in place is allowed when the types agree, since each sample is read before its
        // own position is written. With different types, the writes could run over unread samples.
        if (dst->data == src->data && !isEmpty(src) && src->type != dst->type) return MIN_BAD_ARGS;
        const int ch = src->channels;
        const int64_t n = samplesPerRow(src);
        return dispatchType(src->type, [&](auto t) {
            using T = decltype(t);
            // Sums are taken modulo 2^32 whatever the sign of the samples.
            std::vector<uint32_t> running(static_cast<size_t>(ch));
            for (int y = 0; y < src->height; ++y) {
                const T* in = rowOf<T>(src, y);
                uint32_t* out = rowOf<uint32_t>(dst, y);
                // This is the finished output row, not the source row, so rows must be processed
                // from the top down. The first row has none above it.
                const uint32_t* above = y > 0 ? rowOf<uint32_t>(dst, y - 1) : nullptr;
                if (option == IO_COLUMNS) {
                    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(in[i]) + (above ? above[i] : 0u);
                    continue;
                }
                // With IO_BOTH, the sum along the current row plus the integral just above covers
                // the whole rectangle up to this sample.
                const bool addAbove = option == IO_BOTH && above;
                // The test must be made at compile time: integrateByteRow takes byte pointers, and
                // the call would not compile for other sample types.
                if constexpr (std::is_same_v<T, uint8_t>) {
                    if (ch == 1) {
                        integrateByteRow(in, out, addAbove ? above : nullptr, n);
                        continue;
                    }
                }
                if (ch == 1) {
                    uint32_t sum = 0;
                    if (addAbove) {
                        for (int64_t i = 0; i < n; ++i) out[i] = (sum += static_cast<uint32_t>(in[i])) + above[i];
                    } else {
                        for (int64_t i = 0; i < n; ++i) out[i] = (sum += static_cast<uint32_t>(in[i]));
                    }
                    continue;
                }
                // The running sums belong to one row; earlier rows come in through above, so
                // carrying the sums over would count them twice.
                std::fill(running.begin(), running.end(), 0u);
                // The inner loop advances i through one whole pixel, and n is a multiple of ch, so
                // the outer loop ends exactly at the row's end.
                for (int64_t i = 0; i < n;) {
                    for (int c = 0; c < ch; ++c, ++i) {
                        running[c] += static_cast<uint32_t>(in[i]);
                        out[i] = running[c] + (addAbove ? above[i] : 0u);
                    }
                }
            }
            return MIN_OK;
        });
    });
}

// Counts integer samples into equal divisions of the inclusive range bounds[0] to bounds[1]. The
// bins are the pixels of hist in row order, so hist may have several rows.
int Compute1ChImageHistogram(const MinImg* hist, const int bounds[2], const MinImg* image) {
    return guarded([&] {
        if (!valid(hist) || !valid(image) || !bounds || hist->channels != 1 || image->channels != 1)
            return MIN_BAD_ARGS;
        if (hist->type != TYP_UINT32 && hist->type != TYP_INT32) return MIN_BAD_ARGS;
        if (image->type == TYP_REAL32 || image->type == TYP_REAL64) return MIN_NOT_SUPPORTED;
        const int64_t lo = bounds[0], hi = bounds[1];
        const int64_t bins = static_cast<int64_t>(hist->width) * hist->height;
        if (hi < lo || bins <= 0) return MIN_BAD_ARGS;
        // Counting goes to a separate buffer, and hist is written after the whole image has been
        // counted; an error on the way leaves it as it was.
        std::vector<uint32_t> counts(static_cast<size_t>(bins), 0u);
        // Both bounds belong to the range, hence the one; equal bounds give a span of 1, so the
        // division below is never by zero.
        const int64_t span = hi - lo + 1;
        const int status = dispatchType(image->type, [&](auto t) {
            using T = decltype(t);
            for (int y = 0; y < image->height; ++y) {
                const T* in = rowOf<T>(image, y);
                for (int x = 0; x < image->width; ++x) {
                    const int64_t v = static_cast<int64_t>(in[x]);
                    // Samples outside the bounds are dropped, not added to the end bins.
                    if (v < lo || v > hi) continue;
                    // Since v - lo is less than span, the index stays below bins. With bounds 0 to
                    // 255 and 16 bins, 16 falls in bin 256 / 256 = 1 and 255 in bin 4080 / 256 =
                    // 15.
                    ++counts[static_cast<size_t>((v - lo) * bins / span)];
                }
            }
            return MIN_OK;
        });
        if (status != MIN_OK) return status;
        for (int y = 0, k = 0; y < hist->height; ++y) {
            uint32_t* out = rowOf<uint32_t>(hist, y);
            for (int x = 0; x < hist->width; ++x) out[x] = counts[k++];
        }
        return MIN_OK;
    });
}

// Finds the smallest and largest sample over all channels together. Either output pointer may be
// null, and neither output is written unless the status is MIN_OK.
int GetImageValueBounds(const MinImg* image, double* minValue, double* maxValue) {
    return guarded([&] {
        if (!valid(image)) return MIN_BAD_ARGS;
        if (isEmpty(image)) return MIN_NO_SENSE;
        const int64_t n = samplesPerRow(image);
        return dispatchType(image->type, [&](auto t) {
            using T = decltype(t);
            // Starting from crossed infinities lets the first ordinary sample set both ends.
            // Comparisons with NaN are false, so NaNs are passed over and the ends stay crossed if
            // there is nothing else.
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (int y = 0; y < image->height; ++y) {
                const T* in = rowOf<T>(image, y);
                for (int64_t i = 0; i < n; ++i) {
                    const double v = static_cast<double>(in[i]);
                    if (v < lo) lo = v;
                    if (v > hi) hi = v;
                }
            }
            if (lo > hi) return MIN_NO_SENSE;  // only NaNs
            if (minValue) *minValue = lo;
            if (maxValue) *maxValue = hi;
            return MIN_OK;
        });
    });
}

// Writes the next sample minus the previous one, not halved, along x and along y. Either output
// may be null, but not both.
int GetImageGradient(const MinImg* dx, const MinImg* dy, const MinImg* src, GradientMaskOption mask,
                     BorderOption border) {
    return guarded([&] {
        if (!valid(src) || (!dx && !dy)) return MIN_BAD_ARGS;
        if (mask != GMO_STRAIGHT_CROSS_DRAFT) return MIN_NOT_IMPLEMENTED;
        if (border != BO_VOID) return MIN_NOT_IMPLEMENTED;
        for (const MinImg* d : {dx, dy}) {
            if (!d) continue;
            if (!valid(d) || !samePrototype(d, src)) return MIN_BAD_ARGS;
            // The difference needs neighbours on both sides, and in place those would already have
            // been overwritten by results.
            if (d->data == src->data && !isEmpty(src)) return MIN_BAD_ARGS;
        }
        const int w = src->width, h = src->height, ch = src->channels;
        return dispatchType(src->type, [&](auto t) {
            using T = decltype(t);
            using W = Wide<T>;
            for (int y = 0; y < h; ++y) {
                const T* in = rowOf<T>(src, y);
                if (dx) {
                    T* out = rowOf<T>(dx, y);
                    for (int x = 0; x < w; ++x) {
                        for (int c = 0; c < ch; ++c) {
                            const int64_t i = static_cast<int64_t>(x) * ch + c;
                            // The first and last columns lack a neighbour and are set to 0.
                            // Neighbours are ch samples apart, so channels do not mix. Unsigned
                            // types lose falling edges: bytes 10 then 40 around a pixel give 30,
                            // but 40 then 10 give 0.
                            out[i] = (x == 0 || x == w - 1)
                                         ? T(0)
                                         : saturate<T>(static_cast<W>(in[i + ch]) - static_cast<W>(in[i - ch]));
                        }
                    }
                }
                if (dy) {
                    T* out = rowOf<T>(dy, y);
                    const int64_t n = static_cast<int64_t>(w) * ch;
                    // This test also guards the row pointers: rows y - 1 and y + 1 both exist only
                    // away from the first and last rows.
                    if (y == 0 || y == h - 1) {
                        std::fill(out, out + n, T(0));
                    } else {
                        const T* up = rowOf<T>(src, y - 1);
                        const T* down = rowOf<T>(src, y + 1);
                        for (int64_t i = 0; i < n; ++i)
                            out[i] = saturate<T>(static_cast<W>(down[i]) - static_cast<W>(up[i]));
                    }
                }
            }
            return MIN_OK;
        });
    });
}

namespace {

// The NV21 corrections, each truncated toward zero (a cast to int), for every V and U, and a
// clamp to 0..255 indexed by value + kOffset.
struct Nv21Tables {
    // The corrections lie between -221 and 220, so the index stays between 512 - 221 = 291 and 512
    // + 255 + 220 = 987, well inside the 1536 entries.
    static constexpr int kOffset = 512;
    // The red correction is indexed by V, the blue by U, and the green by V and then U.
    int dr[256], db[256];
    int16_t dg[256][256];
    uint8_t clamp[1536];
    Nv21Tables() {
        for (int i = 0; i < 256; ++i) {
            // Both chroma values are centred on 128, where the correction is 0. Truncation is
            // symmetric about it: V = 200 gives 98.69, kept as 98, and V = 56 gives -98.
            dr[i] = static_cast<int>(1.370705 * (i - 128));
            db[i] = static_cast<int>(1.732446 * (i - 128));
            for (int j = 0; j < 256; ++j)
                dg[i][j] = static_cast<int16_t>(static_cast<int>(0.698001 * (i - 128) + 0.337633 * (j - 128)));
        }
        for (int i = 0; i < 1536; ++i) clamp[i] = static_cast<uint8_t>(std::clamp(i - kOffset, 0, 255));
    }
};

const Nv21Tables& nv21Tables() {
    // A local static is built at the first call and its initialisation is thread-safe. The green
    // table alone takes 128 KiB, which is too much to rebuild for each image.
    static const Nv21Tables tables;
    return tables;
}

}  // namespace

// Turns a full-size luma plane and a half-size plane of interleaved V and U into three-channel
// bytes, using table lookups in place of real arithmetic.
int YuvToRgbTransformImage(const MinImg* dst, const MinImg* y, const MinImg* uv) {
    return guarded([&] {
        if (!valid(dst) || !valid(y) || !valid(uv)) return MIN_BAD_ARGS;
        if (dst->type != TYP_UINT8 || y->type != TYP_UINT8 || uv->type != TYP_UINT8) return MIN_BAD_ARGS;
        if (dst->channels != 3 || y->channels != 1 || uv->channels != 2 || !sameSize(dst, y)) return MIN_BAD_ARGS;
        const int w = y->width, h = y->height;
        // One chroma pair serves a block of two by two pixels, so both sides must be even and the
        // chroma plane exactly half as large each way.
        if (w % 2 != 0 || h % 2 != 0 || uv->width != w / 2 || uv->height != h / 2) return MIN_BAD_ARGS;
        const Nv21Tables& t = nv21Tables();
        for (int r = 0; r < h; ++r) {
            const uint8_t* luma = row(y, r);
            const uint8_t* chroma = row(uv, r / 2);
            uint8_t* out = row(dst, r);
            // Column c doubles as the byte offset of the chroma pair: pair c / 2 takes two bytes
            // and so begins at byte c.
            for (int c = 0; c < w; c += 2) {
                const int v = chroma[c];      // V (Cr) comes first
                const int u = chroma[c + 1];  // then U (Cb)
                const int dr = t.dr[v], db = t.db[u], dg = t.dg[v][u];
                for (int k = 0; k < 2; ++k) {
                    // The offset is added before the corrections, so a negative result still gives
                    // a valid index. Luma 100 with V = 200 and U = 128 has corrections 98, 50 and
                    // 0 and becomes 198, 50, 100.
                    const int l = luma[c + k] + Nv21Tables::kOffset;
                    uint8_t* p = out + 3 * (c + k);
                    p[0] = t.clamp[l + dr];
                    p[1] = t.clamp[l - dg];
                    p[2] = t.clamp[l + db];
                }
            }
        }
        return MIN_OK;
    });
}

// Stretches byte samples linearly so that the range left after clipping fills outLow to outHigh.
// All channels share one histogram and one table, so they are scaled alike.
int AutoContrastImage(const MinImg* dst, const MinImg* src, int mode, double lowClip, double highClip, double outLow,
                      double outHigh) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (src->type != TYP_UINT8) return MIN_NOT_SUPPORTED;
        if (mode != 0) return MIN_NOT_IMPLEMENTED;
        // Written as a negated condition so that NaN fractions are refused too, since their
        // comparisons are false. A sum below 1 leaves some samples unclipped.
        if (!(lowClip >= 0 && highClip >= 0 && lowClip + highClip < 1)) return MIN_BAD_ARGS;
        // A negative limit asks for the default, 0 for the low end and 255 for the high end.
        const double oLo = outLow < 0 ? 0.0 : outLow;
        const double oHi = outHigh < 0 ? 255.0 : outHigh;
        if (oHi < oLo || oHi > 255) return MIN_BAD_ARGS;
        const int64_t n = samplesPerRow(src);
        // Four tables counted in turn, so that runs of one value do not wait on one counter.
        std::vector<int64_t> tables(4 * 256, 0);
        for (int y = 0; y < src->height; ++y) {
            const uint8_t* in = row(src, y);
            int64_t i = 0;
            for (; i + 4 <= n; i += 4) {
                ++tables[in[i]];
                ++tables[256 + in[i + 1]];
                ++tables[512 + in[i + 2]];
                ++tables[768 + in[i + 3]];
            }
            // The last one to three samples of a row all go to the first table; the merge below
            // adds the four together, so it does not matter which one they use.
            for (; i < n; ++i) ++tables[in[i]];
        }
        std::vector<int64_t> hist(256);
        for (int v = 0; v < 256; ++v) hist[v] = tables[v] + tables[256 + v] + tables[512 + v] + tables[768 + v];
        const int64_t total = n * src->height;
        // An empty image has nothing to stretch, and the searches below would find no sample to
        // stop at.
        if (total == 0) return MIN_OK;
        // The darkest and brightest values once the clipped fractions are set aside.
        const auto lowCount = static_cast<int64_t>(lowClip * static_cast<double>(total));
        // The product is truncated, so a fraction of 0.25 over 10 samples sets aside 2.
        const auto highCount = static_cast<int64_t>(highClip * static_cast<double>(total));
        int lo = 0, hi = 255;
        // Stops at the first value whose cumulative count exceeds the clipped count; with no
        // clipping that is the darkest value present. The bound keeps lo a valid index.
        for (int64_t acc = 0; lo < 255; ++lo) {
            acc += hist[lo];
            if (acc > lowCount) break;
        }
        for (int64_t acc = 0; hi > 0; --hi) {
            acc += hist[hi];
            if (acc > highCount) break;
        }
        // With a single value left, or crossed ends after heavy clipping, there is no range to
        // stretch, and hi - lo would make a zero or negative divisor.
        if (hi <= lo) return CopyMinImage(dst, src);
        uint8_t lut[256];
        for (int v = 0; v < 256; ++v) {
            // With lo = 50, hi = 200 and the default limits, 100 maps to 50 * 255 / 150 = 85.
            // Values outside lo to hi follow the same line, and saturate stops them at 0 or 255:
            // 20 gives -51 and ends as 0.
            const double m = oLo + (static_cast<double>(v) - lo) * (oHi - oLo) / (hi - lo);
            lut[v] = saturate<uint8_t>(m);
        }
        // The counting pass is complete by now, so dst may share its memory with src.
        for (int y = 0; y < src->height; ++y) {
            const uint8_t* in = row(src, y);
            uint8_t* out = row(dst, y);
            for (int64_t i = 0; i < n; ++i) out[i] = lut[in[i]];
        }
        return MIN_OK;
    });
}

// Splits a one-channel byte image into 0 and 255 at a threshold drawn from its own histogram. The
// histogram is finished before dst is written, so the images may be the same.
int BinarizeOtsuImage(const MinImg* dst, const MinImg* src, bool inverse) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (src->type != TYP_UINT8 || src->channels != 1) return MIN_NOT_SUPPORTED;
        std::vector<double> hist(256, 0.0);
        for (int y = 0; y < src->height; ++y) {
            const uint8_t* in = row(src, y);
            for (int x = 0; x < src->width; ++x) hist[in[x]] += 1;
        }
        const double total = static_cast<double>(src->width) * src->height;
        // Otsu: the threshold t (class 0 = values <= t) that maximises the between-class variance.
        double mu = 0;
        for (int i = 0; i < 256; ++i) mu += i * hist[i];
        // An empty image skips the division and leaves the mean at 0.
        if (total > 0) mu /= total;
        // As t rises, q1 is the share of samples in class 0, mu1 their mean, and best the largest
        // variance met so far.
        double q1 = 0, mu1 = 0, best = 0;
        int threshold = 0;
        for (int i = 0; i < 256; ++i) {
            const double p = total > 0 ? hist[i] / total : 0;
            const double q1next = q1 + p;
            // Both classes must hold samples; at a share of 0 or 1 one of the divisions below
            // would be by zero.
            if (q1next > 0 && q1next < 1) {
                mu1 = (q1 * mu1 + i * p) / q1next;
                // The mean of class 1 follows from the overall mean, so the upper part of the
                // histogram need not be summed again for each t.
                const double mu2 = (mu - q1next * mu1) / (1 - q1next);
                const double between = q1next * (1 - q1next) * (mu1 - mu2) * (mu1 - mu2);
                // The strict comparison keeps the lowest of equal candidates. For half the pixels
                // at 10 and half at 200, every t from 10 to 199 gives 0.25 * 190 * 190 = 9025, and
                // the threshold is 10. An image of one value never gets here and keeps threshold
                // 0.
                if (between > best) {
                    best = between;
                    threshold = i;
                }
            } else if (q1next > 0) {
                mu1 = (q1 * mu1 + i * p) / q1next;
            }
            q1 = q1next;
        }
        const uint8_t above = inverse ? 0 : 255, below = inverse ? 255 : 0;
        for (int y = 0; y < src->height; ++y) {
            const uint8_t* in = row(src, y);
            uint8_t* out = row(dst, y);
            // The threshold itself belongs to the lower class, in keeping with class 0 above.
            for (int x = 0; x < src->width; ++x) out[x] = in[x] > threshold ? above : below;
        }
        return MIN_OK;
    });
}
