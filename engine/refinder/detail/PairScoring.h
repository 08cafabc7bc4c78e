#pragma once
// What the general selection scores a corner pair against: the candidate filter's limits, the
// corners' clamped indices and overshoots, the sides' edge support, and the pair test itself.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/Configuration.h"
#include "engine/refinder/detail/Corner.h"
#include "engine/refinder/detail/Perspective.h"
#include "engine/refinder/detail/QuadVariant.h"
#include "engine/refinder/detail/Selector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace nq::refinder::pairs {

// Limits of the candidate filter, in edge-profile units (0..255 per index).
inline constexpr double kMinPerimeter = 5000;
inline constexpr int64_t kMaxZeros = 640;
inline constexpr double kMaxSideRelZeros = 0.9;
inline constexpr double kMaxRelZeros = 2.5;
inline constexpr int kOvershoot = 10;
inline constexpr double kMaxPenalty = 1100;
inline constexpr double kFocalFactor = 0.9;
inline constexpr double kMinRatio = 1.54;
inline constexpr double kMaxRatio = 1.65;
inline constexpr double kSmallShare = 0.35;

inline int RoundHalfAway(double v) { return v > 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

template <class T>
inline int64_t Segment(const T* table, int i, int j) {
    return std::llabs(static_cast<long long>(table[j]) - static_cast<long long>(table[i]));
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

inline Side MeasureSide(const int64_t* sums, const int32_t* zeros, int from, int to) {
    return {Segment(sums, from, to), static_cast<int32_t>(Segment(zeros, from, to)), std::abs(to - from)};
}

// zeros / span > 0.9 in doubles is 10 zeros > 9 span for these small integers (a quotient of
// exactly 9/10 rounds to the double 0.9, which is not above it).
static_assert(kMaxSideRelZeros == 0.9, "the side test below is written for 0.9");
inline bool TooManyZeros(int64_t zeros, int span) { return 10 * zeros > 9 * int64_t{span}; }

// A quad may have this side: two pixels long or more, with gaps on at most 0.9 of its span.
inline bool Possible(const Side& side) { return side.span >= 2 && !TooManyZeros(side.zeros, side.span); }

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

}  // namespace nq::refinder::pairs
