#include "engine/refinder/detail/Selector.h"

#include "engine/refinder/detail/Perspective.h"
#include "engine/utils/ThrowIfCallFailed.h"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SELECTOR_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace nq::refinder {
namespace {

Line Normalised(Line l) {
    const double n = std::sqrt(l.a * l.a + l.b * l.b);
    l.a /= n;
    l.b /= n;
    l.c /= n;
    return l;
}

// Half away from zero; values beyond the int range (or NaN) cannot name a pixel, so they
// land far outside every image instead of overflowing.
int64_t RoundIndex(double v) {
    constexpr double kFar = 1e12;
    if (!(v == v)) return std::numeric_limits<int32_t>::min();
    v = std::clamp(v, -kFar, kFar);
    return v > 0 ? static_cast<int64_t>(v + 0.5) : static_cast<int64_t>(v - 0.5);
}

int RoundInt(double v) {
    return static_cast<int>(
        std::clamp<int64_t>(RoundIndex(v), std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

bool Usable(const MinImg* image, int half_width, int step, int length) {
    return image && image->data && image->channels == 1 && image->width > 0 && image->height > 0 &&
           (image->type == TYP_UINT8 || image->type == TYP_REAL32) && half_width >= 0 && (step == 1 || step == -1) &&
           length >= 1;
}

float Value(const MinImg* image, int row, int col) {
    const uint8_t* line = GetMinImageLine(image, row, BO_VOID);
    if (image->type == TYP_REAL32) return reinterpret_cast<const float*>(line)[col];
    return line[col];
}

// Walks `along` (columns when !transposed) and takes the strongest value within half_width
// across it; across(position) gives the line's crossing of that column (row).
template <class Across>
float Walk(const MinImg* image, bool transposed, int half_width, int start, int step, int length, Across across) {
    const int64_t extent = transposed ? image->height : image->width;
    const int64_t span = transposed ? image->width : image->height;
    float sum = 0;
    for (int64_t p = int64_t(start) + step; std::abs(p - start) <= length; p += step) {
        if ((step > 0 && p >= extent) || (step < 0 && p < 0)) break;
        if (p < 0 || p >= extent) continue;
        const int64_t q = across(static_cast<double>(p));
        float best = 0;
        for (int64_t r = std::max<int64_t>(q - half_width, 0); r <= std::min<int64_t>(q + half_width, span - 1); ++r)
            best = std::max(best, transposed ? Value(image, int(p), int(r)) : Value(image, int(r), int(p)));
        sum += best;
    }
    return sum / static_cast<float>(length);
}

// A side's line in the coordinates of its LineData's edge image.
struct SideMap {
    Line line;
    double sx = 0, sy = 0;
    int x0 = 0, y0 = 0;
};

SideMap MapSide(const Line& line, const LineData& data) {
    SideMap m;
    m.x0 = data.region.x;
    m.y0 = data.region.y;
    m.sx = double(data.image.width) / double(data.region.width);
    m.sy = double(data.image.height) / double(data.region.height);
    const Line n = Normalised(line);
    m.line = {n.a / m.sx, n.b / m.sy, n.c - n.a * m.x0 - n.b * m.y0, n.weight};
    return m;
}

}  // namespace

float SumHorizontalLinePixels(const Line& line, const MinImg* image, int half_width, int start, int step, int length) {
    if (!Usable(image, half_width, step, length)) return -1;
    return Walk(image, false, half_width, start, step, length,
                [&](double x) { return RoundIndex((line.c - line.a * x) / line.b); });
}

float SumVerticalLinePixels(const Line& line, const MinImg* image, int half_width, int start, int step, int length) {
    if (!Usable(image, half_width, step, length)) return -1;
    const Line n = Normalised(line);
    return Walk(image, true, half_width, start, step, length,
                [&](double y) { return RoundIndex((n.c - n.b * y) / n.a); });
}

namespace {

// Bits v .. v + width - 1 of the bit set `usable`; width divides 64 and v is a multiple of it.
uint64_t UsableBits(const uint64_t* usable, size_t v, unsigned width) {
    return (usable[v / 64] >> (v % 64)) & ((uint64_t{1} << width) - 1);
}

size_t GatherPlain(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                   int64_t bottom_left, const uint64_t* usable, size_t v, size_t n, double ax, double ay, int64_t limit,
                   uint32_t row, uint32_t* pass, size_t count) {
    for (; v < n; ++v) {
        pass[count] = static_cast<uint32_t>(row + v);
        count +=
            static_cast<size_t>((ax < x[v]) & (ay < y[v]) & (overshoot[v] + bottom_right[v] + bottom_left <= limit)) &
            static_cast<size_t>(UsableBits(usable, v, 1));
    }
    return count;
}

#if defined(SELECTOR_AVX2)
bool SelectorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
}

// The lanes of each four-bit mask, packed to the front.
struct LaneTable {
    alignas(16) uint32_t lanes[16][4] = {};
    LaneTable() {
        for (int m = 0; m < 16; ++m)
            for (int k = 0, n = 0; k < 4; ++k)
                if (m & (1 << k)) lanes[m][n++] = static_cast<uint32_t>(k);
    }
};
const LaneTable kLanes;

SELECTOR_AVX2 size_t GatherPairsAvx2(const double* x, const double* y, const int64_t* overshoot,
                                     const int64_t* bottom_right, int64_t bottom_left, const uint64_t* usable, size_t n,
                                     double ax, double ay, int64_t limit, uint32_t row, uint32_t* pass, size_t count) {
    const __m256d vx = _mm256_set1_pd(ax), vy = _mm256_set1_pd(ay);
    const __m256i vl = _mm256_set1_epi64x(bottom_left), vlimit = _mm256_set1_epi64x(limit);
    size_t v = 0;
    for (; v + 4 <= n; v += 4) {
        // Ordered comparisons: a NaN coordinate fails, as `<` does.
        const __m256d right = _mm256_cmp_pd(vx, _mm256_loadu_pd(x + v), _CMP_LT_OQ);
        const __m256d below = _mm256_cmp_pd(vy, _mm256_loadu_pd(y + v), _CMP_LT_OQ);
        const __m256i sum =
            _mm256_add_epi64(_mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(overshoot + v)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom_right + v))),
                             vl);
        const __m256d over = _mm256_castsi256_pd(_mm256_cmpgt_epi64(sum, vlimit));
        const unsigned mask =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(over, _mm256_and_pd(right, below)))) &
            static_cast<unsigned>(UsableBits(usable, v, 4));
        const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kLanes.lanes[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pass + count),
                         _mm_add_epi32(lanes, _mm_set1_epi32(static_cast<int>(row + v))));
        count += static_cast<size_t>(_mm_popcnt_u32(mask));
    }
    return GatherPlain(x, y, overshoot, bottom_right, bottom_left, usable, v, n, ax, ay, limit, row, pass, count);
}
#endif

}  // namespace

