#include "engine/refinder/detail/Evidence.h"

#include "engine/refinder/detail/Perspective.h"
#include "engine/refinder/detail/Selector.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define REFINDER_AVX2 __attribute__((target("avx2")))
#endif

namespace nq::refinder {
namespace {

using P = nq::pnt2<double>;

// Inside samples lie this far from a side (pixels of the scaled frame), outside ones farther:
// beyond a thin printed line or a gap of mortar, so that only edges between two regions count.
constexpr double kOffset = 2.5;
constexpr double kOutsideOffset = 2.5;
// Beyond the outside (or the inside) samples by this many pixels: a step that is gone there is
// a line (mortar, a rule, a key's gap) rather than the edge between a document and its surround.
constexpr double kRidgeOffset = 4;
// A card search drops outlines with this many sides showing a line on this share of their samples.
constexpr double kRidgeShare = 0.5;
constexpr int kRidgeSides = 3;
// A card search's outlines show at least this much: on the generated frames the card's outline
// shows 2.5 or more, in scenes without a card wrong ones from 2.1.
constexpr double kMinCardQuality = 2.4;
// Documents of several kinds carry print close to their edge (a board's squares, a form's frame):
// their inside samples lie 1 pixel from the side.
constexpr double kDocumentOffset = 1;
// A sample's step counts for a polarity from this many grey levels on.
constexpr double kStep = 5;
// Contrast at which a consistent side earns its full credit.
constexpr double kFullContrast = 12;
// Credit of a side along the frame's border, where nothing outside can be seen.
constexpr double kBorderCredit = 0.6;
// Outlines with less evidence are not documents (a desk, a wall, a keyboard).
constexpr double kMinQuality = 2.0;
// A side shows its edge from this credit on.
constexpr double kShownCredit = 0.5;
// Weight of the selection's own score, relative to its best, in the order.
constexpr double kSelectionWeight = 0.25;
// A card search trusts the selection among outlines that show this much evidence: a card's own
// print bands and photo block are card-shaped rectangles with more contrast than the edge of a
// card on a background of its own grey, so the evidence counts up to this level only, and the
// selection's weight, relative to its best, orders what reaches it.
constexpr double kCardEvidenceCap = 3;
constexpr double kCardSelectionWeight = 1;
// The selection's candidates measured, best first: a cluttered frame gives tens of thousands.
constexpr size_t kMeasured = 1500;
// ... and for documents of several kinds, an evaluation setting rather than a shipped bundle's:
// a sheet on a board ranks past 1500 behind the board's rows of squares.
constexpr size_t kMeasuredDocuments = 4000;
// Candidates whose sides are fitted, and how far a side may move.
constexpr size_t kFitted = 12;
constexpr double kFitReach = 6;
// A fitted variant is kept when it shows this much more evidence than its candidate.
constexpr double kFitGain = 0.2;
// Bright regions as outlines of documents of several kinds: regions of at least this share of
// the frame, hulls thinned to this many vertices, the four-sided polygon covering this share of
// its region's hull at least, and the region filling this share of the polygon.
constexpr double kMinRegionShare = 0.04;
constexpr size_t kHullPoints = 28;
constexpr double kMinQuadOfHull = 0.85;
constexpr double kMinFill = 0.35;
// Edge maps (low and high levels of the L1 gradient) whose enclosed regions and runs give
// outlines, and the share of its outline an enclosed region fills at least.
constexpr std::pair<int, int> kEdgeLevels[] = {{50, 150}, {25, 75}};
constexpr double kMinEdgeRegionFill = 0.3;
// Region outlines are tried moved by these many pixels outwards.
constexpr double kRegionGrowth[] = {-2, -1, 0, 1, 2};
// Relative selection weight given to a region's or a closed contour's outline: that of the
// selection's best. A boundary traced all round is as strong a support as the best four lines, so
// between outlines of equal evidence it is not outranked by lines that run on past the document
// (a header row above a printed grid, a column of text beside it).
constexpr double kRegionWeight = 1;
// A search for documents of several kinds looks for a document held up to the camera or laid
// before it: outlines covering less of the frame are print, keys or bricks.
constexpr double kMinDocumentShare = 0.1;
// The mean contrast of three sides that makes a fourth without its edge (under 0.8 of the
// credit of a side that shows it) mark no card.
constexpr double kClearContrast = 20;
// ... and, with candidates from regions and edges as well as lines, asks for more evidence: on
// the tuning photos every right outline shows 4, the wrong ones 3.2 to 3.7, scenes without a
// document up to about 3.2.
constexpr double kMinDocumentQuality = 3.5;
// Closed edge contours as outlines: the edge map's levels, and the polygon's tolerance as a
// share of the contour's length.
constexpr int kContourLow = 50, kContourHigh = 150;
constexpr double kContourTolerance = 0.02;
// A side that print runs across (a table's rule inside a page, a grid inside a form): the grey
// this far inside and outside it steps along the side alike, the steps' spread this much at
// least on both, with this correlation at least.
constexpr double kCrossOffset = 4;
constexpr double kCrossSpread = 6;
constexpr double kCrossCorrelation = 0.6;
// Print that reaches a side (a board's squares touching its sheet's edge): the steps across the
// side change sign with the print, which stops there: the grey beyond the side does not follow
// it (a line between two rows of squares has the pattern flip across it, a correlation near -1).
// In a search for documents of several kinds such a side counts as showing its edge, with the least
// credit that does (kShownCredit: more lets a side through clutter outrank a sheet's clear edge),
// when this share of its samples steps clearly (2 kStep), this share by the other sign, the
// inside varies by this spread (standard deviation, grey levels) at least, and the correlation of
// the steps along it inside and outside stays within this.
constexpr double kTouchingClear = 0.75;
constexpr double kTouchingOpposite = 0.2;
constexpr double kTouchingInsideSpread = 15;
constexpr double kTouchingCorrelation = 0.4;
// A board's rim around its sheet: the sheet's edge is looked for this many pixels (of the scaled
// frame) inside each side of the best outline.
constexpr double kRimFrom = 2, kRimTo = 10;

// Candidates measured per task when the measurements run in parallel.
constexpr size_t kMeasureBlock = 32;

// f(i) for every i below n; in parallel (blocks of `block`, in the caller's arena, isolated) when
// asked. f writes only what belongs to i, so the results are those of the loop in order.
template <class F>
void ForEachIndex(size_t n, bool parallel, size_t block, const F& f) {
    if (!parallel || n <= block) {
        for (size_t i = 0; i < n; ++i) f(i);
        return;
    }
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, block), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) f(i);
        });
    });
}

