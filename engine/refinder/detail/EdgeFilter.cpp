// The edge filter of the line finder: near-horizontal edges of an image as a thinned,
// smoothed one-channel map.
#include "engine/refinder/detail/EdgeFilterVector.h"
#include "engine/refinder/detail/LineFinder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace nq::refinder {
namespace {

// The first index from x below end whose sample exceeds t, or end: the filters' rows are
// mostly at or below their thresholds, so runs of them are skipped sixteen at a time (`sse2`).
int NextAbove(const uint8_t* row, int x, int end, uint8_t t, bool sse2) {
#if defined(QV_SIMD_X86)
    if (sse2) x = edges::NextAboveSse2(row, x, end, t);
#else
    (void)sse2;
#endif
    for (; x < end; ++x)
        if (row[x] > t) return x;
    return end;
}

// Traces chains of edge pixels through consecutive rows of t (the transposed row
// differences: a row of t is a column of the image), keeps the long ones redrawn with
// their mean value and erases the rest. Raises count when one more long chain shows up
// than lines_count.
void KeepLongEdgeChains(const MinImg& t, int lines_count, int& count) {
    const int rows = t.height;  // image width W
    const int width = t.width;  // image height H - 1
    // A chain's points are points[first] .. points[first + size - 1], all chains' in one
    // buffer kept per thread: most chains are a few pixels long.
    struct Chain {
        int first = 0, size = 0;
        int min_pos = 0, max_pos = 0, sum_value = 0;
    };
    thread_local std::vector<Chain> chains;
    thread_local std::vector<nq::pnt2<int>> points;
    chains.clear();
    points.clear();
    const bool sse2 = simd::useSse2();
    if (width >= 3) {  // image height of 4 or more
        for (int r = 0; r < rows; ++r) {
            uint8_t* row = GetMinImageLine(&t, r);
            for (int x = NextAbove(row, 1, width - 1, 0, sse2); x <= width - 2;
                 x = NextAbove(row, x + 1, width - 1, 0, sse2)) {
                Chain c;
                c.first = static_cast<int>(points.size());
                c.min_pos = c.max_pos = x;
                c.sum_value = row[x];
                points.emplace_back(x, r);
                row[x] = 0;
                int pos = x;
                for (int next_r = r + 1; next_r < rows; ++next_r) {
                    uint8_t* next = GetMinImageLine(&t, next_r);
                    int found = -1;
                    for (const int p : {pos - 1, pos, pos + 1}) {
                        if (p >= 0 && p < width && next[p]) {
                            found = p;
                            break;
                        }
                    }
                    if (found < 0) break;
                    c.min_pos = std::min(c.min_pos, found), c.max_pos = std::max(c.max_pos, found);
                    c.sum_value += next[found];
                    points.emplace_back(found, next_r);
                    next[found] = 0;
                    pos = found;
                }
                c.size = static_cast<int>(points.size()) - c.first;
                chains.push_back(c);
            }
        }
    }
    // The longer chain first; chains of one length in the order they were found.
    std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) { return a.size > b.size; });
    if (lines_count >= 0 && chains.size() > static_cast<size_t>(lines_count) &&
        static_cast<double>(chains[lines_count].size) > 0.2 * rows + 1)
        count = lines_count + 1;
    if (chains.empty()) return;
    const double p0 = static_cast<double>(chains.front().size);
    for (const Chain& c : chains) {
        const int p = c.size;
        if (p < 0.1 * p0 + 0.5) break;
        const double drift = 1.0 - 0.4 * (c.max_pos - c.min_pos) / p;
        const int v = std::clamp(static_cast<int>(drift * (c.sum_value / p)), 0, 255);
        for (int k = c.first; k < c.first + p; ++k)
            GetMinImageLine(&t, points[k].y)[points[k].x] = static_cast<uint8_t>(v);
    }
}

}  // namespace