size_t GatherPairs(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                   int64_t bottom_left, const uint64_t* usable, size_t n, double ax, double ay, int64_t limit,
                   uint32_t row, uint32_t* pass, size_t count, bool vectorised) {
#if defined(SELECTOR_AVX2)
    if (vectorised && SelectorHasAvx2())
        return GatherPairsAvx2(x, y, overshoot, bottom_right, bottom_left, usable, n, ax, ay, limit, row, pass, count);
#endif
    (void)vectorised;
    return GatherPlain(x, y, overshoot, bottom_right, bottom_left, usable, 0, n, ax, ay, limit, row, pass, count);
}

std::vector<Corner> GetCornerSet(std::vector<Line> lines1, std::vector<Line> lines2) {
    std::vector<Corner> corners;
    corners.reserve(lines1.size() * lines2.size());
    for (size_t i = 0; i < lines1.size(); ++i)
        for (size_t j = 0; j < lines2.size(); ++j)
            corners.push_back(Corner{IntersectLines(lines1[i], lines2[j]), Normalised(lines1[i]), Normalised(lines2[j]),
                                     i, j, (lines1[i].weight + lines2[j].weight) / 2});
    return corners;
}

std::vector<QuadVariant> GetQuadSet(const std::vector<Corner>& top_left, const std::vector<Corner>& bottom_right,
                                    const std::vector<LineData>& line_datas, double reach) {
    if (line_datas.size() < 4) throw std::invalid_argument("Four line datas are needed.");
    const LineData& top = line_datas[0];
    const LineData& right = line_datas[1];
    const LineData& bottom = line_datas[2];
    const LineData& left = line_datas[3];
    std::vector<QuadVariant> variants;
    variants.reserve(top_left.size() * bottom_right.size());
    for (const Corner& a : top_left) {
        for (const Corner& b : bottom_right) {
            const nq::pnt2<double> tr = IntersectLines(a.line1, b.line2);
            const nq::pnt2<double> bl = IntersectLines(b.line1, a.line2);
            const SideMap t = MapSide(a.line1, top), bo = MapSide(b.line1, bottom);
            const SideMap l = MapSide(a.line2, left), r = MapSide(b.line2, right);
            const auto hx = [](const SideMap& m, double x) { return RoundInt((x - m.x0) * m.sx); };
            const auto vy = [](const SideMap& m, double y) { return RoundInt((y - m.y0) * m.sy); };
            const int lt = RoundInt(t.sx * reach), lb = RoundInt(bo.sx * reach);
            const int ll = RoundInt(l.sy * reach), lr = RoundInt(r.sy * reach);
            const double sums[8] = {
                SumHorizontalLinePixels(t.line, &top.image, 1, hx(t, a.point.x), -1, lt),
                SumHorizontalLinePixels(t.line, &top.image, 1, hx(t, tr.x), +1, lt),
                SumHorizontalLinePixels(bo.line, &bottom.image, 1, hx(bo, bl.x), -1, lb),
                SumHorizontalLinePixels(bo.line, &bottom.image, 1, hx(bo, b.point.x), +1, lb),
                SumVerticalLinePixels(l.line, &left.image, 1, vy(l, a.point.y), -1, ll),
                SumVerticalLinePixels(l.line, &left.image, 1, vy(l, bl.y), +1, ll),
                SumVerticalLinePixels(r.line, &right.image, 1, vy(r, tr.y), -1, lr),
                SumVerticalLinePixels(r.line, &right.image, 1, vy(r, b.point.y), +1, lr),
            };
            double total = 0;
            for (double s : sums) total += s;
            QuadVariant v;
            v.quad = nq::quad2<double>(a.point, tr, b.point, bl);
            v.score = (a.weight + b.weight) * 0.5 - 0.25 * total / 2040;
            v.ratio = 1.0;
            v.cosangle = 0;
            variants.push_back(v);
        }
    }
    std::stable_sort(variants.begin(), variants.end());
    return variants;
}