P Add(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P Sub(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P Mul(P a, double k) { return {a.x * k, a.y * k}; }
double Cross(P a, P b) { return a.x * b.y - a.y * b.x; }
double Norm(P a) { return std::hypot(a.x, a.y); }

double SignedArea(const nq::quad2<double>& q) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += Cross(q[k], q[(k + 1) % 4]);
    return s / 2;
}

bool Convex(const nq::quad2<double>& q) {
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
        const double c = Cross(Sub(q[(k + 1) % 4], q[k]), Sub(q[(k + 2) % 4], q[(k + 1) % 4]));
        if (!(std::abs(c) > 1e-9)) return false;
        const int s = c > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

// Unit normal of the side from a to b pointing into a quad of the given orientation (the
// sign of its signed area, y down).
P InwardNormal(P a, P b, double orientation) {
    const P d = Sub(b, a);
    const double n = Norm(d);
    return orientation >= 0 ? P{-d.y / n, d.x / n} : P{d.y / n, -d.x / n};
}

// The correlation of the grey's steps along the side kCrossOffset inside and outside it; 0 when
// either hardly steps or too few samples fall in the image.
double Crossing(const GreyImage& grey, P a, P b, P inward) {
    std::array<double, kSideSamples> in{}, out{};
    int n = 0;
    for (int i = 0; i < kSideSamples; ++i) {
        const P p = Add(a, Mul(Sub(b, a), 0.1 + 0.8 * i / (kSideSamples - 1)));
        const P pi = Add(p, Mul(inward, kCrossOffset)), po = Sub(p, Mul(inward, kCrossOffset));
        if (!grey.inside(pi.x, pi.y) || !grey.inside(po.x, po.y)) continue;
        in[n] = grey.sample(pi.x, pi.y);
        out[n++] = grey.sample(po.x, po.y);
    }
    if (n < kSideSamples / 2) return 0;
    // Steps along the side, not the light's slow change across the frame.
    for (int i = 0; i + 1 < n; ++i) in[i] = in[i + 1] - in[i], out[i] = out[i + 1] - out[i];
    --n;
    double mi = 0, mo = 0;
    for (int i = 0; i < n; ++i) mi += in[i], mo += out[i];
    mi /= n, mo /= n;
    double vi = 0, vo = 0, c = 0;
    for (int i = 0; i < n; ++i) {
        vi += (in[i] - mi) * (in[i] - mi);
        vo += (out[i] - mo) * (out[i] - mo);
        c += (in[i] - mi) * (out[i] - mo);
    }
    const double spread2 = kCrossSpread * kCrossSpread * n;
    if (vi < spread2 || vo < spread2) return 0;
    return c / std::sqrt(vi * vo);
}

// The shares of the way along a side at which it is sampled.
struct SampleShares {
    double t[kSideSamples];
    SampleShares() {
        for (int i = 0; i < kSideSamples; ++i) t[i] = 0.1 + 0.8 * i / (kSideSamples - 1);
    }
};
const SampleShares kShares;

#if defined(REFINDER_AVX2)
static_assert(kSideSamples % 4 == 0, "the side's samples are taken four at a time");

bool EvidenceHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// GreyImage::sample at four points, with the same operations in the same order. Points outside
// the image give some value from inside it.
REFINDER_AVX2 __m256d SampleFourAvx2(const GreyImage& grey, __m256d x, __m256d y) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x0 = _mm_max_epi32(zero, _mm_min_epi32(_mm256_cvttpd_epi32(x), _mm_set1_epi32(grey.width - 2)));
    const __m128i y0 = _mm_max_epi32(zero, _mm_min_epi32(_mm256_cvttpd_epi32(y), _mm_set1_epi32(grey.height - 2)));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i dx = _mm_sub_epi32(_mm_min_epi32(_mm_add_epi32(x0, one), _mm_set1_epi32(grey.width - 1)), x0);
    const __m128i y1 = _mm_min_epi32(_mm_add_epi32(y0, one), _mm_set1_epi32(grey.height - 1));
    const __m128i w = _mm_set1_epi32(grey.width);
    alignas(16) int32_t top[4], bottom[4], step[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(top), _mm_add_epi32(_mm_mullo_epi32(y0, w), x0));
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom), _mm_add_epi32(_mm_mullo_epi32(y1, w), x0));
    _mm_store_si128(reinterpret_cast<__m128i*>(step), dx);
    const uint8_t* px = grey.pixels.data();
    const __m256d p00 = _mm256_cvtepi32_pd(_mm_setr_epi32(px[top[0]], px[top[1]], px[top[2]], px[top[3]]));
    const __m256d p10 = _mm256_cvtepi32_pd(
        _mm_setr_epi32(px[top[0] + step[0]], px[top[1] + step[1]], px[top[2] + step[2]], px[top[3] + step[3]]));
    const __m256d p01 = _mm256_cvtepi32_pd(_mm_setr_epi32(px[bottom[0]], px[bottom[1]], px[bottom[2]], px[bottom[3]]));
    const __m256d p11 = _mm256_cvtepi32_pd(_mm_setr_epi32(px[bottom[0] + step[0]], px[bottom[1] + step[1]],
                                                          px[bottom[2] + step[2]], px[bottom[3] + step[3]]));
    const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0));
    const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(y0));
    const __m256d ones = _mm256_set1_pd(1);
    const __m256d gx = _mm256_sub_pd(ones, fx), gy = _mm256_sub_pd(ones, fy);
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(p00, gx), _mm256_mul_pd(p10, fx));
    const __m256d b = _mm256_add_pd(_mm256_mul_pd(p01, gx), _mm256_mul_pd(p11, fx));
    return _mm256_add_pd(_mm256_mul_pd(t, gy), _mm256_mul_pd(b, fy));
}

// GreyImage::inside at four points.
REFINDER_AVX2 __m256d InsideFourAvx2(const GreyImage& grey, __m256d x, __m256d y) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d right = _mm256_set1_pd(grey.width - 1), bottom = _mm256_set1_pd(grey.height - 1);
    return _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                         _mm256_and_pd(_mm256_cmp_pd(x, right, _CMP_LE_OQ), _mm256_cmp_pd(y, bottom, _CMP_LE_OQ)));
}

REFINDER_AVX2 void SampleSideAvx2(const GreyImage& grey, P a, P b, P inward, double inside, SideSamples& out) {
    const __m256d ax = _mm256_set1_pd(a.x), ay = _mm256_set1_pd(a.y);
    const __m256d dx = _mm256_set1_pd(b.x - a.x), dy = _mm256_set1_pd(b.y - a.y);
    const __m256d ix = _mm256_set1_pd(inward.x * inside), iy = _mm256_set1_pd(inward.y * inside);
    const __m256d ox = _mm256_set1_pd(inward.x * kOutsideOffset), oy = _mm256_set1_pd(inward.y * kOutsideOffset);
    for (int i = 0; i < kSideSamples; i += 4) {
        const __m256d t = _mm256_loadu_pd(kShares.t + i);
        const __m256d px = _mm256_add_pd(ax, _mm256_mul_pd(dx, t)), py = _mm256_add_pd(ay, _mm256_mul_pd(dy, t));
        const __m256d inx = _mm256_add_pd(px, ix), iny = _mm256_add_pd(py, iy);
        const __m256d outx = _mm256_sub_pd(px, ox), outy = _mm256_sub_pd(py, oy);
        const int ok =
            _mm256_movemask_pd(_mm256_and_pd(InsideFourAvx2(grey, outx, outy), InsideFourAvx2(grey, inx, iny)));
        for (int k = 0; k < 4; ++k) out.ok[i + k] = (ok >> k) & 1;
        if (ok == 0) continue;
        _mm256_storeu_pd(out.inner + i, SampleFourAvx2(grey, inx, iny));
        _mm256_storeu_pd(out.outer + i, SampleFourAvx2(grey, outx, outy));
    }
}

REFINDER_AVX2 void SampleAcrossAvx2(const GreyImage& grey, P c, P n, const double* ts, int count, double* across,
                                    char* in) {
    const __m256d cx = _mm256_set1_pd(c.x), cy = _mm256_set1_pd(c.y);
    const __m256d nx = _mm256_set1_pd(n.x), ny = _mm256_set1_pd(n.y);
    int m = 0;
    for (; m + 4 <= count; m += 4) {
        const __m256d t = _mm256_loadu_pd(ts + m);
        const __m256d x = _mm256_add_pd(cx, _mm256_mul_pd(nx, t)), y = _mm256_add_pd(cy, _mm256_mul_pd(ny, t));
        const __m256d inside = InsideFourAvx2(grey, x, y);
        const int ok = _mm256_movemask_pd(inside);
        for (int k = 0; k < 4; ++k) in[m + k] = static_cast<char>((ok >> k) & 1);
        _mm256_storeu_pd(across + m, ok == 0 ? _mm256_setzero_pd() : _mm256_and_pd(inside, SampleFourAvx2(grey, x, y)));
    }
    for (; m < count; ++m) {
        const double x = c.x + n.x * ts[m], y = c.y + n.y * ts[m];
        in[m] = grey.inside(x, y);
        across[m] = in[m] ? grey.sample(x, y) : 0;
    }
}
#endif