namespace {

// Working buffers of the filter, kept per thread so that a frame's searches do not map and
// fault in fresh pages for every image.
struct Scratch {
    std::vector<uint8_t> a, b, t, grey;
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// out = max (dilate) or min (erode) of rows a and b, per sample; out may be a.
template <bool Dilate>
void CombineRows(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, bool avx2) {
    size_t i = 0;
#if defined(QV_SIMD_X86)
    if (avx2) i = Dilate ? edges::DilateRowsAvx2(out, a, b, n) : edges::ErodeRowsAvx2(out, a, b, n);
#else
    (void)avx2;
#endif
    for (; i < n; ++i) out[i] = Dilate ? std::max(a[i], b[i]) : std::min(a[i], b[i]);
}

// Max (dilate) or min (erode) over the rows y - r .. y + r that lie inside the image, per
// sample: the kit's one-column morphology with outside pixels taking no part. Source rows lie
// src_stride bytes apart, destination rows row_bytes.
template <bool Dilate>
void ColumnMorphology(uint8_t* dst, const uint8_t* src, std::ptrdiff_t src_stride, size_t row_bytes, int h, int r) {
    const bool avx2 = simd::useAvx2();
    for (int y = 0; y < h; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * row_bytes;
        const int lo = std::max(0, y - r), hi = std::min(h - 1, y + r);
        const uint8_t* first = src + lo * src_stride;
        if (hi == lo) {
            std::memcpy(out, first, row_bytes);
            continue;
        }
        CombineRows<Dilate>(out, first, first + src_stride, row_bytes, avx2);
        for (int p = lo + 2; p <= hi; ++p) CombineRows<Dilate>(out, out, src + p * src_stride, row_bytes, avx2);
    }
}

// Row y of g (w x (h - 1)) is |rows y and y + 1| of img averaged over the channels (rounded
// half up, as the kit's channel mean).
void RowDifferences(uint8_t* g, const uint8_t* img, int w, int h, int ch) {
    const size_t row_bytes = static_cast<size_t>(w) * ch;
    std::vector<uint8_t> diff(row_bytes);
    uint8_t mean[255 * 64 + 1];
    for (int s = 0; s <= 255 * ch; ++s) mean[s] = static_cast<uint8_t>((2 * s + ch) / (2 * ch));
    [[maybe_unused]] const bool avx2 = ch == 3 && simd::useAvx2();
    for (int y = 0; y + 1 < h; ++y) {
        const uint8_t* up = img + static_cast<size_t>(y) * row_bytes;
        const uint8_t* down = up + row_bytes;
        uint8_t* out = g + static_cast<size_t>(y) * w;
#if defined(QV_SIMD_X86)
        if (avx2) {
            for (int x = edges::RowDifferencesRgbAvx2(out, up, down, w); x < w; ++x) {
                int sum = 0;
                for (int c = 3 * x; c < 3 * x + 3; ++c) sum += up[c] > down[c] ? up[c] - down[c] : down[c] - up[c];
                out[x] = mean[sum];
            }
            continue;
        }
#endif
        uint8_t* d = ch == 1 ? out : diff.data();
        for (size_t i = 0; i < row_bytes; ++i)
            d[i] = static_cast<uint8_t>(up[i] > down[i] ? up[i] - down[i] : down[i] - up[i]);
        if (ch == 3) {
            for (int x = 0; x < w; ++x) out[x] = mean[d[3 * x] + d[3 * x + 1] + d[3 * x + 2]];
        } else if (ch == 4) {
            for (int x = 0; x < w; ++x) out[x] = mean[d[4 * x] + d[4 * x + 1] + d[4 * x + 2] + d[4 * x + 3]];
        } else if (ch != 1) {
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int c = 0; c < ch; ++c) sum += d[x * ch + c];
                out[x] = mean[sum];
            }
        }
    }
}

}  // namespace