std::vector<QuadVariant> Selector::Process(std::vector<LineData>& line_datas, const nq::size2<int>& size) const {
    if (line_datas.size() < 4) throw std::invalid_argument("Four line datas are needed.");
    const std::vector<Corner> top_left = GetCornerSet(line_datas[0].lines, line_datas[3].lines);
    const std::vector<Corner> bottom_right = GetCornerSet(line_datas[2].lines, line_datas[1].lines);
    std::vector<QuadVariant> variants = GetQuadSet(top_left, bottom_right, line_datas, 15);

    std::vector<double> expected;
    for (const nq::size2<int>& s : settings_.expected_sizes()) expected.push_back(double(s.width) / double(s.height));
    for (QuadVariant& v : variants) {
        const double r = ComputePerspectiveRatio(size, v.quad, settings_.focal_length);
        v.ratio = settings_.predefined_orientation ? r : (r > 1 ? r : 1 / r);
        double d = 1e10;
        for (double e : expected) d = std::min(d, std::abs(e - v.ratio));
        if (d > settings_.ratio_threshold) v.score = v.score / (20 * d);
    }
    std::stable_sort(variants.begin(), variants.end());
    return variants;
}

// The general overload of the selector: every pair of corners of two line families, kept
// only when the edge profiles under the four sides, the restored aspect ratio and the area
// pass fixed limits.
namespace {

// Limits of the candidate filter, in edge-profile units (0..255 per index).
constexpr double kMinPerimeter = 5000;
constexpr int64_t kMaxZeros = 640;
constexpr double kMaxSideRelZeros = 0.9;
constexpr double kMaxRelZeros = 2.5;
constexpr int kOvershoot = 10;
constexpr double kMaxPenalty = 1100;
constexpr double kFocalFactor = 0.9;
constexpr double kMinRatio = 1.54;
constexpr double kMaxRatio = 1.65;
constexpr double kSmallShare = 0.35;

int RoundHalfAway(double v) { return v > 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

template <class T>
int64_t Segment(const T* table, int i, int j) {
    return std::llabs(static_cast<long long>(table[j]) - static_cast<long long>(table[i]));
}

void CheckInputs(const std::vector<std::vector<Line>>& lines,
                 const std::vector<std::vector<std::vector<uint8_t>>>& line_scores, const nq::size2<int>& size) {
    if (lines.size() < 2 || line_scores.size() < 2) throw std::invalid_argument("Two line families are needed.");
    if (size.width <= 0 || size.height <= 0) throw std::invalid_argument("Empty image size.");
    for (int o = 0; o < 2; ++o) {
        if (line_scores[o].size() < lines[o].size()) throw std::invalid_argument("A line has no profile.");
        const size_t need = static_cast<size_t>(o == 0 ? size.width : size.height);
        for (size_t k = 0; k < lines[o].size(); ++k)
            if (line_scores[o][k].size() < need) throw std::invalid_argument("A profile is shorter than the image.");
    }
}

// What every corner pair of one selection is scored against. The corners' own points and the
// crossings of every near-horizontal with every near-vertical line (the far corners of a pair)
// are worked out once, together with their clamped pixel indices.
struct PairScoring {
    PairScoring(const std::vector<std::vector<std::vector<int64_t>>>& sums_,
                const std::vector<std::vector<std::vector<int32_t>>>& zeros_, nq::size2<int> size_,
                const SelectorSettings& settings)
        : sums(sums_),
          zeros(zeros_),
          size(size_),
          cosangle_delta(settings.perspective_cosangle_delta),
          ratios(settings) {
        for (int o = 0; o < 2; ++o) {
            for (const auto& table : sums[o]) sum_rows[o].push_back(table.data());
            for (const auto& table : zeros[o]) zero_rows[o].push_back(table.data());
        }
    }

    const std::vector<std::vector<std::vector<int64_t>>>& sums;
    const std::vector<std::vector<std::vector<int32_t>>>& zeros;
    nq::size2<int> size;
    double cosangle_delta;
    RatioWindows ratios;
    // The tables' rows by family and line, one lookup away.
    std::vector<const int64_t*> sum_rows[2];
    std::vector<const int32_t*> zero_rows[2];
    double small_limit = 1 / (kSmallShare * kSmallShare);
    double image_area2 = static_cast<double>(2LL * size.width * size.height);

    struct Point {
        nq::pnt2<double> p;
        int x = 0, y = 0;  // pixel indices, clamped into the image
        // The edge support of its two lines running on past it (kOvershoot pixels), as the
        // corner of each place: top-left, top-right, bottom-right, bottom-left.
        int64_t overshoot[4] = {0, 0, 0, 0};
    };
    size_t verticals = 0;
    std::vector<Point> crossings;  // crossings[i * verticals + j]: line i of family 0 with line j of family 1

    int px(double x) const { return RoundHalfAway(std::clamp(x, 0.0, double(size.width - 1))); }
    int py(double y) const { return RoundHalfAway(std::clamp(y, 0.0, double(size.height - 1))); }

    // p on line i of family 0 and line j of family 1.
    Point Indexed(const nq::pnt2<double>& p, size_t i, size_t j) const {
        Point t{p, px(p.x), py(p.y)};
        const int64_t* h = sum_rows[0][i];
        const int64_t* v = sum_rows[1][j];
        const int64_t left = Segment(h, std::max(t.x - kOvershoot, 0), t.x);
        const int64_t right = Segment(h, t.x, std::min(t.x + kOvershoot, size.width - 1));
        const int64_t up = Segment(v, std::max(t.y - kOvershoot, 0), t.y);
        const int64_t down = Segment(v, t.y, std::min(t.y + kOvershoot, size.height - 1));
        t.overshoot[0] = left + up;
        t.overshoot[1] = right + up;
        t.overshoot[2] = right + down;
        t.overshoot[3] = left + down;
        return t;
    }

    void Cross(const std::vector<Corner>& corners, size_t horizontals, size_t verticals_) {
        verticals = verticals_;
        crossings.resize(horizontals * verticals);
        for (const Corner& c : corners)
            crossings[c.index1 * verticals + c.index2] = Indexed(IntersectLines(c.line1, c.line2), c.index1, c.index2);
    }
    const Point& Crossing(size_t i, size_t j) const { return crossings[i * verticals + j]; }
};

// A side's edge support between two pixel indices of its line's profile: the support, the gaps
// (indices the Otsu split counts dark) and the span.
struct Side {
    int64_t support = 0;
    int32_t zeros = 0;
    int32_t span = 0;
};

Side MeasureSide(const int64_t* sums, const int32_t* zeros, int from, int to) {
    return {Segment(sums, from, to), static_cast<int32_t>(Segment(zeros, from, to)), std::abs(to - from)};
}

// zeros / span > 0.9 in doubles is 10 zeros > 9 span for these small integers (a quotient of
// exactly 9/10 rounds to the double 0.9, which is not above it).
static_assert(kMaxSideRelZeros == 0.9, "the side test below is written for 0.9");
bool TooManyZeros(int64_t zeros, int span) { return 10 * zeros > 9 * int64_t{span}; }

// A quad may have this side: two pixels long or more, with gaps on at most 0.9 of its span.
bool Possible(const Side& side) { return side.span >= 2 && !TooManyZeros(side.zeros, side.span); }

// The quad of top-left corner a and bottom-right corner b, when its sides' edge profiles, its
// overshoot past the corners, its restored aspect ratio and its area all pass the limits. The
// sides were measured beforehand (see Selector::Process): top from a to the top-right corner,
// bottom from the bottom-left corner to b, right from the top-right corner to b, left from a
// to the bottom-left corner.
[[gnu::always_inline]] inline std::optional<QuadVariant> ScoreCornerPair(const PairScoring& t, const Corner& a,
                                                                         const PairScoring::Point& ta, const Corner& b,
                                                                         const PairScoring::Point& tb, const Side& top,
                                                                         const Side& bot, const Side& rgt,
                                                                         const Side& lft) {
    const nq::pnt2<double> tl = a.point, br = b.point;
    if (!(tl.x < br.x && tl.y < br.y)) return std::nullopt;
    const PairScoring::Point& ttr = t.Crossing(a.index1, b.index2);
    const PairScoring::Point& tbl = t.Crossing(b.index1, a.index2);
    // Each corner's overshoot was measured once for its point (see PairScoring::Indexed). The
    // tests below only reject, so the cheapest comes first.
    const double penalty = double(ta.overshoot[0] + ttr.overshoot[1] + tb.overshoot[2] + tbl.overshoot[3]);
    if (penalty > kMaxPenalty) return std::nullopt;
    const nq::pnt2<double> tr = ttr.p;
    const nq::pnt2<double> bl = tbl.p;
    if (!(std::abs(tl.x - tr.x) > 1 && std::abs(bl.x - br.x) > 1 && std::abs(tl.y - bl.y) > 1 &&
          std::abs(tr.y - br.y) > 1))
        return std::nullopt;
    const int top_span = top.span, bot_span = bot.span, rgt_span = rgt.span, lft_span = lft.span;
    if (top_span < 2 || bot_span < 2 || rgt_span < 2 || lft_span < 2) return std::nullopt;

    const double perimeter = double(top.support + bot.support + rgt.support + lft.support);
    if (!(perimeter >= kMinPerimeter)) return std::nullopt;

    const int64_t top_zeros = top.zeros, bot_zeros = bot.zeros, rgt_zeros = rgt.zeros, lft_zeros = lft.zeros;
    if (top_zeros + bot_zeros + rgt_zeros + lft_zeros > kMaxZeros) return std::nullopt;

    // Most pairs are dropped before any division.
    if (TooManyZeros(top_zeros, top_span) || TooManyZeros(bot_zeros, bot_span) || TooManyZeros(rgt_zeros, rgt_span) ||
        TooManyZeros(lft_zeros, lft_span))
        return std::nullopt;
    const double top_rel_zeros = double(top_zeros) / top_span;
    const double bot_rel_zeros = double(bot_zeros) / bot_span;
    const double rgt_rel_zeros = double(rgt_zeros) / rgt_span;
    const double lft_rel_zeros = double(lft_zeros) / lft_span;
    const double rel_zeros = top_rel_zeros + bot_rel_zeros + rgt_rel_zeros + lft_rel_zeros;
    if (rel_zeros > kMaxRelZeros) return std::nullopt;

    const nq::quad2<double> quad(tl, tr, br, bl);
    const double r = ComputePerspectiveRatio(t.size, quad, kFocalFactor);
    const double ratio = r > 1 ? r : 1 / r;
    double weight = perimeter / (1 + rel_zeros) - penalty;
    if (!t.ratios.Accepts(ratio)) return std::nullopt;

    double cosangle = 0;
    if (t.cosangle_delta > 0) {
        cosangle = ComputePerspectiveCosAngle(t.size, quad);
        if (!(std::abs(cosangle) <= t.cosangle_delta)) return std::nullopt;
    }
    if (!(weight > 0)) return std::nullopt;

    const double cross = (br.x - tl.x) * (bl.y - tr.y) - (br.y - tl.y) * (bl.x - tr.x);
    const double k = t.image_area2 / std::abs(cross);
    if (k >= t.small_limit) weight = weight * (1 - k / 100);
    if (!(weight > 0)) return std::nullopt;

    return QuadVariant{quad, weight, ratio, cosangle};
}

}  // namespace

RatioWindows::RatioWindows(const SelectorSettings& settings) {
    windows.push_back({kMinRatio, kMaxRatio});
    for (const nq::size2<int>& s : settings.expected_sizes()) {
        if (s.width <= 0 || s.height <= 0) continue;
        double r = double(s.width) / s.height;
        if (r < 1) r = 1 / r;
        if (r >= kMinRatio && r <= kMaxRatio) continue;
        windows.push_back({std::max(1.0, r - settings.ratio_threshold), r + settings.ratio_threshold});
    }
}

bool RatioWindows::Accepts(double ratio) const {
    for (const auto& [lo, hi] : windows)
        if (ratio >= lo && ratio <= hi) return true;
    return false;
}

void ComputeScores(const std::vector<std::vector<std::vector<uint8_t>>>& line_scores,
                   std::vector<std::vector<std::vector<int64_t>>>& score_sums,
                   std::vector<std::vector<std::vector<int32_t>>>& zero_counts) {
    score_sums.assign(line_scores.size(), {});
    zero_counts.assign(line_scores.size(), {});
    for (size_t o = 0; o < line_scores.size(); ++o) {
        for (const std::vector<uint8_t>& line_score : line_scores[o]) {
            const int len = static_cast<int>(line_score.size());
            std::vector<int64_t> sums(line_score.size());
            int64_t running = 0;
            for (size_t i = 0; i < line_score.size(); ++i) sums[i] = running += line_score[i];

            MinImg line_img, binarized;
            std::vector<uint8_t> line_zeros(line_score.size(), 0);
            NQ_THROW_IF_CALL_FAILED(
                WrapSolidBufferWithMinImage(&line_img, (void*)line_score.data(), len, 1, 1, TYP_UINT8));
            NQ_THROW_IF_CALL_FAILED(
                WrapSolidBufferWithMinImage(&binarized, (void*)line_zeros.data(), len, 1, 1, TYP_UINT8));
            NQ_THROW_IF_CALL_FAILED(BinarizeOtsuImage(&binarized, &line_img, false));

            // A profile with no bright index at all counts as free of gaps.
            const bool any = std::any_of(line_zeros.begin(), line_zeros.end(), [](uint8_t v) { return v != 0; });
            std::vector<int32_t> zeros(line_score.size(), 0);
            int32_t count = 0;
            if (any)
                for (size_t i = 0; i < line_zeros.size(); ++i) zeros[i] = count += line_zeros[i] == 0 ? 1 : 0;
            score_sums[o].push_back(std::move(sums));
            zero_counts[o].push_back(std::move(zeros));
        }
    }
}

std::vector<QuadVariant> Selector::Process(const std::vector<std::vector<Line>>& lines,
                                           const std::vector<std::vector<std::vector<uint8_t>>>& line_scores,
                                           const nq::size2<int>& size, double /*scale: diagnostics only*/) const {
    try {
        CheckInputs(lines, line_scores, size);
        const std::vector<Corner> corners = GetCornerSet(lines[0], lines[1]);
        std::vector<std::vector<std::vector<int64_t>>> sums;
        std::vector<std::vector<std::vector<int32_t>>> zeros;
        ComputeScores(line_scores, sums, zeros);
        PairScoring scoring{sums, zeros, size, settings_};
        scoring.Cross(corners, lines[0].size(), lines[1].size());
        std::vector<PairScoring::Point> points;
        points.reserve(corners.size());
        for (const Corner& c : corners) points.push_back(scoring.Indexed(c.point, c.index1, c.index2));

        // Most pairs fail the first requirement (b right of and below a) or the overshoot limit:
        // both are tested on packed values before the pair is looked at, without a branch, the
        // passing corners gathered in order. A pair's overshoot is a's at its top-left, b's at
        // its bottom-right, and those of the crossings of a's top line with b's right one and of
        // b's bottom line with a's left one; integers, so their sum against the limit decides as
        // the pair test's does. Corner j lies on line j / verticals of family 0 and line
        // j % verticals of family 1 (GetCornerSet's order), so b is walked line by line of family
        // 0: a line whose every corner lies at or above a, or whose crossing with a's left line
        // alone overshoots, holds no b.
        const size_t horizontals = lines[0].size(), verticals = lines[1].size();
        std::vector<double> xs, ys, lowest(horizontals, -std::numeric_limits<double>::infinity());
        std::vector<int64_t> bottom_rights;
        xs.reserve(corners.size());
        ys.reserve(corners.size());
        bottom_rights.reserve(corners.size());
        for (size_t j = 0; j < corners.size(); ++j) {
            xs.push_back(corners[j].point.x), ys.push_back(corners[j].point.y);
            bottom_rights.push_back(points[j].overshoot[2]);
            // NaN compares false, so a line of NaN points stays at minus infinity and is skipped,
            // as each of its pairs would fail.
            lowest[j / verticals] = std::max(lowest[j / verticals], corners[j].point.y);
        }
        static_assert(kMaxPenalty == 1100, "the overshoot filter below is written for an integer limit");
        constexpr int64_t kMaxOvershoot = 1100;
        // A pair's four sides each depend on three of its four lines, so they are measured once
        // for every such triple instead of once a pair: the bottom side (on line h2 of family 0,
        // from its crossing with a's left line v1 to b) for each v1, h2, v2 here; the right side
        // (on b's line v2 of family 1, from its crossing with a's top line h1 to b) for each h2,
        // v2 of one h1 when a block reaches h1; the top and left sides for each top-left corner.
        const auto profile_rows = [&](int o, size_t k) {
            return std::pair{scoring.sum_rows[o][k], scoring.zero_rows[o][k]};
        };
        // A side's own limits (Possible) are kept as bit sets over the corners of a line of family
        // 0, so the gathering drops their pairs too.
        const size_t words = (verticals + 63) / 64;
        const auto set_bits = [](uint64_t* bits, size_t count, auto possible) {
            for (size_t v = 0; v < count; ++v)
                if (possible(v)) bits[v / 64] |= uint64_t{1} << (v % 64);
        };
        std::vector<Side> bottoms(verticals * corners.size());
        std::vector<uint64_t> bottom_bits(verticals * horizontals * words, 0);
        for (size_t v1 = 0; v1 < verticals; ++v1)
            for (size_t h2 = 0; h2 < horizontals; ++h2) {
                const auto [sums_row, zeros_row] = profile_rows(0, h2);
                const int from = scoring.Crossing(h2, v1).x;
                Side* row = bottoms.data() + (v1 * horizontals + h2) * verticals;
                for (size_t v2 = 0; v2 < verticals; ++v2)
                    row[v2] = MeasureSide(sums_row, zeros_row, from, points[h2 * verticals + v2].x);
                set_bits(bottom_bits.data() + (v1 * horizontals + h2) * words, verticals,
                         [&](size_t v2) { return Possible(row[v2]); });
            }
        // Top-left corners are scored in blocks, each block's pairs in order; the blocks are
        // joined in order, so the candidates keep the pair order however they ran.
        const auto score_block = [&](size_t begin, size_t end, std::vector<QuadVariant>& out) {
            const double* x = xs.data();
            const double* y = ys.data();
            const int64_t* br = bottom_rights.data();
            std::vector<uint32_t> passing(corners.size() + 3);
            std::vector<int64_t> top_rights(verticals);
            std::vector<Side> rights(corners.size()), tops(verticals), lefts(horizontals);
            std::vector<uint64_t> right_bits(horizontals * words), top_bits(words), row_bits(words);
            size_t rights_of = horizontals;  // the top line `rights` was measured for
            uint32_t* pass = passing.data();
            int64_t* tr = top_rights.data();
            for (size_t i = begin; i < end; ++i) {
                const Corner& a = corners[i];
                const PairScoring::Point& ta = points[i];
                const size_t h1 = a.index1, v1 = a.index2;
                if (rights_of != h1) {
                    rights_of = h1;
                    for (size_t v2 = 0; v2 < verticals; ++v2) {
                        const auto [sums_row, zeros_row] = profile_rows(1, v2);
                        const int from = scoring.Crossing(h1, v2).y;
                        for (size_t h2 = 0; h2 < horizontals; ++h2)
                            rights[h2 * verticals + v2] =
                                MeasureSide(sums_row, zeros_row, from, points[h2 * verticals + v2].y);
                    }
                    std::fill(right_bits.begin(), right_bits.end(), 0);
                    for (size_t h2 = 0; h2 < horizontals; ++h2)
                        set_bits(right_bits.data() + h2 * words, verticals,
                                 [&](size_t v2) { return Possible(rights[h2 * verticals + v2]); });
                }
                {
                    const auto [sums_row, zeros_row] = profile_rows(0, h1);
                    for (size_t v2 = 0; v2 < verticals; ++v2)
                        tops[v2] = MeasureSide(sums_row, zeros_row, ta.x, scoring.Crossing(h1, v2).x);
                    std::fill(top_bits.begin(), top_bits.end(), 0);
                    set_bits(top_bits.data(), verticals, [&](size_t v2) { return Possible(tops[v2]); });
                }
                {
                    const auto [sums_row, zeros_row] = profile_rows(1, v1);
                    for (size_t h2 = 0; h2 < horizontals; ++h2)
                        lefts[h2] = MeasureSide(sums_row, zeros_row, ta.y, scoring.Crossing(h2, v1).y);
                }
                for (size_t k = 0; k < verticals; ++k) tr[k] = scoring.Crossing(h1, k).overshoot[1] + ta.overshoot[0];
                const double ax = x[i], ay = y[i];
                const uint64_t* bottoms_bits_of = bottom_bits.data() + v1 * horizontals * words;
                size_t count = 0;
                for (size_t h = 0; h < horizontals; ++h) {
                    const int64_t bl = scoring.Crossing(h, v1).overshoot[3];
                    if (!(ay < lowest[h]) || bl > kMaxOvershoot || !Possible(lefts[h])) continue;
                    uint64_t any = 0;
                    for (size_t w = 0; w < words; ++w)
                        any |= row_bits[w] = top_bits[w] & bottoms_bits_of[h * words + w] & right_bits[h * words + w];
                    if (!any) continue;
                    const size_t row = h * verticals;
                    count = GatherPairs(x + row, y + row, tr, br + row, bl, row_bits.data(), verticals, ax, ay,
                                        kMaxOvershoot, static_cast<uint32_t>(row), pass, count);
                }
                const Side* bottoms_of = bottoms.data() + v1 * corners.size();
                for (size_t k = 0; k < count; ++k) {
                    const size_t j = pass[k];
                    const Corner& b = corners[j];
                    if (std::optional<QuadVariant> q = ScoreCornerPair(scoring, a, ta, b, points[j], tops[b.index2],
                                                                       bottoms_of[j], rights[j], lefts[b.index1]))
                        out.push_back(*q);
                }
            }
        };
        constexpr size_t kBlocks = 8;
        constexpr size_t kMinParallelCorners = 64;
        std::vector<QuadVariant> accepted;
        if (parallel_ && corners.size() >= kMinParallelCorners) {
            std::vector<std::vector<QuadVariant>> blocks(kBlocks);
            const size_t per = (corners.size() + kBlocks - 1) / kBlocks;
            // In the caller's arena, isolated: a waiting thread takes no outside task meanwhile.
            tbb::this_task_arena::isolate([&] {
                tbb::task_group group;
                for (size_t b = 1; b < kBlocks; ++b)
                    group.run([&, b] {
                        score_block(std::min(b * per, corners.size()), std::min((b + 1) * per, corners.size()),
                                    blocks[b]);
                    });
                score_block(0, std::min(per, corners.size()), blocks[0]);
                group.wait();
            });
            for (auto& block : blocks) accepted.insert(accepted.end(), block.begin(), block.end());
        } else {
            score_block(0, corners.size(), accepted);
        }
        std::stable_sort(accepted.begin(), accepted.end());
        return accepted;
    } catch (const std::exception&) {
        // The solver only needs to know that the selection failed.
        throw std::exception();
    }
}

}  // namespace nq::refinder