SideEvidence MeasureSide(const GreyImage& grey, P a, P b, P inward, double inside, bool lines) {
    SideEvidence e;
    double sum = 0;
    int used = 0, border = 0, ridges = 0;
    std::array<double, kSideSamples> steps, inners;
    SideSamples samples;
    SampleSide(grey, a, b, inward, inside, samples);
    for (int i = 0; i < kSideSamples; ++i) {
        if (!samples.ok[i]) {
            ++border;
            continue;
        }
        const double inner = samples.inner[i];
        inners[used] = inner;
        steps[used] = inner - samples.outer[i];
        if (!lines) {
            sum += steps[used++];
            continue;
        }
        const double t = kShares.t[i];
        const P p = Add(a, Mul(Sub(b, a), t));
        const P in = Add(p, Mul(inward, inside)), out = Sub(p, Mul(inward, kOutsideOffset));
        const P far_out = Sub(out, Mul(inward, kRidgeOffset)), far_in = Add(in, Mul(inward, kRidgeOffset));
        const double outer = inner - steps[used];
        if (lines && std::abs(steps[used]) >= 2 * kStep &&
            ((grey.inside(far_out.x, far_out.y) &&
              std::abs(inner - grey.sample(far_out.x, far_out.y)) * 2 < std::abs(steps[used])) ||
             (grey.inside(far_in.x, far_in.y) &&
              std::abs(outer - grey.sample(far_in.x, far_in.y)) * 2 < std::abs(steps[used]))))
            ++ridges;
        sum += steps[used++];
    }
    e.border = double(border) / kSideSamples;
    if (used > 0) e.ridge = double(ridges) / used;
    if (used == 0) return e;
    e.contrast = sum / used;
    int agree = 0, against = 0;
    for (int i = 0; i < used; ++i) {
        if (std::abs(steps[i]) < kStep) continue;
        ((steps[i] > 0) == (e.contrast > 0) ? agree : against) += 1;
    }
    e.consistency = double(agree) / used;
    e.opposite = double(against) / used;
    int clear = 0;
    double mi = 0;
    for (int i = 0; i < used; ++i) clear += std::abs(steps[i]) >= 2 * kStep, mi += inners[i];
    mi /= used;
    double vi = 0;
    for (int i = 0; i < used; ++i) vi += (inners[i] - mi) * (inners[i] - mi);
    e.clear = double(clear) / used;
    e.inside_spread = std::sqrt(vi / used);
    return e;
}

// Print reaching the side and stopping there (see kTouchingClear); s.crossing measured.
bool PrintTouches(const SideEvidence& s) {
    return s.clear >= kTouchingClear && s.opposite >= kTouchingOpposite && s.inside_spread >= kTouchingInsideSpread &&
           std::abs(s.crossing) < kTouchingCorrelation;
}

// How much a side shows a document's edge: one polarity all along it, by a clear step. A line
// that the outline only follows across a pattern (rows of a table, squares of a board) steps
// both ways and earns nothing.
double SideCredit(const SideEvidence& s) {
    const double clean = std::clamp((s.consistency - s.opposite - 0.3) / 0.5, 0.0, 1.0);
    return clean * std::min(1.0, std::abs(s.contrast) / kFullContrast);
}

// n · p = c with |n| = 1, by total least squares.
struct FitLine {
    P n;
    double c = 0;
};

FitLine Fit(const std::vector<P>& pts) {
    double mx = 0, my = 0;
    for (const P& p : pts) mx += p.x, my += p.y;
    mx /= double(pts.size()), my /= double(pts.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const P& p : pts) {
        sxx += (p.x - mx) * (p.x - mx);
        syy += (p.y - my) * (p.y - my);
        sxy += (p.x - mx) * (p.y - my);
    }
    // The normal is perpendicular to the direction of largest spread.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    FitLine line;
    line.n = {-std::sin(angle), std::cos(angle)};
    line.c = line.n.x * mx + line.n.y * my;
    return line;
}

bool Intersect(const FitLine& l1, const FitLine& l2, P& p) {
    const double d = l1.n.x * l2.n.y - l1.n.y * l2.n.x;
    if (std::abs(d) < 1e-9) return false;
    p = {(l1.c * l2.n.y - l1.n.y * l2.c) / d, (l1.n.x * l2.c - l1.c * l2.n.x) / d};
    return true;
}

// The order key of a candidate with the given evidence and selection weight relative to the
// selection's best.
double Rank(double quality, double relative_weight, bool card_only) {
    if (card_only) return std::min(quality, kCardEvidenceCap) + kCardSelectionWeight * relative_weight;
    return quality + kSelectionWeight * relative_weight;
}

// Otsu's level of the grey values: the level that splits the histogram with the largest
// between-class variance; values at or above it are the bright class.
int OtsuLevel(const std::vector<uint8_t>& pixels) {
    std::array<double, 256> hist{};
    for (uint8_t v : pixels) hist[v] += 1;
    const double total = double(pixels.size());
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += v * hist[v];
    double below = 0, below_sum = 0, best = -1;
    int level = 128;
    for (int v = 0; v < 256; ++v) {
        const double n0 = below, n1 = total - below;
        if (n0 > 0 && n1 > 0) {
            const double m0 = below_sum / n0, m1 = (sum - below_sum) / n1;
            const double between = n0 * n1 * (m0 - m1) * (m0 - m1);
            if (between > best) best = between, level = v;
        }
        below += hist[v];
        below_sum += v * hist[v];
    }
    return level;
}

// Convex hull (Andrew's monotone chain) of points sorted by x, then y; counter-clockwise on screen.
std::vector<P> Hull(std::vector<P> pts) {
    std::sort(pts.begin(), pts.end(), [](P a, P b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (pts.size() < 3) return pts;
    std::vector<P> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && Cross(Sub(hull[k - 1], hull[k - 2]), Sub(pts[i], hull[k - 2])) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && Cross(Sub(hull[k - 1], hull[k - 2]), Sub(pts[i - 1], hull[k - 2])) <= 0) --k;
        hull[k++] = pts[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

double PolygonArea(const std::vector<P>& poly) {
    double s = 0;
    for (size_t k = 0; k < poly.size(); ++k) s += Cross(poly[k], poly[(k + 1) % poly.size()]);
    return std::abs(s) / 2;
}

// Corners in the selection's order: the corner nearest the top-left first, clockwise on screen.
nq::quad2<double> Ordered(std::array<P, 4> q) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += Cross(q[k], q[(k + 1) % 4]);
    if (s < 0) std::reverse(q.begin(), q.end());
    int first = 0;
    for (int k = 1; k < 4; ++k)
        if (q[k].x + q[k].y < q[first].x + q[first].y) first = k;
    return nq::quad2<double>(q[first], q[(first + 1) % 4], q[(first + 2) % 4], q[(first + 3) % 4]);
}

}  // namespace

void SampleSide(const GreyImage& grey, P a, P b, P inward, double inside, SideSamples& out, bool vectorised) {
#if defined(REFINDER_AVX2)
    if (vectorised && EvidenceHasAvx2()) return SampleSideAvx2(grey, a, b, inward, inside, out);
#endif
    for (int i = 0; i < kSideSamples; ++i) {
        const double t = kShares.t[i];
        const P p = Add(a, Mul(Sub(b, a), t));
        const P in = Add(p, Mul(inward, inside)), o = Sub(p, Mul(inward, kOutsideOffset));
        out.ok[i] = grey.inside(o.x, o.y) && grey.inside(in.x, in.y);
        if (!out.ok[i]) continue;
        out.inner[i] = grey.sample(in.x, in.y);
        out.outer[i] = grey.sample(o.x, o.y);
    }
}

void SampleAcross(const GreyImage& grey, P c, P n, const double* ts, int count, double* across, char* in,
                  bool vectorised) {
#if defined(REFINDER_AVX2)
    if (vectorised && EvidenceHasAvx2()) return SampleAcrossAvx2(grey, c, n, ts, count, across, in);
#endif
    for (int m = 0; m < count; ++m) {
        const P p = Add(c, Mul(n, ts[m]));
        in[m] = grey.inside(p.x, p.y);
        across[m] = in[m] ? grey.sample(p.x, p.y) : 0;
    }
}

int MakeGrey(const MinImg& image, GreyImage& grey) {
    if (!image.data || image.width <= 0 || image.height <= 0 || image.type != TYP_UINT8 || image.channels < 1)
        return -1;
    const int w = image.width, h = image.height, ch = image.channels;
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        uint8_t* out = raw.data() + static_cast<size_t>(y) * w;
        if (ch >= 3)
            for (int x = 0; x < w; ++x) out[x] = uint8_t((row[x * ch] + row[x * ch + 1] + row[x * ch + 2] + 1) / 3);
        else
            for (int x = 0; x < w; ++x) out[x] = row[x * ch];
    }
    // The box keeps noise and print grain out of the side samples: sums of three rows, then of
    // three of their columns (fewer at the image's border).
    grey.width = w, grey.height = h;
    grey.pixels.assign(raw.size(), 0);
    std::vector<int> rows(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1), ny = y1 - y0 + 1;
        std::fill(rows.begin(), rows.end(), 0);
        for (int yy = y0; yy <= y1; ++yy) {
            const uint8_t* row = raw.data() + static_cast<size_t>(yy) * w;
            for (int x = 0; x < w; ++x) rows[x] += row[x];
        }
        uint8_t* out = grey.pixels.data() + static_cast<size_t>(y) * w;
        const auto box = [&](int x) {
            const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1), n = ny * (x1 - x0 + 1);
            int sum = 0;
            for (int xx = x0; xx <= x1; ++xx) sum += rows[xx];
            return uint8_t((sum + n / 2) / n);
        };
        if (w < 3 || ny != 3) {
            for (int x = 0; x < w; ++x) out[x] = box(x);
            continue;
        }
        out[0] = box(0);
        for (int x = 1; x + 1 < w; ++x) out[x] = uint8_t((rows[x - 1] + rows[x] + rows[x + 1] + 4) / 9);
        out[w - 1] = box(w - 1);
    }
    return 0;
}