int LineFinder::EdgeFilterImage(MinImg* dst, const MinImg* src, int& count) const {
    count = settings.lines_count;
    if (!dst || !src) return MIN_BAD_ARGS;
    if (int s = AssureMinImageFits(src, TYP_UINT8); s < 0) return s;
    const int w = src->width, h = src->height;
    if (int s = AssureMinImageFits(dst, TYP_UINT8, 1, w, h); s < 0) return s;
    if (w < 1 || h < 1) return 0;
    if (h < 2) return ZeroFillMinImage(dst);
    const int ch = src->channels;
    if (ch > 64 || !src->data || !dst->data) return MIN_BAD_ARGS;

    Scratch& scratch = ThreadScratch();
    const size_t row_bytes = static_cast<size_t>(w) * ch;
    const size_t bytes = row_bytes * h;
    scratch.a.resize(bytes);
    scratch.b.resize(bytes);
    // Closing then opening along columns, into packed rows: thin horizontal details vanish.
    const auto packed = static_cast<std::ptrdiff_t>(row_bytes);
    ColumnMorphology<true>(scratch.a.data(), src->data, src->stride, row_bytes, h, 1);
    ColumnMorphology<false>(scratch.b.data(), scratch.a.data(), packed, row_bytes, h, 2);
    ColumnMorphology<true>(scratch.a.data(), scratch.b.data(), packed, row_bytes, h, 1);

    // Per-column work runs along the rows of the transpose.
    const size_t cells = static_cast<size_t>(w) * (h - 1);
    scratch.t.resize(cells);
    scratch.grey.resize(cells);
    RowDifferences(scratch.grey.data(), scratch.a.data(), w, h, ch);
    MinImg t, grey;
    if (int s = WrapSolidBufferWithMinImage(&t, scratch.t.data(), h - 1, w, 1, TYP_UINT8); s < 0) return s;
    if (int s = WrapSolidBufferWithMinImage(&grey, scratch.grey.data(), w, h - 1, 1, TYP_UINT8); s < 0) return s;
    if (int s = TransposeMinImage(&t, &grey); s < 0) return s;
    if (int s = NonMaxSupression(t, w, h - 1); s < 0) return s;
    CarpetFilter(t, w, h - 1);
    if (settings.use_components) KeepLongEdgeChains(t, settings.lines_count, count);

    if (int s = TransposeMinImage(&grey, &t); s < 0) return s;
    std::memset(GetMinImageLine(dst, 0), 0, static_cast<size_t>(w));
    MinImg below;
    if (int s = GetMinImageRegion(&below, dst, 0, 1, w, h - 1); s < 0) return s;
    if (int s = GaussFilterImage(&below, &grey, 0.0, 1.0, BO_VOID, nullptr); s < 0) return s;
    return 0;
}

namespace {

// Bit i of a row's masks: falls (b[i + 1] < b[i]), rises (b[i + 1] > b[i]), above (b[i] > t).
struct SlopeMasks {
    std::vector<uint64_t> falls, rises, above;