QuadEvidence MeasureQuad(const GreyImage& grey, const nq::quad2<double>& q, double inside, bool lines, bool documents,
                         double minimum) {
    QuadEvidence e;
    const double orientation = SignedArea(q);
    double reachable = 4;  // the most the quality can still come to: a side earns 1 at most
    int hidden = 0;        // sides off the border that cannot show their edge: two make no document
    for (int k = 0; k < 4; ++k) {
        const P normal = InwardNormal(q[k], q[(k + 1) % 4], orientation);
        SideEvidence& s = e.sides[k];
        s = MeasureSide(grey, q[k], q[(k + 1) % 4], normal, inside, lines);
        if (documents && s.border < 0.5) s.crossing = Crossing(grey, q[k], q[(k + 1) % 4], normal);
        const double shown_credit =
            documents && PrintTouches(s) ? std::max(SideCredit(s), kShownCredit) : SideCredit(s);
        const double most = s.border >= 0.5
                                ? kBorderCredit
                                : shown_credit * (1 - s.border) + (documents ? kBorderCredit * s.border : 0);
        reachable -= 1 - most;
        hidden += s.border < 0.5 && most < kShownCredit;
        if (minimum > 0 && (reachable < minimum || hidden >= 2)) return QuadEvidence{};
    }

    // A document shows one polarity on all its sides: the majority's, weighted by consistency.
    double signed_sum = 0;
    int borders = 0;
    for (const SideEvidence& s : e.sides) {
        if (s.border >= 0.5)
            ++borders;
        else if (!(documents && PrintTouches(s)))
            signed_sum += s.contrast * s.consistency;
    }
    if (borders > 2) return e;
    int shown = 0;  // sides that show an edge
    e.weakest = 1;
    for (int k = 0; k < 4; ++k) {
        const SideEvidence& s = e.sides[k];
        if (s.border >= 0.5) {
            e.quality += kBorderCredit;
            continue;
        }
        // Documents of several kinds: print running on across the side (a rule of a table, a
        // grid's line) marks no edge, and the share of a side beyond the frame (a corner a little
        // outside it) earns what a side along the border does.
        const bool edge = (s.contrast > 0) == (signed_sum > 0) && s.crossing < kCrossCorrelation;
        // ... and print that stops at the side shows it whatever its polarity.
        const double side_credit = std::max(edge ? SideCredit(s) : 0, documents && PrintTouches(s) ? kShownCredit : 0);
        const double credit = side_credit * (1 - s.border) + (documents ? kBorderCredit * s.border : 0);
        e.quality += credit;
        if (e.weakest_side < 0 || credit < e.weakest) e.weakest = credit, e.weakest_side = k;
        shown += credit >= kShownCredit;
    }
    // Two parallel edges alone (rows of bricks or keys, a shelf) are no document: three sides
    // must show their edge, or every side not on the border.
    e.document = shown >= 3 || (borders > 0 && shown == 4 - borders);
    return e;
}

namespace {

// FitSides for both polarities at once (index 0: brighter inside, 1: darker), the grey across
// each side sampled once for both; fitted[p] and the result's bit p as FitSides gives them.
int FitBothSides(const GreyImage& grey, const nq::quad2<double>& q, double reach, nq::quad2<double> (&fitted)[2]) {
    const double orientation = SignedArea(q);
    constexpr int kSamples = 48;
    FitLine lines[2][4];
    bool alive[2] = {true, true};
    const size_t across_size = static_cast<size_t>(std::max(0.0, 4 * reach + 5)) + 1;
    std::vector<double> across(across_size);
    std::vector<char> across_in(across_size);
    // The grey across the side every half pixel from reach + 1 outside to reach + 1 inside; the
    // step at s compares the samples one pixel either side of it.
    std::vector<double> ts;
    for (double t = -reach - 1; t <= reach + 1 && ts.size() < across_size; t += 0.5) ts.push_back(t);
    const int m = static_cast<int>(ts.size());
    std::vector<P> pts[2];
    for (int k = 0; k < 4; ++k) {
        const P a = q[k], b = q[(k + 1) % 4];
        if (!(Norm(Sub(b, a)) > 1)) return 0;
        const P n = InwardNormal(a, b, orientation);
        pts[0].clear();
        pts[1].clear();
        int outside = 0;
        for (int i = 0; i < kSamples; ++i) {
            const P c = Add(a, Mul(Sub(b, a), 0.08 + 0.84 * i / (kSamples - 1)));
            double best[2] = {kStep, kStep};
            P at[2];
            bool found[2] = {false, false}, seen = false;
            SampleAcross(grey, c, n, ts.data(), m, across.data(), across_in.data());
            int j = 0;
            for (double s = -reach; s <= reach; s += 0.5, ++j) {
                if (j + 4 >= m || !across_in[j + 4] || !across_in[j]) continue;
                seen = true;
                const double d = across[j + 4] - across[j];
                if (d > best[0]) best[0] = d, at[0] = Add(c, Mul(n, s)), found[0] = true;
                if (-d > best[1]) best[1] = -d, at[1] = Add(c, Mul(n, s)), found[1] = true;
            }
            for (int p = 0; p < 2; ++p)
                if (found[p]) pts[p].push_back(at[p]);
            if (!seen) ++outside;
        }
        for (int p = 0; p < 2; ++p) {
            if (!alive[p]) continue;
            if (outside * 2 >= kSamples) {
                // A side beyond the frame's border keeps its place.
                lines[p][k].n = n;
                lines[p][k].c = n.x * a.x + n.y * a.y;
                continue;
            }
            if (pts[p].size() * 10 < kSamples * 4) {
                alive[p] = false;
                continue;
            }
            // Fitted three times, each time to the points near the last fit.
            std::vector<P> use = pts[p];
            FitLine line;
            for (int round = 0; round < 3 && alive[p]; ++round) {
                line = Fit(use);
                std::vector<P> keep;
                for (const P& pt : pts[p])
                    if (std::abs(line.n.x * pt.x + line.n.y * pt.y - line.c) <= 1.5) keep.push_back(pt);
                if (keep.size() * 10 < kSamples * 3) alive[p] = false;
                use = std::move(keep);
            }
            lines[p][k] = line;
        }
        if (!alive[0] && !alive[1]) return 0;
    }
    int result = 0;
    for (int p = 0; p < 2; ++p) {
        if (!alive[p]) continue;
        nq::quad2<double> f;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) ok = Intersect(lines[p][(k + 3) % 4], lines[p][k], f[k]);
        if (!ok || !Convex(f) || (SignedArea(f) > 0) != (orientation > 0)) continue;
        for (int k = 0; k < 4 && ok; ++k) ok = Norm(Sub(f[k], q[k])) <= 3 * reach;
        if (!ok) continue;
        fitted[p] = f;
        result |= 1 << p;
    }
    return result;
}

}  // namespace

bool FitSides(const GreyImage& grey, nq::quad2<double>& quad, double reach, int polarity) {
    nq::quad2<double> fitted[2];
    const int p = polarity > 0 ? 0 : 1;
    if (!(FitBothSides(grey, quad, reach, fitted) & (1 << p))) return false;
    quad = fitted[p];
    return true;
}

namespace {

// The four-sided polygon of largest area on the hull of a region given by its rows' outermost
// pixels, when the hull is nearly four-sided and the region's `area` fills `min_fill` of it.
bool RegionQuad(const std::vector<int>& row_min, const std::vector<int>& row_max, double area, double min_fill,
                nq::quad2<double>& out) {
    std::vector<P> edge;
    for (size_t y = 0; y < row_min.size(); ++y)
        if (row_max[y] >= 0)
            edge.push_back({double(row_min[y]), double(y)}), edge.push_back({double(row_max[y]) + 1, double(y)});
    std::vector<P> hull = Hull(edge);
    if (hull.size() < 4) return false;
    // The hull thinned to at most kHullPoints vertices, then the four-sided polygon of largest
    // area on them.
    if (hull.size() > kHullPoints) {
        std::vector<P> thin;
        for (size_t k = 0; k < kHullPoints; ++k) thin.push_back(hull[k * hull.size() / kHullPoints]);
        hull = std::move(thin);
    }
    const size_t n = hull.size();
    double best = 0;
    std::array<P, 4> quad{};
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            for (size_t c = b + 1; c < n; ++c)
                for (size_t d = c + 1; d < n; ++d) {
                    const double area4 = PolygonArea({hull[a], hull[b], hull[c], hull[d]});
                    if (area4 > best) best = area4, quad = {hull[a], hull[b], hull[c], hull[d]};
                }
    const double hull_area = PolygonArea(hull);
    if (!(best >= kMinQuadOfHull * hull_area) || !(area >= min_fill * best)) return false;
    out = Ordered(quad);
    return true;
}

// The 4-connected regions of pixels where `member` holds, of at least kMinRegionShare of the
// frame, whose outline RegionQuad finds.
template <typename Member>
void RegionsOf(int w, int h, Member member, double min_fill, std::vector<nq::quad2<double>>& out) {
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
    std::vector<int32_t> stack;
    const double image_area = double(w) * h;
    std::vector<int> row_min(h), row_max(h);
    for (int start = 0; start < w * h; ++start) {
        if (seen[start] || !member(start)) continue;
        std::fill(row_min.begin(), row_min.end(), w);
        std::fill(row_max.begin(), row_max.end(), -1);
        int64_t area = 0;
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            ++area;
            row_min[y] = std::min(row_min[y], x);
            row_max[y] = std::max(row_max[y], x);
            const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1,
                                 y + 1 < h ? i + w : -1};
            for (int j : next)
                if (j >= 0 && !seen[j] && member(j)) seen[j] = 1, stack.push_back(j);
        }
        nq::quad2<double> q;
        if (area >= kMinRegionShare * image_area && RegionQuad(row_min, row_max, double(area), min_fill, q))
            out.push_back(q);
    }
}

// Edges as the classical detector draws them: L1 Sobel magnitude, thinned across the gradient,
// kept from `high` on and along 8-connected runs from `low` on.
std::vector<uint8_t> EdgeMap(const GreyImage& grey, int low, int high) {
    const int w = grey.width, h = grey.height;
    std::vector<int> mag(static_cast<size_t>(w) * h, 0);
    std::vector<uint8_t> dir(mag.size(), 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const auto g = [&](int dx, int dy) { return int(grey.at(x + dx, y + dy)); };
            const int gx = g(1, -1) + 2 * g(1, 0) + g(1, 1) - g(-1, -1) - 2 * g(-1, 0) - g(-1, 1);
            const int gy = g(-1, 1) + 2 * g(0, 1) + g(1, 1) - g(-1, -1) - 2 * g(0, -1) - g(1, -1);
            const size_t i = static_cast<size_t>(y) * w + x;
            mag[i] = std::abs(gx) + std::abs(gy);
            const int ax = std::abs(gx), ay = std::abs(gy);
            // 0: across x, 1: across y, 2 and 3: the diagonals (tan 22.5 ~ 0.414).
            dir[i] = ay * 1000 <= ax * 414 ? 0 : ax * 1000 <= ay * 414 ? 1 : (gx > 0) == (gy > 0) ? 2 : 3;
        }
    std::vector<uint8_t> edge(mag.size(), 0);  // 1 candidate, 2 edge
    std::vector<int32_t> stack;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int i = y * w + x;
            if (mag[i] < low) continue;
            const int step = dir[i] == 0 ? 1 : dir[i] == 1 ? w : dir[i] == 2 ? w + 1 : w - 1;
            if (mag[i] > mag[i - step] && mag[i] >= mag[i + step]) edge[i] = 1;
        }
    for (int i = 0; i < w * h; ++i) {
        if (edge[i] != 1 || mag[i] < high) continue;
        edge[i] = 2;
        stack.assign(1, i);
        while (!stack.empty()) {
            const int j = stack.back();
            stack.pop_back();
            const int x = j % w, y = j / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
                    const int k = j + dy * w + dx;
                    if (edge[k] == 1) edge[k] = 2, stack.push_back(k);
                }
        }
    }
    for (uint8_t& e : edge) e = e == 2;
    return edge;
}

// quad with every side moved `d` pixels outwards (inwards for d < 0); false when sides meet no
// more.
bool Grow(nq::quad2<double>& quad, double d) {
    const double orientation = SignedArea(quad);
    FitLine lines[4];
    for (int k = 0; k < 4; ++k) {
        const P a = quad[k], b = quad[(k + 1) % 4];
        if (!(Norm(Sub(b, a)) > 1)) return false;
        lines[k].n = InwardNormal(a, b, orientation);
        lines[k].c = lines[k].n.x * a.x + lines[k].n.y * a.y - d;
    }
    nq::quad2<double> grown;
    for (int k = 0; k < 4; ++k)
        if (!Intersect(lines[(k + 3) % 4], lines[k], grown[k])) return false;
    if (!Convex(grown) || (SignedArea(grown) > 0) != (orientation > 0)) return false;
    quad = grown;
    return true;
}

// The line of the strongest step brighter inwards (polarity 1) or darker (-1) between `from` and
// `to` pixels inside the side from a to b (inward normal n), fitted as FitBothSides fits a side;
// false when too few samples step there or too few lie on one line.
bool FitEdgeWithin(const GreyImage& grey, P a, P b, P n, double from, double to, int polarity, FitLine& line) {
    constexpr int kSamples = 48;
    std::vector<P> pts;
    for (int i = 0; i < kSamples; ++i) {
        const P c = Add(a, Mul(Sub(b, a), 0.08 + 0.84 * i / (kSamples - 1)));
        // The step one pixel either side of every half pixel from `from` to `to`, and half a pixel
        // beyond: an edge is where the step peaks (the tail of the outline's own edge falls off).
        std::array<double, 64> steps{};
        std::array<char, 64> seen{};
        int m = 0;
        for (double t = from - 0.5; t <= to + 0.5 && m < 64; t += 0.5, ++m) {
            const P p0 = Add(c, Mul(n, t - 1)), p1 = Add(c, Mul(n, t + 1));
            seen[m] = grey.inside(p0.x, p0.y) && grey.inside(p1.x, p1.y);
            steps[m] = seen[m] ? polarity * (grey.sample(p1.x, p1.y) - grey.sample(p0.x, p0.y)) : 0;
        }
        double best = kStep;
        bool found = false;
        P at;
        for (int j = 1; j + 1 < m; ++j) {
            if (!seen[j] || steps[j] <= best || steps[j] < steps[j - 1] || steps[j] < steps[j + 1]) continue;
            best = steps[j], at = Add(c, Mul(n, from + 0.5 * (j - 1))), found = true;
        }
        if (found) pts.push_back(at);
    }
    if (pts.size() * 10 < kSamples * 4) return false;
    std::vector<P> use = pts;
    for (int round = 0; round < 3; ++round) {
        line = Fit(use);
        std::vector<P> keep;
        for (const P& pt : pts)
            if (std::abs(line.n.x * pt.x + line.n.y * pt.y - line.c) <= 1.5) keep.push_back(pt);
        if (keep.size() * 10 < kSamples * 3) return false;
        use = std::move(keep);
    }
    return true;
}