    void Build(const uint8_t* b, int width, uint8_t t, bool sse2) {
        const size_t words = (static_cast<size_t>(width) + 63) / 64;
        falls.assign(words, 0);
        rises.assign(words, 0);
        above.assign(words, 0);
        const auto put = [](std::vector<uint64_t>& m, int i, uint64_t bits) { m[i >> 6] |= bits << (i & 63); };
        int i = 0;
#if defined(QV_SIMD_X86)
        if (sse2) i = edges::SlopeBitsSse2(b, width, t, falls.data(), rises.data(), above.data());
#else
        (void)sse2;
#endif
        for (; i < width; ++i) {
            if (i + 1 < width) {
                put(falls, i, b[i + 1] < b[i]);
                put(rises, i, b[i + 1] > b[i]);
            }
            put(above, i, b[i] > t);
        }
    }
};

bool BitAt(const std::vector<uint64_t>& m, int i) { return (m[i >> 6] >> (i & 63)) & 1; }

// The first set bit from p below end, or end.
int FirstSet(const std::vector<uint64_t>& m, int p, int end) {
    if (p >= end) return end;
    size_t w = static_cast<size_t>(p) >> 6;
    uint64_t word = m[w] & (~uint64_t{0} << (p & 63));
    while (!word) {
        if (++w >= m.size()) return end;
        word = m[w];
    }
    return std::min(end, static_cast<int>(w * 64) + __builtin_ctzll(word));
}

// The start of the run of equal samples that ends at x, but not before 1: the last i in
// 2 .. x where the row steps (b[i - 1] != b[i]), else 1.
int RunStart(const SlopeMasks& m, int x) {
    // b[i - 1] != b[i] is bit i - 1 of falls or rises.
    int w = (x - 1) >> 6;
    const int top = (x - 1) & 63;
    uint64_t word = (m.falls[w] | m.rises[w]) & (top == 63 ? ~uint64_t{0} : (uint64_t{2} << top) - 1);
    while (!word) {
        if (--w < 0) return 1;
        word = m.falls[w] | m.rises[w];
    }
    const int i = w * 64 + 63 - __builtin_clzll(word) + 1;
    return i >= 2 ? i : 1;
}

}  // namespace

int LineFinder::NonMaxSupression(MinImg& img, int rows, int width) const {
    if (rows <= 0) return 0;
    if (rows > img.height || width > img.width || width < 0) return MIN_BAD_ARGS;
    const auto t = static_cast<uint8_t>(settings.gradient_threshold);
    SlopeMasks m;
    const bool sse2 = simd::useSse2();
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = GetMinImageLine(&img, r);
        if (!row) return MIN_BAD_ARGS;
        if (width <= 2) {
            std::fill(row, row + width, uint8_t{0});
            continue;
        }
        m.Build(row, width, t, sse2);
        std::fill(row, row + width, uint8_t{0});
        // From each sample above t: up to where the row falls (a peak, at the middle of its
        // top), then down to where it rises again.
        int x = 1;
        while (x < width - 1) {
            if (!BitAt(m.above, x)) {
                x = FirstSet(m.above, x + 1, width - 1);
                continue;
            }
            x = FirstSet(m.falls, x, width - 1);
            row[(x + RunStart(m, x)) / 2] = 255;
            x = FirstSet(m.rises, x, width - 1);
        }
    }
    return 0;
}

int LineFinder::CarpetFilter(MinImg& img, int rows, int width) const {
    const double scale = width / 3;
    if (scale <= 0) return 0;
    rows = std::min(rows, img.height);
    width = std::min(width, img.width);
    std::vector<int> pos;
    pos.reserve(static_cast<size_t>(width) / 2 + 1);
    // A peak's factor depends only on its larger gap to a neighbour (1 .. width - 1).
    std::vector<double> factor(static_cast<size_t>(std::max(width, 1)));
    for (int gap = 0; gap < width; ++gap) factor[gap] = std::sqrt(std::max(0.15, std::min(1.0, gap / scale)));
    const bool sse2 = simd::useSse2();
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = GetMinImageLine(&img, r);
        pos.clear();
        for (int x = NextAbove(row, 0, width, 0, sse2); x < width; x = NextAbove(row, x + 1, width, 0, sse2))
            pos.push_back(x);
        const size_t n = pos.size();
        if (n <= 1) continue;
        for (size_t k = 0; k < n; ++k) {
            const int prev = k > 0 ? pos[k - 1] : 2 * pos[0] - pos[1];
            const int next = k + 1 < n ? pos[k + 1] : 2 * pos[n - 1] - pos[n - 2];
            row[pos[k]] = static_cast<uint8_t>(row[pos[k]] * factor[std::max(pos[k] - prev, next - pos[k])]);
        }
    }
    return 0;
}

}  // namespace nq::refinder