// The mean grey along the side from a to b, `offset` pixels along n from it; 0 when no sample
// falls in the image.
double MeanAlong(const GreyImage& grey, P a, P b, P n, double offset) {
    double sum = 0;
    int used = 0;
    for (int i = 0; i < kSideSamples; ++i) {
        const P p = Add(Add(a, Mul(Sub(b, a), 0.1 + 0.8 * i / (kSideSamples - 1))), Mul(n, offset));
        if (!grey.inside(p.x, p.y)) continue;
        sum += grey.sample(p.x, p.y);
        ++used;
    }
    return used > 0 ? sum / used : 0;
}

// A board's rim: a band of the board's grey, between the surround's and the sheet's, around the
// sheet, so that the outline found may be the board's. A side has the sheet's edge kRimFrom to
// kRimTo pixels inside it when an edge there steps as the outline does and the grey just inside
// the side steps to the grey just inside that edge the same way. Of the outlines with some sides
// moved to the sheet's edge, each moved side showing a document's edge by itself, the one with the
// best evidence (at equal evidence the one with more sides moved), when it shows
// kMinDocumentQuality at least; false when there is none.
bool WithinRim(const GreyImage& grey, const nq::quad2<double>& outer, double inside, nq::quad2<double>& out,
               QuadEvidence& out_evidence) {
    const double orientation = SignedArea(outer);
    // The outline's polarity, as MeasureQuad weighs it.
    const QuadEvidence oe = MeasureQuad(grey, outer, inside, false, true);
    double polarity = 0;
    for (const SideEvidence& s : oe.sides)
        if (s.border < 0.5) polarity += s.contrast * s.consistency;
    const int sign = polarity > 0 ? 1 : -1;
    FitLine lines[2][4];  // [0]: the outline's sides, [1]: the sheet's edges inside them
    bool moved[4] = {false, false, false, false};
    for (int k = 0; k < 4; ++k) {
        const P a = outer[k], b = outer[(k + 1) % 4];
        if (!(Norm(Sub(b, a)) > 1)) return false;
        const P n = InwardNormal(a, b, orientation);
        lines[0][k].n = n;
        lines[0][k].c = n.x * a.x + n.y * a.y;
        moved[k] = FitEdgeWithin(grey, a, b, n, kRimFrom, kRimTo, sign, lines[1][k]);
        if (!moved[k]) continue;
        // The band is the rim's, darker than the sheet (for a bright sheet): a sheet's margin
        // before a frame printed in it has the sheet's own grey.
        FitLine& l = lines[1][k];
        if (l.n.x * n.x + l.n.y * n.y < 0) l.n = Mul(l.n, -1), l.c = -l.c;
        const double along = l.n.x * n.x + l.n.y * n.y;
        if (!(along > 0.5)) {
            moved[k] = false;
            continue;
        }
        const P a2 = Add(a, Mul(n, (l.c - l.n.x * a.x - l.n.y * a.y) / along));
        const P b2 = Add(b, Mul(n, (l.c - l.n.x * b.x - l.n.y * b.y) / along));
        moved[k] = sign * (MeanAlong(grey, a2, b2, n, inside) - MeanAlong(grey, a, b, n, inside)) >= kFullContrast;
    }
    bool found = false;
    int sides = 0;
    for (int mask = 1; mask < 16; ++mask) {
        bool usable = true;
        for (int k = 0; k < 4; ++k) usable = usable && (!(mask & (1 << k)) || moved[k]);
        if (!usable) continue;
        nq::quad2<double> f;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k)
            ok = Intersect(lines[(mask >> ((k + 3) % 4)) & 1][(k + 3) % 4], lines[(mask >> k) & 1][k], f[k]);
        if (!ok || !Convex(f) || (SignedArea(f) > 0) != (orientation > 0)) continue;
        const QuadEvidence fe = MeasureQuad(grey, f, inside, false, true);
        bool shows = true;
        for (int k = 0; k < 4; ++k)
            shows = shows && (!(mask & (1 << k)) ||
                              (SideCredit(fe.sides[k]) >= kShownCredit && (fe.sides[k].contrast > 0) == (sign > 0)));
        if (!shows || !fe.document || fe.quality < kMinDocumentQuality) continue;
        // The best evidence; at equal evidence, more sides on the sheet's edge.
        const int count = std::popcount(static_cast<unsigned>(mask));
        if (found && (fe.quality < out_evidence.quality || (fe.quality == out_evidence.quality && count <= sides)))
            continue;
        out = f, out_evidence = fe, found = true, sides = count;
    }
    return found;
}

}  // namespace

std::vector<nq::quad2<double>> RegionOutlines(const GreyImage& grey) {
    std::vector<nq::quad2<double>> out;
    const int w = grey.width, h = grey.height;
    if (w < 8 || h < 8) return out;
    const int level = OtsuLevel(grey.pixels);
    RegionsOf(
        w, h, [&](int i) { return grey.pixels[i] >= level; }, kMinFill, out);
    return out;
}

std::vector<nq::quad2<double>> EdgeRegionOutlines(const GreyImage& grey) {
    std::vector<nq::quad2<double>> out;
    const int w = grey.width, h = grey.height;
    if (w < 8 || h < 8) return out;
    for (const auto& [low, high] : kEdgeLevels) {
        // A dilated edge map: the regions between edges are what the edges enclose, a sheet's
        // inside up to its border; and the edges' own runs, whose hull is a sheet's outline
        // when its border is one run.
        const std::vector<uint8_t> edge = EdgeMap(grey, low, high);
        std::vector<uint8_t> thick(edge);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (edge[static_cast<size_t>(y) * w + x])
                    for (int k : {-1, 1}) {
                        if (x + k >= 0 && x + k < w) thick[static_cast<size_t>(y) * w + x + k] = 1;
                        if (y + k >= 0 && y + k < h) thick[static_cast<size_t>(y + k) * w + x] = 1;
                    }
        RegionsOf(
            w, h, [&](int i) { return !thick[i]; }, kMinEdgeRegionFill, out);
        RegionsOf(
            w, h, [&](int i) { return thick[i] != 0; }, 0.0, out);
    }
    return out;
}

namespace {

// The outer border of the 8-connected set where `member` holds that `start` (its first pixel in
// raster order) belongs to, clockwise on screen, by following its boundary pixel by pixel.
template <typename Member>
std::vector<P> TraceBorder(int w, int h, Member member, int start) {
    static constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    std::vector<P> border;
    const int sx = start % w, sy = start / w;
    int x = sx, y = sy, dir = 0, first = -1;
    const size_t limit = 8 * static_cast<size_t>(w) * h;
    while (border.size() < limit) {
        border.push_back({double(x), double(y)});
        int next = -1;
        for (int k = 0; k < 8; ++k) {
            const int d = (dir + 6 + k) % 8;
            const int nx = x + kDx[d], ny = y + kDy[d];
            if (nx >= 0 && nx < w && ny >= 0 && ny < h && member(ny * w + nx)) {
                next = d;
                break;
            }
        }
        if (next < 0) break;  // a single pixel
        if (x == sx && y == sy) {
            if (first == next) break;
            if (first < 0) first = next;
        }
        x += kDx[next], y += kDy[next], dir = next;
    }
    if (border.size() > 1 && border.back().x == sx && border.back().y == sy) border.pop_back();
    return border;
}

// Douglas-Peucker over pts[a..b] (indices modulo n): the kept vertices after a, up to b.
void Simplify(const std::vector<P>& pts, size_t a, size_t b, double tolerance, std::vector<size_t>& kept) {
    const size_t n = pts.size();
    std::vector<std::pair<size_t, size_t>> stack = {{a, b}};
    std::vector<size_t> found;
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        const P pa = pts[i % n], pb = pts[j % n];
        const P d = Sub(pb, pa);
        const double len = Norm(d);
        double worst = -1;
        size_t at = i;
        for (size_t k = i + 1; k < j; ++k) {
            const P q = Sub(pts[k % n], pa);
            const double dist = len > 0 ? std::abs(Cross(d, q)) / len : Norm(q);
            if (dist > worst) worst = dist, at = k;
        }
        if (worst > tolerance) {
            found.push_back(at);
            stack.push_back({i, at});
            stack.push_back({at, j});
        }
    }
    std::sort(found.begin(), found.end());
    kept.insert(kept.end(), found.begin(), found.end());
    kept.push_back(b);
}

// The closed border as a polygon within `share` of its length, when that polygon has four
// vertices and is convex.
bool ContourQuad(const std::vector<P>& border, double share, nq::quad2<double>& out) {
    const size_t n = border.size();
    if (n < 4) return false;
    double length = 0;
    for (size_t k = 0; k < n; ++k) length += Norm(Sub(border[(k + 1) % n], border[k]));
    // Split at the two ends of a longest chord (the point farthest from the farthest from the
    // first): both are corners, which the polygon keeps.
    const auto farthest = [&](size_t from) {
        size_t at = from;
        for (size_t k = 0; k < n; ++k)
            if (Norm(Sub(border[k], border[from])) > Norm(Sub(border[at], border[from]))) at = k;
        return at;
    };
    size_t first = farthest(0), second = farthest(first);
    if (first == second) return false;
    if (first > second) std::swap(first, second);
    std::vector<size_t> kept;
    Simplify(border, first, second, share * length, kept);
    Simplify(border, second, first + n, share * length, kept);
    if (kept.size() != 4) return false;
    std::array<P, 4> q;
    for (int k = 0; k < 4; ++k) q[k] = border[kept[k] % n];
    const nq::quad2<double> quad(q[0], q[1], q[2], q[3]);
    if (!Convex(quad)) return false;
    out = Ordered(q);
    return true;
}

}  // namespace

int MakeContourGrey(const MinImg& image, GreyImage& grey) {
    if (!image.data || image.width <= 0 || image.height <= 0 || image.type != TYP_UINT8 || image.channels < 1)
        return -1;
    const int w = image.width, h = image.height, ch = image.channels;
    std::vector<int> raw(static_cast<size_t>(w) * h), across(raw.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        int* out = raw.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = ch >= 3 ? (row[x * ch] + row[x * ch + 1] + row[x * ch + 2] + 1) / 3 : row[x * ch];
    }
    // 1 4 6 4 1 along rows, then along columns, the border repeated.
    static constexpr int kTaps[5] = {1, 4, 6, 4, 1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int k = -2; k <= 2; ++k)
                sum += kTaps[k + 2] * raw[static_cast<size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
            across[static_cast<size_t>(y) * w + x] = sum;
        }
    grey.width = w, grey.height = h;
    grey.pixels.assign(raw.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int k = -2; k <= 2; ++k)
                sum += kTaps[k + 2] * across[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
            grey.pixels[static_cast<size_t>(y) * w + x] = uint8_t((sum + 128) / 256);
        }
    return 0;
}

std::vector<nq::quad2<double>> ContourOutlines(const GreyImage& grey, double min_share) {
    std::vector<nq::quad2<double>> out;
    const int w = grey.width, h = grey.height;
    if (w < 8 || h < 8) return out;
    const std::vector<uint8_t> edge = EdgeMap(grey, kContourLow, kContourHigh);
    const double min_area = min_share * w * h;
    // Runs of edge pixels (8-connected) and the regions between them (4-connected, apart from
    // the one around them all at the frame's border): their outer borders.
    std::vector<int32_t> label(edge.size(), -1), stack;
    int32_t next_label = 0;
    for (int start = 0; start < w * h; ++start) {
        if (label[start] >= 0) continue;
        const bool on_edge = edge[start] != 0;
        const int32_t id = next_label++;
        int left = w, right = -1, top = h, bottom = -1;
        bool at_border = false;
        stack.assign(1, start);
        label[start] = id;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            at_border = at_border || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!on_edge && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
                    const int j = ny * w + nx;
                    if (label[j] < 0 && (edge[j] != 0) == on_edge) label[j] = id, stack.push_back(j);
                }
        }
        if ((!on_edge && at_border) || double(right - left + 1) * (bottom - top + 1) < min_area) continue;
        const std::vector<P> border = TraceBorder(
            w, h, [&](int i) { return label[i] == id; }, start);
        nq::quad2<double> q;
        if (ContourQuad(border, kContourTolerance, q) && std::abs(SignedArea(q)) >= min_area) out.push_back(q);
    }
    std::stable_sort(out.begin(), out.end(), [](const nq::quad2<double>& a, const nq::quad2<double>& b) {
        return std::abs(SignedArea(a)) > std::abs(SignedArea(b));
    });
    return out;
}

std::vector<QuadVariant> RankByEvidence(const GreyImage& grey, const std::vector<QuadVariant>& selected,
                                        const SelectorSettings& settings,
                                        const std::vector<nq::quad2<double>>& contours, bool parallel) {
    std::vector<QuadVariant> ranked;
    std::vector<QuadEvidence> shown;  // each ranked outline's evidence
    const nq::size2<int> size(grey.width, grey.height);
    const RatioWindows ratios(settings);
    const bool card_only = ratios.windows.size() == 1;
    const double inside = card_only ? kOffset : kDocumentOffset;
    const double best_weight = !selected.empty() && selected.front().score > 0 ? selected.front().score : 1;
    // Candidates that show a document's evidence; the best of them are fitted below.
    const size_t to_measure = std::min(selected.size(), card_only ? kMeasured : kMeasuredDocuments);
    std::vector<QuadEvidence> first(to_measure);
    ForEachIndex(to_measure, parallel, kMeasureBlock, [&](size_t i) {
        first[i] = MeasureQuad(grey, selected[i].quad, inside, false, !card_only, kMinQuality);
    });
    std::vector<size_t> measured;
    for (size_t i = 0; i < to_measure; ++i) {
        const QuadVariant& v = selected[i];
        const QuadEvidence& e = first[i];
        const double quality = e.quality;
        if (quality < kMinQuality || !e.document) continue;
        measured.push_back(i);
        ranked.push_back(v);
        ranked.back().score = Rank(quality, v.score / best_weight, card_only);
        shown.push_back(e);
    }
    // The selection's first candidates and, for documents of several kinds, those with the best
    // evidence have their sides fitted.
    std::vector<size_t> to_fit(measured.size());
    for (size_t i = 0; i < to_fit.size(); ++i) to_fit[i] = i;
    if (!card_only) {
        std::stable_sort(to_fit.begin(), to_fit.end(),
                         [&](size_t a, size_t b) { return ranked[a].score > ranked[b].score; });
        // The selection repeats candidates; each is fitted once.
        const auto same = [&](size_t a, size_t b) { return ranked[a].quad == ranked[b].quad; };
        to_fit.erase(std::unique(to_fit.begin(), to_fit.end(), same), to_fit.end());
    }
    if (to_fit.size() > kFitted + 1) to_fit.resize(kFitted + 1);
    // Each candidate's fitted variants that are kept, per polarity; joined in order below.
    struct Fitted {
        bool kept[2] = {false, false};
        QuadVariant variant[2];
        QuadEvidence evidence[2];
    };
    std::vector<Fitted> fitted_variants(to_fit.size());
    ForEachIndex(to_fit.size(), parallel, 1, [&](size_t j) {
        const size_t i = to_fit[j];
        const QuadVariant& v = selected[measured[i]];
        const double quality = shown[i].quality;
        nq::quad2<double> fits[2];
        const int fitted = FitBothSides(grey, v.quad, kFitReach, fits);
        for (int p = 0; p < 2; ++p) {
            if (!(fitted & (1 << p))) continue;
            const nq::quad2<double>& f = fits[p];
            const QuadEvidence fe = MeasureQuad(grey, f, inside, false, !card_only);
            const double fitted_quality = fe.quality;
            if (fitted_quality < quality + kFitGain || !fe.document) continue;
            const double r = ComputePerspectiveRatio(size, f, 0.9);
            const double ratio = r > 1 ? r : 1 / r;
            if (!ratios.Accepts(ratio)) continue;
            double cosangle = 0;
            if (settings.perspective_cosangle_delta > 0) {
                cosangle = ComputePerspectiveCosAngle(size, f);
                if (!(std::abs(cosangle) <= settings.perspective_cosangle_delta)) continue;
            }
            Fitted& out = fitted_variants[j];
            out.kept[p] = true;
            out.variant[p] = QuadVariant{f, Rank(fitted_quality, v.score / best_weight, card_only), ratio, cosangle};
            out.evidence[p] = fe;
        }
    });
    for (const Fitted& f : fitted_variants)
        for (int p = 0; p < 2; ++p)
            if (f.kept[p]) ranked.push_back(f.variant[p]), shown.push_back(f.evidence[p]);
    // Documents of several kinds: bright regions' outlines too, fitted to their edges.
    std::vector<nq::quad2<double>> regions;
    if (!card_only) {
        regions = RegionOutlines(grey);
        const std::vector<nq::quad2<double>> edged = EdgeRegionOutlines(grey);
        regions.insert(regions.end(), edged.begin(), edged.end());
    }
    // An outline as found, moved a pixel or two (a region's hull lies inside or outside the edge
    // that bounds it) and fitted to an edge of either polarity: the one with the best evidence.
    const auto best_of = [&](const nq::quad2<double>& region, nq::quad2<double>& q, QuadEvidence& e) {
        q = region;
        e = MeasureQuad(grey, q, inside, false, !card_only);
        for (double d : kRegionGrowth) {
            nq::quad2<double> g = region;
            if (d != 0 && !Grow(g, d)) continue;
            const QuadEvidence ge = MeasureQuad(grey, g, inside, false, !card_only);
            if (ge.quality > e.quality) q = g, e = ge;
            nq::quad2<double> fits[2];
            const int fitted = FitBothSides(grey, g, kFitReach, fits);
            for (int p = 0; p < 2; ++p) {
                if (!(fitted & (1 << p))) continue;
                const nq::quad2<double>& f = fits[p];
                const QuadEvidence fe = MeasureQuad(grey, f, inside, false, !card_only);
                if (fe.document && (!e.document || fe.quality > e.quality)) q = f, e = fe;
            }
        }
    };
    // The side ratio and angle the selection asks for; false when q has neither.
    const auto shaped = [&](const nq::quad2<double>& q, double& ratio, double& cosangle) {
        const double r = ComputePerspectiveRatio(size, q, 0.9);
        ratio = r > 1 ? r : 1 / r;
        if (!ratios.Accepts(ratio)) return false;
        cosangle = 0;
        if (settings.perspective_cosangle_delta > 0) {
            cosangle = ComputePerspectiveCosAngle(size, q);
            if (!(std::abs(cosangle) <= settings.perspective_cosangle_delta)) return false;
        }
        return true;
    };
    // Each outline's best variant, found for all outlines at once and taken in order.
    const auto best_of_all = [&](const std::vector<nq::quad2<double>>& outlines, std::vector<nq::quad2<double>>& qs,
                                 std::vector<QuadEvidence>& es) {
        qs.assign(outlines.size(), {});
        es.assign(outlines.size(), {});
        ForEachIndex(outlines.size(), parallel, 1, [&](size_t i) { best_of(outlines[i], qs[i], es[i]); });
    };
    std::vector<nq::quad2<double>> best_quads;
    std::vector<QuadEvidence> best_evidence;
    best_of_all(regions, best_quads, best_evidence);
    for (size_t i = 0; i < regions.size(); ++i) {
        const nq::quad2<double>& q = best_quads[i];
        const QuadEvidence& e = best_evidence[i];
        if (e.quality < kMinQuality || !e.document) continue;
        double ratio = 0, cosangle = 0;
        if (!shaped(q, ratio, cosangle)) continue;
        ranked.push_back(QuadVariant{q, Rank(e.quality, kRegionWeight, false), ratio, cosangle});
        shown.push_back(e);
    }
    // Closed edge contours: ranked by their evidence when their sides show it; else the largest
    // document-shaped one is kept after all others.
    std::optional<QuadVariant> closed;
    const double frame_area = double(grey.width) * grey.height;
    const std::vector<nq::quad2<double>> no_outlines;
    const std::vector<nq::quad2<double>>& closed_outlines = card_only ? no_outlines : contours;
    best_of_all(closed_outlines, best_quads, best_evidence);
    for (size_t i = 0; i < closed_outlines.size(); ++i) {
        const nq::quad2<double>& contour = closed_outlines[i];
        const nq::quad2<double>& q = best_quads[i];
        const QuadEvidence& e = best_evidence[i];
        double ratio = 0, cosangle = 0;
        if (e.quality >= kMinDocumentQuality && e.document && shaped(q, ratio, cosangle)) {
            ranked.push_back(QuadVariant{q, Rank(e.quality, kRegionWeight, false), ratio, cosangle});
            shown.push_back(e);
        } else if (!closed && shaped(contour, ratio, cosangle))
            closed = QuadVariant{contour, std::abs(SignedArea(contour)) / frame_area, ratio, cosangle};
    }
    // What no document looks like, beyond too little evidence: for documents of several kinds
    // too small a share of the frame; for a card sides along lines rather than edges, less than
    // kMinCardQuality, or one side without its edge while the others show a clear one (a brick
    // in a wall, a key, a chip; a low-contrast card's sides are all faint).
    const double frame = double(grey.width) * grey.height;
    const auto no_document = [&](const QuadVariant& v, const QuadEvidence& e) {
        const double area = std::abs(SignedArea(v.quad));
        if (!card_only) return area < kMinDocumentShare * frame || e.quality < kMinDocumentQuality;
        if (e.quality < kMinCardQuality) return true;
        const QuadEvidence seen = MeasureQuad(grey, v.quad, inside, true);
        int lines_only = 0;
        for (const SideEvidence& side : seen.sides) lines_only += side.border < 0.5 && side.ridge >= kRidgeShare;
        if (lines_only >= kRidgeSides) return true;
        if (e.weakest_side < 0 || e.weakest >= kShownCredit * 0.8) return false;
        double others = 0;
        int n = 0;
        for (int k = 0; k < 4; ++k)
            if (k != e.weakest_side && e.sides[k].border < 0.5) others += std::abs(e.sides[k].contrast), ++n;
        return n > 0 && others >= kClearContrast * n;
    };
    std::vector<char> dropped(ranked.size());
    ForEachIndex(ranked.size(), parallel, kMeasureBlock / 4,
                 [&](size_t i) { dropped[i] = no_document(ranked[i], shown[i]); });
    size_t kept = 0;
    for (size_t i = 0; i < ranked.size(); ++i)
        if (!dropped[i]) ranked[kept++] = ranked[i];
    ranked.resize(kept);
    std::stable_sort(ranked.begin(), ranked.end());
    // Documents of several kinds: the best outline may be a board's rim around its sheet.
    if (!card_only && !ranked.empty()) {
        nq::quad2<double> q;
        QuadEvidence e;
        double ratio = 0, cosangle = 0;
        if (WithinRim(grey, ranked.front().quad, inside, q, e) && shaped(q, ratio, cosangle) &&
            std::abs(SignedArea(q)) >= kMinDocumentShare * frame)
            ranked.insert(ranked.begin(), QuadVariant{q, ranked.front().score, ratio, cosangle});
    }
    if (closed && closed->score >= kMinDocumentShare) ranked.push_back(*closed);
    return ranked;
}

}  // namespace nq::refinder
